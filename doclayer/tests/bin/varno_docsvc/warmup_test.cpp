// The service's OCR backend slot, the job-side engine preparation and the start-up warm-up, in process and
// through the real varno_docsvc program.

#include "doclayer/src/bin/varno_docsvc/warmup.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "doclayer/src/structure/layout.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using varno::testing::read_text_file;
using varno::testing::ScratchDir;
using varno::testing::SettingGuard;

TEST(WarmupHold, ParsesMilliseconds) {
  const std::pair<const char *, std::optional<std::uint64_t>> cases[] = {
      {"250", 250},
      {"+250", 250},
      {"0", 0},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"++1", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}};
  for (const auto &[text, want] : cases)
    EXPECT_EQ(parse_warmup_hold_ms(text), want) << text;
}

TEST(MakeOcrBackend, KeepsBackendUntilChoiceChangesOrReset) {
  ScratchDir dir;
  const auto canned = dir.write("canned.json", R"({"orient": 90, "pages": [{"w": 1, "h": 1}]})");
  SettingGuard env(&doclayer::Settings::canned, canned.string());
  doclayer::OcrBackend *first = nullptr;
  {
    auto guard = doclayer::make_ocr_backend(false, doclayer::current_settings(), base::log_to_stderr);
    ASSERT_TRUE(guard) << guard.error();
    first = &**guard;
    EXPECT_NE(dynamic_cast<doclayer::CannedOcrBackend *>(first), nullptr);
    EXPECT_EQ((*guard)->detect_orientation_ocr("x"), 90);
  }
  {
    auto guard = doclayer::make_ocr_backend(false, doclayer::current_settings(), base::log_to_stderr);
    ASSERT_TRUE(guard);
    EXPECT_EQ(&**guard, first);
    EXPECT_EQ((*guard)->ocr_batch_size(), 1u);
  }
  doclayer::OcrBackend *second = nullptr;
  {
    auto guard = doclayer::make_ocr_backend(true, doclayer::current_settings(), base::log_to_stderr);
    ASSERT_TRUE(guard);
    second = &**guard;
    // A fresh canned backend starts its pages from the beginning again.
    EXPECT_EQ(doclayer::ocr_page_result_json((*guard)->ocr_page_images({"a"})[0])["w"], 1);
  }
  doclayer::backend_reset_requested() = true;
  {
    auto guard = doclayer::make_ocr_backend(true, doclayer::current_settings(), base::log_to_stderr);
    ASSERT_TRUE(guard);
    EXPECT_EQ(doclayer::ocr_page_result_json((*guard)->ocr_page_images({"a"})[0])["w"], 1);
  }
  EXPECT_FALSE(doclayer::backend_reset_requested());
  (void)second;

  // An unusable canned file means the engine: either found, or the location error.
  const auto broken = dir.write("broken.json", "{not json");
  SettingGuard broken_env(&doclayer::Settings::canned, broken.string());
  doclayer::backend_reset_requested() = true;
  auto guard = doclayer::make_ocr_backend(true, doclayer::current_settings(), base::log_to_stderr);
  if (guard)
    EXPECT_NE(dynamic_cast<doclayer::OcrClient *>(&**guard), nullptr);
  else
    EXPECT_THAT(guard.error(), StartsWith("OCR motoru bulunamadı/başlatılamadı: "));
}

TEST(PrepareOcrEngine, AnnouncesWarmupOnlyWhileItRuns) {
  ScratchDir dir;
  SettingGuard env(&doclayer::Settings::canned, dir.write("canned.json", "{}").string());
  std::vector<nlohmann::json> events;
  std::vector<std::string> lines;
  auto progress = [&](const nlohmann::json &e) { events.push_back(e); };
  auto log = [&](const std::string &l) { lines.push_back(l); };
  ASSERT_TRUE(prepare_ocr_engine(false, progress, log, doclayer::current_settings()));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(lines.empty());

  engine_warming() = true;
  auto guard = prepare_ocr_engine(false, progress, log, doclayer::current_settings());
  engine_warming() = false;
  ASSERT_TRUE(guard);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  if (events[0]["stage"] == "engine_warm") {
    EXPECT_EQ(lines[0], "[MOTOR] OCR motoru hazırlanıyor (açılış ısınması) — bitince iş kendiliğinden başlar.");
  } else {
    EXPECT_EQ(events[0]["stage"], "engine_build");
    EXPECT_THAT(lines[0], StartsWith("[MOTOR] TensorRT önbelleği boş"));
  }
  EXPECT_EQ(events[0]["type"], "doc");
  EXPECT_EQ(events[0]["i"], 0);
  EXPECT_EQ(events[0]["n"], 0);
}

TEST(WarmUp, SwitchesAndTestHold) {
  EXPECT_FALSE(warm_up_options(doclayer::Settings{}, std::nullopt).skip);
  {
    doclayer::Settings settings;
    settings.no_warmup = true;
    const WarmUpOptions options = warm_up_options(settings, "-5"); // not a valid hold: ignored
    EXPECT_TRUE(options.skip);
    EXPECT_FALSE(options.test_hold_ms);
    ::testing::internal::CaptureStdout();
    warm_up(options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, StartsWith("[varno_docsvc] hazırlık bitti (motor: "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  ScratchDir dir;
  SettingGuard canned(&doclayer::Settings::canned, dir.write("canned.json", "{}").string());
  {
    const WarmUpOptions options = warm_up_options(doclayer::current_settings(), std::nullopt);
    EXPECT_TRUE(options.skip);
    ::testing::internal::CaptureStdout();
    warm_up(options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  const WarmUpOptions options = warm_up_options(doclayer::current_settings(), "+600");
  ASSERT_EQ(options.test_hold_ms, 600u);
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  std::thread thread(warm_up, options);
  while (!engine_warming() && std::chrono::steady_clock::now() - start < 2s)
    std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(engine_warming());
  {
    // A job asking for the backend meanwhile waits for the hold to end (and lets it go before the join).
    auto guard = doclayer::make_ocr_backend(true, doclayer::current_settings(), base::log_to_stderr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  }
  thread.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(engine_warming());
  // Only the start line: a layout warm-up, loaded or skipped, would have written a line of its own.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// ---- the real program, copied into a folder with no engine installation above it ----

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::optional<nlohmann::json> get_health(std::uint16_t port) {
  namespace http = boost::beast::http;
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(http::verb::get, "/health", 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return nlohmann::json::parse(res.body());
  } catch (...) {
    return std::nullopt;
  }
}

class Service {
public:
  Service(const fs::path &exe, std::uint16_t port, std::vector<std::string> env, const fs::path &out) {
    env.push_back("VARNO_PORT=" + std::to_string(port));
    env.push_back("PATH=/usr/bin:/bin");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      dup2(null, 2);
      std::vector<char *> envp;
      for (auto &e : env)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string path = exe.string();
      char *argv[] = {path.data(), nullptr};
      execve(path.c_str(), argv, envp.data());
      _exit(127);
    }
  }
  ~Service() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

private:
  pid_t pid_;
};

class ServiceWarmup : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path built = fs::path(VARNO_BUILD_DIR) / "varno_docsvc";
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::create_directories(dir.path / "bin");
    exe = dir.path / "bin" / "varno_docsvc";
    fs::copy_file(built, exe);
    const fs::path root = VARNO_SOURCE_DIR;
    env = {"VARNO_ORT=" + (root / "deps/onnxruntime-linux-x64-1.31.1/lib/libonnxruntime.so.1").string(),
           "VARNO_LAYOUT_MODEL=" + (root / "models/onnx/PP-DocLayout-L.onnx").string(),
           "VARNO_DATA=" + dir.path.string()};
  }

  std::string wait_for_line(const fs::path &out, const std::string &needle) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 20s) {
      const std::string text = read_text_file(out);
      if (text.find(needle) != std::string::npos)
        return text;
      std::this_thread::sleep_for(20ms);
    }
    return read_text_file(out);
  }

  ScratchDir dir;
  fs::path exe;
  std::vector<std::string> env;
};

TEST_F(ServiceWarmup, WithoutEngineTheLayoutStillWarms) {
  const fs::path out = dir.path / "out";
  Service service(exe, free_port(), env, out);
  const std::string text = wait_for_line(out, "layout ısındı");
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << text;
  EXPECT_THAT(got[0], HasSubstr("— port açık, hazırlık sürüyor"));
  EXPECT_THAT(got[1], StartsWith("[varno_docsvc] hazırlık bitti (motor: (bulunamadı: "));
  EXPECT_THAT(got[2], StartsWith("[varno_docsvc] ısınma atlandı: OCR motoru bulunamadı/başlatılamadı: "));
  EXPECT_THAT(got[3], ::testing::MatchesRegex("\\[varno_docsvc\\] layout ısındı \\(CPU, [0-9]+ ms\\)"));
}

TEST_F(ServiceWarmup, MissingLayoutModelIsOneLine) {
  env[1] = "VARNO_LAYOUT_MODEL=" + (dir.path / "none.onnx").string();
  const fs::path out = dir.path / "out";
  Service service(exe, free_port(), env, out);
  const std::string text = wait_for_line(out, "layout ısınması atlandı");
  EXPECT_THAT(text, HasSubstr("[varno_docsvc] layout ısınması atlandı: PP-DocLayout-L.onnx bulunamadı "
                              "(VARNO_LAYOUT_MODEL ayarla)\n"));
}

TEST_F(ServiceWarmup, HealthShowsTheHold) {
  // The hold needs a backend: canned results stand in for the missing engine.
  env.push_back("VARNO_CANNED=" + dir.write("canned.json", "{}").string());
  // Health shows the hold only to a request answered while it lasts. When a loaded machine answers the first request
  // after the hold is over, nothing was shown wrong: the service is started again with a longer hold.
  for (const std::uint64_t hold_ms : {1500u, 6000u, 24000u}) {
    SCOPED_TRACE(hold_ms);
    std::vector<std::string> run_env = env;
    run_env.push_back("VARNO_TEST_ISINMA_MS=" + std::to_string(hold_ms));
    const std::chrono::milliseconds hold{hold_ms};
    const std::uint16_t port = free_port();
    const fs::path out = dir.path / ("out" + std::to_string(hold_ms));
    const auto start = std::chrono::steady_clock::now();
    Service service(exe, port, run_env, out);
    // Before the warm-up has begun, a ready engine is a true answer too; only a ready engine asked for after the
    // warm-up's first line and after the whole hold could have passed says the hold was missed.
    bool held = false, missed = false;
    while (!held && !missed && std::chrono::steady_clock::now() - start < hold + 120s) {
      const bool warm_up_began = read_text_file(out).find("hazırlık bitti") != std::string::npos;
      const auto asked = std::chrono::steady_clock::now();
      if (const auto h = get_health(port)) {
        held = (*h)["motor"] == "hazirlaniyor";
        missed = !held && warm_up_began && asked - start >= hold;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (missed)
      continue;
    ASSERT_TRUE(held) << "the service never answered";
    std::string motor;
    while (std::chrono::steady_clock::now() - start < hold + 120s) {
      if (auto h = get_health(port); h && (*h)["motor"] == "hazir") {
        motor = "hazir";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(motor, "hazir");
    // The hold began after the program started, so it cannot have ended sooner than its length after the start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, hold);
    const std::string text = read_text_file(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    return;
  }
  FAIL() << "health never showed the hold, however long it was";
}

} // namespace
} // namespace varno::docsvc
