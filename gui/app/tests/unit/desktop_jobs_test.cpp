#include <gtest/gtest.h>

#include <mutex>

#include "gui/app/src/commands/jobs.hpp"
#include "gui/app/tests/support/desktop_testing.hpp"

namespace varno::desktop {
namespace {

using testing::answer;
using testing::FakeService;
using testing::TempDir;
using State = ProgressRelay::State;

// Records every emit; the answers to give are scripted.
struct RecordingWindow {
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  std::vector<bool> answers; // consumed in order; true once they run out
  ShellHandle handle() {
    ShellHandle shell;
    shell.emit = [this](std::string_view name, const json &payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
      if (answers.empty())
        return true;
      const bool ok = answers.front();
      answers.erase(answers.begin());
      return ok;
    };
    return shell;
  }
};

TEST(ProgressRelay, LineForms) {
  struct Case {
    std::string body;
    State state;
    std::vector<json> relayed;
  };
  const std::string pad(9000, 'x');
  const std::vector<Case> cases{
      {"data:{\"kind\":\"progress\",\"i\":1}\n\ndata: {\"kind\":\"end\"}\n", State::ended, {json{{"i", 1}}}},
      {"data: {\"kind\":\"progress\",\"i\":2}\r\ndata:{\"kind\":\"end\"}\r\n", State::ended, {json{{"i", 2}}}},
      {"data:   \nData:{\"kind\":\"progress\",\"i\":3}\ndata :{\"kind\":\"progress\",\"i\":4}\n"
       "data:{\"kind\":\"end\"}\n",
       State::ended,
       {}},
      {": " + pad + "\ndata:{\"kind\":\"progress\",\"n\":\"" + pad + "\"}\n: kalp\ndata:{\"kind\":\"end\"}\n",
       State::ended,
       {json{{"n", pad}}}},
      {"data:{\"kind\":\"log\",\"m\":1}\ndata:{\"kind\":\"done\"}\ndata:[1]\ndata:5\ndata:{\"kind\":7}\n"
       "data:{nope\ndata:{\"kind\":\"end\"}\n",
       State::ended,
       {}},
      {"data:{\"kind\":\"progress\",\"i\":1}\ndata:{\"kind\":\"done\"}\n", State::broken, {json{{"i", 1}}}},
      {"{\"error\":\"yetkisiz\"}", State::broken, {}},
      {"data:{\"kind\":\"progress\",\"t\":\"\xff\"}\ndata:{\"kind\":\"end\"}\n", State::broken, {}},
      // A last line without its line feed never counts.
      {"data:{\"kind\":\"end\"}", State::broken, {}},
  };
  for (const auto &c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, c.body.size()}) {
      RecordingWindow window;
      const ShellHandle shell = window.handle();
      ProgressRelay relay(shell);
      for (std::size_t at = 0; at < c.body.size() && relay.state() == State::reading; at += piece)
        relay.feed(std::string_view(c.body).substr(at, piece));
      EXPECT_EQ(relay.finish(), c.state) << c.body.substr(0, 80) << " piece " << piece;
      std::vector<json> relayed;
      for (const auto &[name, payload] : window.events) {
        EXPECT_EQ(name, "pipeline-progress");
        relayed.push_back(payload);
      }
      EXPECT_EQ(relayed, c.relayed) << c.body.substr(0, 80);
    }
  }
}

TEST(ProgressRelay, TwentyFailedEmitsInARowDropTheBridge) {
  std::string body;
  for (int i = 0; i < 60; ++i)
    body += "data:{\"kind\":\"progress\",\"i\":" + std::to_string(i) + "}\n";
  body += "data:{\"kind\":\"end\"}\n";
  RecordingWindow window;
  window.answers = std::vector<bool>(19, false);
  window.answers.push_back(true);
  for (int i = 0; i < 20; ++i)
    window.answers.push_back(false);
  const ShellHandle shell = window.handle();
  ProgressRelay relay(shell);
  EXPECT_EQ(relay.feed(body), State::dropped);
  // 19 failures, one success, then the 20th failure in a row stops at record 40.
  EXPECT_EQ(window.events.size(), 40u);
  EXPECT_EQ(window.events.back().second, (json{{"i", 39}}));
}

class JobTest : public testing::FakeServiceSuite {
protected:
  std::vector<json> requests_to(const std::string &path) {
    std::vector<json> out;
    for (const auto &r : fake->requests())
      if (r["path"] == path)
        out.push_back(r);
    return out;
  }
};

json stream(std::vector<std::string> lines) { return json{{"status", 200}, {"stream", lines}}; }

TEST_F(JobTest, AnalyzeRelaysEveryRecordInOrderThenFetchesTheResult) {
  const std::string pad = ": " + std::string(8200, 'p');
  fake->set_script({{"routes",
                     {{"POST /analyze", answer(200, {{"ok", true}})},
                      {"GET /progress", stream({pad, "data: {\"kind\":\"progress\",\"i\":1,\"name\":\"a.pdf\"}", "",
                                                ": kalp", "data: {\"kind\":\"log\",\"msg\":\"x\"}",
                                                "data: {\"kind\":\"progress\",\"i\":2,\"name\":\"ğüş.pdf\"}",
                                                "data: {\"kind\":\"done\"}", "data: {\"kind\":\"end\"}",
                                                "data: {\"kind\":\"progress\"}"})},
                      {"GET /analyze_result", answer(500, {{"pages", json::array()}, {"status", "error"}})}}}});
  RecordingWindow window;
  FolderJobArgs args;
  args.input = "/in";
  args.output = "/out";
  args.dpi = 200;
  args.zone_mode = "full";
  const auto result = start_job(window.handle(), "/analyze", folder_job_body(args), "/analyze_result");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (json{{"pages", json::array()}, {"status", "error"}}));
  ASSERT_EQ(window.events.size(), 2u);
  EXPECT_EQ(window.events[0].second, (json{{"i", 1}, {"name", "a.pdf"}}));
  EXPECT_EQ(window.events[1].second, (json{{"i", 2}, {"name", "ğüş.pdf"}}));
  const auto progress = requests_to("/progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["query"], "from=0");
  const auto start = requests_to("/analyze");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["body"], R"({"dedup_byte_verify":true,"dpi":200,"exclude":[],"file_types":null,"input":"/in",)"
                              R"("output":"/out","use_dedup":true,"use_digital":false,"use_trt":false,)"
                              R"("zone_mode":"full"})");
  EXPECT_EQ(start[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(start[0]["headers"]["x-varno-token"], core::loopback_token(desktop_settings().client));
}

TEST_F(JobTest, RefusedStartSaysTheServicesReasonAndOpensNoStream) {
  // The service's message where its body has one, the body as it stands where it has none.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error": "Şu an başka bir iş çalışıyor."})", "İş başlatılamadı: Şu an başka bir iş çalışıyor."},
      {R"({"error": "Girdi klasörü bulunamadı: /yok"})", "İş başlatılamadı: Girdi klasörü bulunamadı: /yok"},
      {R"({"started": false})", R"(İş başlatılamadı: {"started": false})"},
      {"ağ geçidi hatası", "İş başlatılamadı: ağ geçidi hatası"},
  };
  for (const auto &[body, text] : cases) {
    fake->set_script({{"routes", {{"POST /process", answer(400, body)}}}});
    RecordingWindow window;
    const auto result = start_job(window.handle(), "/process", json::object(), "/result");
    EXPECT_EQ(result, std::unexpected(text)) << body;
  }
  EXPECT_TRUE(requests_to("/progress").empty());
}

TEST_F(JobTest, BrokenStreamsFailWithoutFetchingTheResult) {
  const std::vector<json> streams{
      stream({"data: {\"kind\":\"progress\",\"i\":1}", "data: {\"kind\":\"done\"}"}),
      json{{"status", 403}, {"body", {{"error", "yetkisiz"}}}},
      stream({"data: {\"kind\":\"progress\",\"t\":\"a\"}", "data: {\"kind\":\"end\"}"}),
  };
  for (std::size_t i = 0; i < streams.size(); ++i) {
    json script{{"routes", {{"POST /recognize", answer(200, json::object())}, {"GET /progress", streams[i]}}}};
    if (i == 2) // bytes that are not UTF-8 in the middle of a record
      script["routes"]["GET /progress"]["stream"][0] = {
          {"hex", "646174613a207b226b696e64223a2270726f6772657373222c2274223a22ff227d"}};
    fake->set_script(script);
    fake->clear_requests();
    RecordingWindow window;
    const auto result = start_job(window.handle(), "/recognize", json::object(), "/result");
    EXPECT_EQ(result, std::unexpected(std::string(stream_broken_text))) << i;
    EXPECT_TRUE(requests_to("/result").empty()) << i;
  }
}

TEST_F(JobTest, ReattachChoosesTheResultRoute) {
  fake->set_script({{"routes",
                     {{"GET /progress", stream({"data:{\"kind\":\"end\"}"})},
                      {"GET /result", answer(200, {{"from", "result"}})},
                      {"GET /analyze_result", answer(200, {{"from", "analyze"}})}}}});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/result", "result"}, {"/analyze_result", "analyze"}, {"/result ", "analyze"}, {"", "analyze"}};
  for (const auto &[path, from] : cases) {
    RecordingWindow window;
    const auto result = reattach(window.handle(), 7, path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["from"], from) << path;
  }
  EXPECT_EQ(requests_to("/progress").back()["query"], "from=7");
}

TEST_F(JobTest, ResultThatIsNotJson) {
  fake->set_script({{"routes",
                     {{"POST /process", answer(200, json::object())},
                      {"GET /progress", stream({"data:{\"kind\":\"end\"}"})},
                      {"GET /result", answer(200, "<html>")}}}});
  RecordingWindow window;
  const auto result = start_job(window.handle(), "/process", json::object(), "/result");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Sonuç alınamadı: ")) << result.error();
}

TEST(JobBodies, AbsentArgumentsTakeTheirDefaults) {
  FolderJobArgs args;
  args.input = "i";
  args.output = "o";
  args.use_trt = true;
  args.dpi = 300;
  args.use_digital = true;
  args.file_types = std::vector<std::string>{"pdf"};
  args.zone_mode = "auto";
  args.use_dedup = false;
  args.dedup_byte_verify = false;
  args.exclude = std::vector<std::string>{"/x"};
  EXPECT_EQ(folder_job_body(args).dump(),
            R"({"dedup_byte_verify":false,"dpi":300,"exclude":["/x"],"file_types":["pdf"],"input":"i","output":"o",)"
            R"("use_dedup":false,"use_digital":true,"use_trt":true,"zone_mode":"auto"})");
  EXPECT_EQ(recognize_body(RecognizeArgs{json(nullptr), "full", false, std::nullopt}).dump(),
            R"({"output":null,"pages":null,"use_trt":false,"zone_mode":"full"})");
}

} // namespace
} // namespace varno::desktop
