#include "base/src/utf8.hpp"
#include "doclayer/src/engine/process.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

extern char **environ;

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;
using nlohmann::json;

TEST(EngineReply, ScoresRoundToThreeDecimalsWithTiesToEven) {
  const struct {
    double in, out;
  } cases[] = {
      {0.8125, 0.812}, {0.8135, 0.814}, {0.81251, 0.813}, {0.0005, 0.0},   {0.9995, 1.0},
      {0.0015, 0.002}, {0.5, 0.5},      {0.12345, 0.123}, {-0.0005, -0.0}, {0.0, 0.0},
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(round_score3(c.in), c.out) << c.in;
}

TEST(EngineReply, RepairTurnsNonNumbersIntoZeroAndEscapesControlBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"s":nan})", R"({"s":0})"},
      {R"([inf,-inf,-nan(ind),-NaN,-Infinity])", "[0,0,0,0,0]"},
      {R"([NaN,Infinity])", R"([NaN,Infinity])"}, // no minus and upper case: left alone
      {R"([null,true,-1.5e3,nul])", R"([null,true,-1.5e3,nul])"},
      {"{\"t\":\"a\tb\x1f\"}", R"({"t":"a\u0009b\u001f"})"},
      {R"({"t":"nan \"inf\" \\"})", R"({"t":"nan \"inf\" \\"})"}, // inside strings nothing changes
      {R"({"t":"x"}nan)", R"({"t":"x"}0)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(repair_engine_json(c.in), c.out) << c.in;
}

TEST(EngineReply, ParseRepairsWithOneWarningAndKeepsTheFirstErrorOtherwise) {
  std::vector<std::string> warnings;
  auto warn = [&](const std::string &l) { warnings.push_back(l); };
  auto ok = parse_engine_json(R"({"pages":[]})", warn);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(warnings.empty());

  auto repaired =
      parse_engine_json("{\"pages\":[{\"w\":5,\"h\":6,\"regions\":[{\"text\":\"a\tb\",\"score\":nan}]}]}", warn);
  ASSERT_TRUE(repaired);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[UYARI][OCR] motor JSON'u geçersizdi ("));
  EXPECT_TRUE(warnings[0].ends_with(") → onarılıp ayrıştırıldı"));
  auto pages = parse_engine_pages(*repaired);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(ocr_page_result_json(pages[0])["text"], "a\tb");
  EXPECT_EQ(ocr_page_result_json(pages[0])["regions"][0]["score"], 0.0);

  warnings.clear();
  auto broken = parse_engine_json(R"({"pages": [)", warn);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(warnings.empty()); // nothing to repair: the first error stands

  auto still_broken = parse_engine_json(R"({"a":nan,)", warn);
  ASSERT_FALSE(still_broken);
  EXPECT_EQ(warnings.size(), 1u); // announced before the second parse, even though it fails too
}

TEST(EngineReply, ParseErrorsAreValidTextEvenWhenTheyQuoteAPartOfALetter) {
  // The parser quotes the byte it stopped at, which may be the first byte of a Turkish letter; the error ends
  // up in a page record's ocr_error, which must still be writable as JSON.
  for (const std::string text : {"\xC3\x96l\xC3\xBCm", "{\"a\":\xC5\x9F}", "[1,\xE2\x82\xAC]"}) {
    SCOPED_TRACE(text);
    auto r = parse_engine_json(text, [](const std::string &) {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(varno::base::is_valid_utf8(r.error())) << r.error();
    EXPECT_NO_THROW(
        (void)ocr_page_result_json(failed_ocr_result("OCR motoru bu sayfada hata verdi: " + r.error())).dump());
  }
}

TEST(EngineReply, PagesKeepNonEmptyTextRegionsOnly) {
  const json reply = json::parse(R"({"pages":[
    {"w":640,"h":480,"regions":[
      {"text":"","score":0.99,"x":1,"y":1,"w":1,"h":1},
      {"text":"x","score":0.8125,"x":3,"y":4.5,"w":10,"poly":[[1,2],[3,4]]},
      {"text":7,"score":0.5},
      {"text":"y","score":"high","x":-2,"y":0,"w":1,"h":1,"poly":null},
      {"score":0.4}
    ]},
    {"regions":"nope"},
    17
  ]})");
  auto pages = parse_engine_pages(reply);
  ASSERT_EQ(pages.size(), 3u);
  const json expected0 = json::parse(R"({"w":640,"h":480,"text":"x\ny","score":0.406,"regions":[
      {"text":"x","score":0.812,"x":3,"y":4.5,"w":10,"h":0,"poly":[[1,2],[3,4]]},
      {"text":"y","score":0.0,"x":-2,"y":0,"w":1,"h":1}]})");
  EXPECT_EQ(ocr_page_result_json(pages[0]), expected0);
  EXPECT_EQ(ocr_page_result_json(pages[0]).dump(), expected0.dump()); // sorted keys, floats with a decimal point
  EXPECT_EQ(ocr_page_result_json(pages[1]), json::parse(R"({"w":0,"h":0,"regions":[],"text":"","score":0.0})"));
  EXPECT_EQ(pages[2], pages[1]);
  EXPECT_TRUE(ocr_page_result_json(pages[1])["score"].is_number_float());
  EXPECT_TRUE(parse_engine_pages(json::parse(R"({"pages":{}})")).empty());
  EXPECT_TRUE(parse_engine_pages(json::parse("[1,2]")).empty());
}

TEST(EngineReply, PageCountMustMatch) {
  std::vector<OcrPageRecord> two = {empty_ocr_result(), empty_ocr_result()};
  auto bad = check_engine_page_count(two, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "motor 1 sayfa istendi, 2 döndü");
  EXPECT_TRUE(check_engine_page_count(two, 2));
}

TEST(EngineReply, EmptyAndFailedRecords) {
  EXPECT_EQ(ocr_page_result_json(empty_ocr_result()).dump(), R"({"h":0,"regions":[],"score":0.0,"text":"","w":0})");
  EXPECT_EQ(ocr_page_result_json(failed_ocr_result("x")).dump(),
            R"({"h":0,"ocr_error":"x","regions":[],"score":0.0,"text":"","w":0})");
  for (const auto &record : {ocr_page_result_json(empty_ocr_result()), ocr_page_result_json(failed_ocr_result("x"))}) {
    EXPECT_TRUE(record["w"].is_number_unsigned());
    EXPECT_TRUE(record["h"].is_number_unsigned());
    EXPECT_TRUE(record["score"].is_number_float());
  }
}

class EngineOneShot : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  EnginePaths paths = make_fake_install(dir.path / "inst");
  CollectLog log;
  // For the hang, the one fault that is a timeout.
  EngineTimeouts quick{1, 0, 1};
  // For everything else: the fake engine's answer is waited for however long a loaded machine takes to start it.
  EngineTimeouts patient{120, 0, 120};

  std::string image(const std::string &name, const std::string &content = "img") {
    write_file(dir.path / "img" / name, content);
    return (dir.path / "img" / name).string();
  }
};

TEST_F(EngineOneShot, RunsTheEngineWithImagesFlagsAndProfileInTheRootWithGpuPath) {
  const auto a = image("a.png"), b = image("b c.png");
  auto pages = run_ocr_once(paths, {a, b}, true, {"--det-limit", "960", "--trt-cache", "/x y/trt_cache"},
                            process_environment(), patient, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ(ocr_page_result_json((*pages)[0])["text"], "a.png");
  EXPECT_EQ(ocr_page_result_json((*pages)[1])["text"], "b c.png");
  EXPECT_EQ(ocr_page_result_json((*pages)[1])["score"], 0.9);
  const auto calls = fake_calls(paths); // written in the working folder, so it ran in the root
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "ONESHOT " + a + "\x1f" + b +
                          "\x1f--json\x1f--trt\x1f--det-limit\x1f"
                          "960\x1f--trt-cache\x1f/x y/trt_cache");
  EXPECT_EQ(calls[0].find("PATH ::"), std::string::npos);
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

TEST_F(EngineOneShot, FileNamesWithTabAndLineFeedStayOneArgument) {
  const auto odd = image("a\tb\nc.png");
  auto pages = run_ocr_once(paths, {odd}, false, {}, process_environment(), patient, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(ocr_page_result_json((*pages)[0])["text"], "a\tb\nc.png");
}

TEST_F(EngineOneShot, FaultsEndInTheirMessages) {
  const auto a = image("a.png");
  const struct {
    const char *mode;
    std::string error_start;
    bool warned;
  } cases[] = {
      {"oneshot=extra", "motor 1 sayfa istendi, 2 döndü", false},
      {"oneshot=missing", "motor 1 sayfa istendi, 0 döndü", false},
      {"oneshot=half", "motor JSON ayrıştırılamadı: ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    set_fake_mode(paths, c.mode);
    log.lines.clear();
    auto r = run_ocr_once(paths, {a}, false, {}, process_environment(), patient, log.sink());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(log.contains("onarılıp"), c.warned);
  }
  set_fake_mode(paths, "oneshot=half");
  auto half = run_ocr_once(paths, {a}, false, {}, process_environment(), patient, log.sink());
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().find(" | stderr: [engine] fake one-shot\nSegmentation fault"), std::string::npos);

  // Standard error is quoted up to 300 characters (not bytes), a stray byte counting as one replaced character.
  set_fake_mode(paths, "oneshot=noisy");
  auto noisy = run_ocr_once(paths, {a}, false, {}, process_environment(), patient, log.sink());
  ASSERT_FALSE(noisy);
  EXPECT_TRUE(varno::base::is_valid_utf8(noisy.error()));
  std::string quoted = " | stderr: [engine] fake one-shot\n\xEF\xBF\xBD";
  for (int k = 0; k < 300 - 24; ++k)
    quoted += "\xC5\x9F";
  EXPECT_TRUE(noisy.error().starts_with("motor JSON ayrıştırılamadı: ")) << noisy.error();
  EXPECT_TRUE(noisy.error().ends_with(quoted)) << noisy.error();

  set_fake_mode(paths, "oneshot=nan");
  log.lines.clear();
  auto repaired = run_ocr_once(paths, {a}, false, {}, process_environment(), patient, log.sink());
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(ocr_page_result_json((*repaired)[0])["text"], "a\tb");
  EXPECT_EQ(ocr_page_result_json((*repaired)[0])["score"], 0.0);
  EXPECT_TRUE(log.contains("[UYARI][OCR] motor JSON'u geçersizdi"));
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

TEST_F(EngineOneShot, HangingEngineIsKilledAfterTheTimeOut) {
  set_fake_mode(paths, "oneshot=hang");
  const auto started = std::chrono::steady_clock::now();
  auto r = run_ocr_once(paths, {image("a.png")}, false, {}, process_environment(), quick, log.sink());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "motor 1 sn içinde yanıt vermedi — süreç sonlandırıldı");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

TEST_F(EngineOneShot, MissingExecutableIsASystemError) {
  fs::remove(paths.exe);
  auto r = run_ocr_once(paths, {image("a.png")}, false, {}, process_environment(), quick, log.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dosya ya da klasör bulunamadı");
}

TEST(EngineRegistry, ChildEnvironmentLeadsPathsWithTheGpuFolders) {
  ScratchDir t{"varno_driver_test"};
  fs::create_directories(t.path / "cuda");
  const EnginePaths p{t.path, t.path / "build" / "varno_ocr", t.path / "data"};
  const auto env = engine_environment(p, process_environment());
  const char *path = std::getenv("PATH");
  std::vector<std::string> paths, libs;
  bool kept_other = false;
  for (const auto &e : env) {
    if (e.starts_with("PATH="))
      paths.push_back(e.substr(5));
    if (e.starts_with("LD_LIBRARY_PATH="))
      libs.push_back(e.substr(16));
  }
  // Every other variable of ours is passed on unchanged.
  kept_other = true;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with("PATH=") && !entry.starts_with("LD_LIBRARY_PATH="))
      kept_other = kept_other && std::find(env.begin(), env.end(), entry) != env.end();
  }
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], engine_path_env_with(p, path ? std::optional<std::string>(path) : std::nullopt));
  EXPECT_TRUE(paths[0].starts_with((t.path / "cuda").string() + ":") || paths[0] == (t.path / "cuda").string());
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_TRUE(libs[0].starts_with((t.path / "cuda").string()));
  EXPECT_TRUE(kept_other);
}

// The child's environment is made from the base the caller gives, whatever this process's own environment holds:
// every other entry as it is and where it is, PATH and LD_LIBRARY_PATH (the last of each) put back at the end.
TEST(EngineRegistry, ChildEnvironmentIsMadeFromTheGivenBase) {
  ScratchDir t{"varno_driver_test"};
  const EnginePaths p{t.path, t.path / "build" / "varno_ocr", t.path / "data"};
  struct Case {
    const char *name;
    std::vector<std::string> base;
    std::vector<std::string> others; // what comes before PATH, in order
    std::optional<std::string> path, lib;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, {}, std::nullopt, std::nullopt},
      {"others kept in order, bytes as they are",
       {"B=2", "PATH=/a:/b", "A=ç\xff", "LD_LIBRARY_PATH=/lib", "NO_EQUALS", "=x"},
       {"B=2", "A=ç\xff", "NO_EQUALS", "=x"},
       "/a:/b",
       "/lib"},
      {"the last PATH counts", {"PATH=/first", "PATH=/second"}, {}, "/second", std::nullopt},
      {"look-alike names are not PATH",
       {"PATHS=1", "MY_PATH=2", "LD_LIBRARY_PATHX=3"},
       {"PATHS=1", "MY_PATH=2", "LD_LIBRARY_PATHX=3"},
       std::nullopt,
       std::nullopt},
  };
  for (const auto &c : cases) {
    std::vector<std::string> expected = c.others;
    expected.push_back("PATH=" + engine_path_env_with(p, c.path));
    if (const std::string lib = engine_library_path_env(p, c.lib); !lib.empty())
      expected.push_back("LD_LIBRARY_PATH=" + lib);
    EXPECT_EQ(engine_environment(p, c.base), expected) << c.name;
  }
}

TEST(EngineRegistry, CancelKillsRegisteredGroupsOnlyOnce) {
  EXPECT_EQ(kill_engine_processes(), 0u);
  SpawnRequest request;
  request.exe = "/bin/sh";
  request.args = {"-c", "sleep 30 & sleep 30"}; // a grandchild in the same group goes with it
  request.env = {"PATH=/usr/bin:/bin"};
  auto spawned = spawn_process(request);
  ASSERT_TRUE(spawned) << spawned.error();
  register_engine_process(spawned->child);
  EXPECT_EQ(registered_engine_process_count(), 1u);
  EXPECT_EQ(kill_engine_processes(), 1u);
  EXPECT_EQ(registered_engine_process_count(), 0u);
  auto status = spawned->child->wait_and_reap();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  // Both outputs close only when the grandchild is gone too.
  char c;
  EXPECT_EQ(::read(spawned->stdout_read.get(), &c, 1), 0);
  spawned->child->kill_group(); // reaped: no signal goes anywhere
  EXPECT_EQ(kill_engine_processes(), 0u);
}

TEST(EngineRegistry, OurDescriptorsDoNotLeakIntoChildren) {
  varno::base::UniqueFd mine(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int plain[2];
  ASSERT_EQ(::pipe(plain), 0); // even one opened without close-on-exec
  SpawnRequest request;
  request.exe = "/bin/sh";
  request.args = {"-c", "ls /proc/self/fd | wc -l"};
  request.env = {"PATH=/usr/bin:/bin"};
  auto spawned = spawn_process(request);
  ::close(plain[0]);
  ::close(plain[1]);
  ASSERT_TRUE(spawned);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(spawned->stdout_read.get(), buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  ASSERT_TRUE(spawned->child->wait_and_reap());
  // stdin, stdout, stderr and the descriptor ls opens for the listing itself.
  EXPECT_EQ(std::stoi(out), 4);
}

} // namespace
