#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "gui/app/src/commands/dispatch.hpp"
#include "gui/app/src/commands/updates.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/tests/support/desktop_testing.hpp"

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

using testing::answer;
using testing::FakeService;
using testing::TempDir;
using Outcome = std::expected<json, std::string>;

struct Call {
  bool handled = false;
  Outcome outcome;
};

Call call(std::string_view name, const json &args, ShellHandle shell = {}) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  Call c;
  c.handled = dispatch_command(name, args, shell, [promise](Outcome o) { promise->set_value(std::move(o)); });
  if (c.handled)
    c.outcome = future.get();
  return c;
}

Call call_text(std::string_view name, std::string_view args_json, ShellHandle shell = {}) {
  return call(name, json::parse(args_json), std::move(shell));
}

class CommandTest : public testing::FakeServiceSuite {
protected:
  void SetUp() override {
    FakeServiceSuite::SetUp();
    reset_update_slots();
  }
  // Bodies of the requests that reached `path`, as sent.
  std::vector<std::string> bodies_to(const std::string &path) {
    std::vector<std::string> out;
    for (const auto &r : fake->requests())
      if (r["path"] == path)
        out.push_back(r["body"]);
    return out;
  }
};

TEST_F(CommandTest, ArgumentsAreTypedStrictlyAndARefusedCallSendsNothing) {
  fake->set_script({{"routes",
                     {{"POST /relayout", answer(200, {{"ok", true}})},
                      {"POST /reprocess_page", answer(200, {{"ok", true}})},
                      {"POST /scan", answer(200, {{"ok", true}})},
                      {"POST /recognize", answer(409, {{"error", "x"}})}}}});
  const std::string job = R"("input":"i","output":"o","useTrt":false,"useDigital":true,"zoneMode":"full")";
  struct Case {
    std::string name;
    std::string args;
    std::string refusal; // empty: accepted
  };
  const std::vector<Case> cases{
      {"relayout", R"({"doc":"d","page":1,"orient":90,"deskew":false})", ""},
      {"relayout", R"({"doc":"d","page":1.5,"orient":90,"deskew":false})",
       R"(Geçersiz argüman "page" (komut "relayout"): yanlış tür)"},
      {"relayout", R"({"doc":"d","page":-1,"orient":90,"deskew":false})",
       R"(Geçersiz argüman "page" (komut "relayout"): aralık dışında)"},
      {"relayout", R"({"doc":"d","page":4294967296,"orient":90,"deskew":false})",
       R"(Geçersiz argüman "page" (komut "relayout"): aralık dışında)"},
      {"relayout", R"({"doc":"d","page":4294967295,"orient":"90","deskew":false})",
       R"(Geçersiz argüman "orient" (komut "relayout"): yanlış tür)"},
      {"relayout", R"({"page":1,"orient":90,"deskew":false})", R"(Geçersiz argüman "doc" (komut "relayout"): eksik)"},
      {"relayout", R"({"doc":null,"page":1,"orient":90,"deskew":false})",
       R"(Geçersiz argüman "doc" (komut "relayout"): yanlış tür)"},
      {"reprocess_page", R"({"doc":"d","page":-1,"zoneMode":"full","useTrt":true,"orient":null})", ""},
      {"reprocess_page", R"({"doc":"d","page":9223372036854775808,"zoneMode":"full","useTrt":true})",
       R"(Geçersiz argüman "page" (komut "reprocess_page"): aralık dışında)"},
      {"process", "{" + job + R"(,"dpi":200.0})", R"(Geçersiz argüman "dpi" (komut "process"): yanlış tür)"},
      {"process", "{" + job + R"(,"dpi":2e2})", R"(Geçersiz argüman "dpi" (komut "process"): yanlış tür)"},
      {"process", "{" + job + R"(,"dpi":-1})", R"(Geçersiz argüman "dpi" (komut "process"): aralık dışında)"},
      {"analyze", "{" + job + R"(,"dpi":200,"fileTypes":["pdf",1]})",
       R"(Geçersiz argüman "fileTypes" (komut "analyze"): yanlış tür)"},
      {"analyze", "{" + job + R"(,"dpi":200,"useDedup":"yes"})",
       R"(Geçersiz argüman "useDedup" (komut "analyze"): yanlış tür)"},
      {"reattach", R"({"from":-1,"resultPath":"/result"})",
       R"(Geçersiz argüman "from" (komut "reattach"): aralık dışında)"},
      {"scan", R"({"input":"i","dedupByteVerify":true})", R"(Geçersiz argüman "useDedup" (komut "scan"): eksik)"},
      {"scan", R"({"input":"i","useDedup":true,"dedupByteVerify":false})", ""},
      {"recognize", R"({"zoneMode":"full","useTrt":true})", R"(Geçersiz argüman "pages" (komut "recognize"): eksik)"},
      {"open_folder", R"({"path":7})", R"(Geçersiz argüman "path" (komut "open_folder"): yanlış tür)"},
  };
  for (const auto &c : cases) {
    fake->clear_requests();
    const auto result = call_text(c.name, c.args);
    ASSERT_TRUE(result.handled) << c.name;
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.outcome) << c.name << " " << c.args << ": " << result.outcome.error();
    } else {
      EXPECT_EQ(result.outcome, std::unexpected(c.refusal)) << c.args;
      EXPECT_TRUE(fake->requests().empty()) << c.args;
    }
  }
  // `recognize` takes a null page list as given.
  const auto recognized = call_text("recognize", R"({"pages":null,"zoneMode":"full","useTrt":true})");
  EXPECT_EQ(recognized.outcome, std::unexpected(std::string("İş başlatılamadı: x")));
  EXPECT_EQ(bodies_to("/recognize").back(), R"({"output":null,"pages":null,"use_trt":true,"zone_mode":"full"})");
}

TEST_F(CommandTest, NamesMatchExactly) {
  for (const char *name : {"Scan", "scan ", "APP_VERSION", "", "appVersion"})
    EXPECT_FALSE(call(name, json::object()).handled) << name;
  EXPECT_EQ(unknown_command_text("Scan"), "Bilinmeyen komut: Scan");
  EXPECT_EQ(call("app_version", json::object()).outcome, json("0.14.6"));
}

TEST_F(CommandTest, RequestBodiesByteForByte) {
  fake->set_script({{"routes",
                     {{"POST /reprocess_page", answer(200, json::object())},
                      {"POST /relayout", answer(200, json::object())},
                      {"POST /scan", answer(200, json::object())}}}});
  ASSERT_TRUE(call_text("reprocess_page", R"({"doc":"d","page":3,"zoneMode":"full","useTrt":false})").outcome);
  ASSERT_TRUE(call_text("reprocess_page", R"({"doc":"d","page":3,"zoneMode":"auto","useTrt":true,"orient":90,)"
                                          R"("deskew":true,"zones":[],"blocks":null})")
                  .outcome);
  EXPECT_EQ(bodies_to("/reprocess_page"),
            (std::vector<std::string>{
                R"({"doc":"d","page":3,"use_trt":false,"zone_mode":"full"})",
                R"({"deskew":true,"doc":"d","orient":90.0,"page":3,"use_trt":true,"zone_mode":"auto","zones":[]})"}));
  ASSERT_TRUE(call_text("relayout", R"({"doc":"k","page":2,"orient":90,"deskew":false})").outcome);
  EXPECT_EQ(bodies_to("/relayout").back(), R"({"deskew":false,"doc":"k","orient":90.0,"page":2})");
  ASSERT_TRUE(call_text("scan", R"({"input":"/i","useDedup":true,"dedupByteVerify":false})").outcome);
  EXPECT_EQ(bodies_to("/scan").back(),
            R"({"dedup_byte_verify":false,"file_types":null,"input":"/i","use_dedup":true})");
}

TEST_F(CommandTest, ReplyRules) {
  struct Case {
    std::string name;
    std::string args;
    json route;
    Outcome expected;
  };
  const std::vector<Case> cases{
      {"relayout", R"({"doc":"d","page":1,"orient":0,"deskew":false})", answer(200, {{"error", "x"}}),
       std::unexpected("Yön uygulanamadı: x")},
      {"relayout", R"({"doc":"d","page":1,"orient":0,"deskew":false})", answer(400, {{"a", 1}}),
       std::unexpected("Yön uygulanamadı: HTTP 400")},
      {"scan", R"({"input":"i","useDedup":true,"dedupByteVerify":true})", answer(409, {{"error", "meşgul"}}),
       json{{"error", "meşgul"}}},
      {"save_zones", R"({"pages":[]})", answer(409, {{"error", "çalışıyor"}}),
       std::unexpected("Kaydetme hatası: çalışıyor")},
      {"load_review", R"({"output":"/o"})", answer(409, {{"error", "iş var"}}), json{{"error", "iş var"}}},
      {"hardware", "{}", answer(200, {{"verdict", "none"}}), json{{"verdict", "none"}}},
      {"cancel", "{}", answer(500, {{"error", "x"}}), json(nullptr)},
      {"pause", "{}", answer(404, "yok"), json(nullptr)},
      {"job_status", "{}", answer(500, {{"status", "error"}}), json{{"status", "error"}}},
  };
  for (const auto &c : cases) {
    const std::string method = (c.name == "hardware" || c.name == "job_status") ? "GET" : "POST";
    const std::string route = c.name == "job_status" ? "/health" : "/" + c.name;
    fake->set_script({{"routes", {{method + " " + route, c.route}}}});
    EXPECT_EQ(call_text(c.name, c.args).outcome, c.expected) << c.name;
  }
  fake->set_script({{"routes", {{"GET /scan_progress", answer(200, "kaputt")}}}});
  const auto unreadable = call("scan_progress", json::object()).outcome;
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("yanıt JSON değil")) << unreadable.error();
  fake->set_script({{"routes", {{"POST /projects", answer(200, "kaputt")}}}});
  const auto projects = call_text("projects", R"({"root":"/r"})").outcome;
  ASSERT_FALSE(projects);
  EXPECT_TRUE(projects.error().starts_with("Proje listesi alınamadı: yanıt JSON değil")) << projects.error();
}

TEST(CommandsWithoutService, PrefixesOfFailedRequests) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  auto &s = desktop_settings();
  s.executable_dir = dir.path(); // no varno_docsvc beside us
  s.development_root = dir.path() / "nothing";
  const std::string not_found_start = "Doküman servisi (varno_docsvc) bulunamadı.";
  struct Case {
    std::string name;
    std::string args;
    std::string starts_with;
  };
  const std::vector<Case> cases{
      {"save_zones", R"({"pages":[]})", "Kaydetme hatası: bağlantı kurulamadı"},
      {"scan_progress", "{}", "bağlantı kurulamadı"},
      {"relayout", R"({"doc":"d","page":1,"orient":0,"deskew":false})", "Yeniden düzen hatası: bağlantı kurulamadı"},
      {"cancel", "{}", "İptal isteği gönderilemedi: bağlantı kurulamadı"},
      {"job_status", "{}", "bağlantı kurulamadı"},
      {"hardware", "{}", "Servis başlatılamadı: " + not_found_start},
      {"load_review", R"({"output":"/o"})", not_found_start},
      {"analyze", R"({"input":"i","output":"o","useTrt":false,"dpi":1,"useDigital":true,"zoneMode":"f"})",
       not_found_start},
  };
  for (const auto &c : cases) {
    const auto outcome = call_text(c.name, c.args).outcome;
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.starts_with)) << c.name << ": " << outcome.error();
  }
}

TEST(UpdateCommands, SlotsLinkCheckDownloadAndInstall) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  reset_update_slots();
  auto &s = desktop_settings();
  std::vector<core::UpdateCheck> checks;
  s.check_for_update = [&checks] {
    auto next = checks.front();
    checks.erase(checks.begin());
    return next;
  };
  std::vector<core::DownloadRequest> downloads;
  s.installer_path_for = [&dir](std::string_view version) {
    return std::expected<fs::path, std::string>(dir.path() / ("Varno_" + std::string(version)));
  };
  s.download_verified = [&downloads](const core::DownloadRequest &request) {
    downloads.push_back(request);
    request.progress(0, 0);
    request.progress(5, 10);
    return std::expected<fs::path, std::string>(request.target);
  };
  std::vector<std::pair<fs::path, std::string>> launched;
  s.run_installer_verified = [&launched](const fs::path &path, std::string_view sha) {
    launched.emplace_back(path, std::string(sha));
    return std::expected<void, std::string>();
  };
  std::vector<json> progress;
  int exits = 0;
  ShellHandle shell;
  shell.emit = [&progress](std::string_view name, const json &payload) {
    EXPECT_EQ(name, "update-progress");
    progress.push_back(payload);
    return false; // a failed emit changes nothing
  };
  shell.exit_for_install = [&exits] { ++exits; };

  EXPECT_EQ(call("download_update", json::object(), shell).outcome,
            std::unexpected(std::string("Önce güncelleme denetimi yapın")));
  EXPECT_EQ(call("run_installer", json::object(), shell).outcome,
            std::unexpected(std::string("Önce güncellemeyi indirin")));

  const core::UpdateInfo v{"0.14.7", "notlar", "https://u/p", std::string(64, 'a'), "imza", true};
  checks = {std::optional<core::UpdateInfo>(v), std::unexpected(std::string("denetim hatası")),
            std::optional<core::UpdateInfo>()};
  const json v_json{{"version", "0.14.7"},  {"notes", "notlar"},
                    {"url", "https://u/p"}, {"sha256", std::string(64, 'a')},
                    {"app_only", true},     {"sig", "imza"}};
  EXPECT_EQ(call("check_update", json::object(), shell).outcome, v_json);
  EXPECT_EQ(call("check_update", json::object(), shell).outcome, std::unexpected(std::string("denetim hatası")));
  // A failed check keeps the offer.
  EXPECT_EQ(call("download_update", json::object(), shell).outcome, v_json);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].signed_message, "0.14.7:" + std::string(64, 'a'));
  EXPECT_EQ(downloads[0].signature, "imza");
  EXPECT_EQ(progress, (std::vector<json>{{{"downloaded", 0}, {"total", 0}}, {{"downloaded", 5}, {"total", 10}}}));
  // A check that finds nothing empties the offer; the installer stays.
  EXPECT_EQ(call("check_update", json::object(), shell).outcome, json(nullptr));
  EXPECT_EQ(call("download_update", json::object(), shell).outcome,
            std::unexpected(std::string("Önce güncelleme denetimi yapın")));
  EXPECT_EQ(call("run_installer", json::object(), shell).outcome, json(nullptr));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, dir.path() / "Varno_0.14.7");
  EXPECT_EQ(exits, 1);
}

TEST(UpdateCommands, InstallerRefusedWhileAJobRuns) {
  TempDir dir;
  const auto port = testing::free_port();
  testing::use_private_settings(dir.path(), port);
  reset_update_slots();
  auto &s = desktop_settings();
  s.check_for_update = [] {
    return core::UpdateCheck(core::UpdateInfo{"0.15.0", "", "https://u", std::string(64, 'b'), "s", false});
  };
  s.installer_path_for = [&dir](std::string_view) { return std::expected<fs::path, std::string>(dir.path() / "i"); };
  s.download_verified = [](const core::DownloadRequest &r) { return std::expected<fs::path, std::string>(r.target); };
  bool launched = false;
  s.run_installer_verified = [&launched](const fs::path &, std::string_view) {
    launched = true;
    return std::expected<void, std::string>();
  };
  ASSERT_TRUE(call("check_update", json::object()).outcome);
  ASSERT_TRUE(call("download_update", json::object()).outcome);
  FakeService fake(dir.path(), port, {{"routes", {{"GET /health", answer(200, {{"status", "running"}})}}}});
  EXPECT_EQ(call("run_installer", json::object()).outcome,
            std::unexpected(std::string("Şu anda bir belge işleniyor. Güncelleme iş bitince kurulabilir (iş iptal "
                                        "edilmedi).")));
  EXPECT_FALSE(launched);
}

TEST(UpdateCommands, IntentIsTakenOnce) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  EXPECT_EQ(call("take_update_intent", json::object()).outcome, json(false));
  testing::write_text(core::pending_update_flag_path(desktop_settings().client), "0.14.7");
  EXPECT_EQ(call("take_update_intent", json::object()).outcome, json(true));
  EXPECT_EQ(call("take_update_intent", json::object()).outcome, json(false));
}

TEST(Dispatch, AnEscapingExceptionBecomesAThreadFailure) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  desktop_settings().check_for_update = []() -> core::UpdateCheck { throw std::runtime_error("patladı"); };
  EXPECT_EQ(call("check_update", json::object()).outcome, std::unexpected(std::string("İş parçacığı hatası: patladı")));
  EXPECT_EQ(call("app_version", json::object()).outcome, json("0.14.6"));
}

TEST(LocalCommands, OpenerGetsOneArgumentAndNoShell) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  const fs::path record = dir.path() / "argv";
  const fs::path opener = dir.path() / "opener";
  testing::write_text(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                                  "'; done\nprintf -- '--\\n' >> '" + record.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  desktop_settings().opener = opener.string();
  const fs::path folder = dir.path() / "a b;$(touch x)";
  fs::create_directories(folder);
  testing::write_text(dir.path() / "file", "x");

  struct Case {
    std::string name;
    json args;
    Outcome expected;
  };
  const std::vector<Case> cases{
      {"open_folder",
       {{"path", (dir.path() / "file").string()}},
       std::unexpected(std::string("Yalnızca var olan bir klasör açılabilir."))},
      {"open_folder",
       {{"path", (dir.path() / "missing").string()}},
       std::unexpected(std::string("Yalnızca var olan bir klasör açılabilir."))},
      {"open_url", {{"url", "HTTP://x"}}, std::unexpected(std::string("Geçersiz bağlantı"))},
      {"open_url", {{"url", " https://x"}}, std::unexpected(std::string("Geçersiz bağlantı"))},
      {"open_url", {{"url", ""}}, std::unexpected(std::string("Geçersiz bağlantı"))},
      {"open_file", {{"path", folder.string()}}, std::unexpected("Dosya bulunamadı: " + folder.string())},
      {"open_file",
       {{"path", (dir.path() / "missing.md").string()}},
       std::unexpected("Dosya bulunamadı: " + (dir.path() / "missing.md").string())},
      {"open_folder", {{"path", folder.string() + "/"}}, json(nullptr)},
      {"open_file", {{"path", (dir.path() / "file").string()}}, json(nullptr)},
      {"open_url", {{"url", "http://"}}, json(nullptr)},
      {"open_url", {{"url", "https://a b/$(id);x"}}, json(nullptr)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.name, c.args).outcome, c.expected) << c.args.dump();
  std::string expected =
      folder.string() + "/\n--\n" + (dir.path() / "file").string() + "\n--\nhttp://\n--\nhttps://a b/$(id);x\n--\n";
  std::string got;
  for (int i = 0; i < 400 && got.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    got = testing::read_text(record);
  }
  // The four starts run detached, so their order is free.
  for (const std::string &line : {folder.string() + "/\n", (dir.path() / "file").string() + "\n",
                                  std::string("http://\n"), std::string("https://a b/$(id);x\n")})
    EXPECT_NE(got.find(line), std::string::npos) << got;
  EXPECT_EQ(got.size(), expected.size()) << got;
  EXPECT_FALSE(fs::exists(dir.path() / "x"));

  desktop_settings().opener = (dir.path() / "no-such-opener").string();
  const auto failed = call("open_url", {{"url", "https://x"}}).outcome;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Bağlantı açılamadı: ")) << failed.error();

  // An opener that finds no program for folders ends with an error, and the window says so.
  const fs::path refusing = dir.path() / "refusing-opener";
  testing::write_text(refusing, "#!/bin/sh\nexit 3\n");
  fs::permissions(refusing, fs::perms::owner_all);
  desktop_settings().opener = refusing.string();
  EXPECT_EQ(call("open_folder", {{"path", folder.string()}}).outcome,
            std::unexpected(std::string("Klasör açılamadı: çıkış kodu 3")));
  EXPECT_EQ(call("open_file", {{"path", (dir.path() / "file").string()}}).outcome,
            std::unexpected(std::string("Dosya açılamadı: çıkış kodu 3")));
}

TEST(RuntimeRoots, CandidatesInOrder) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  auto &s = desktop_settings();
  s.executable_dir = dir.path() / "bin";
  s.development_root = dir.path() / "dev";
  const fs::path beside = s.executable_dir / "runtime";
  const fs::path in_data = core::data_dir(s.client) / "runtime";
  s.runtime_root.clear();
  EXPECT_FALSE(runtime_present());
  EXPECT_EQ(find_runtime_root(), s.development_root);
  fs::create_directories(s.development_root / "models" / "onnx");
  EXPECT_TRUE(runtime_present());
  fs::create_directories(in_data / "service");
  testing::write_text(in_data / "service" / "server.py", "");
  EXPECT_EQ(find_runtime_root(), in_data);
  fs::create_directories(beside / "build");
  testing::write_text(beside / "build" / "varno_ocr", "");
  EXPECT_EQ(find_runtime_root(), beside);
  s.runtime_root = dir.path() / "empty"; // does not qualify: skipped
  EXPECT_EQ(find_runtime_root(), beside);
  s.runtime_root = s.development_root;
  EXPECT_EQ(find_runtime_root(), s.development_root);
  s.runtime_root.clear();
  // Deleted while running: seen at the next call.
  fs::remove_all(beside);
  fs::remove_all(in_data);
  fs::remove_all(s.development_root);
  EXPECT_FALSE(runtime_present());
  // A models folder that is a file does not count.
  fs::create_directories(beside / "models");
  testing::write_text(beside / "models" / "onnx", "");
  EXPECT_FALSE(is_runtime_root(beside));
}

} // namespace
} // namespace varno::desktop
