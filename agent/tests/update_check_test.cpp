/*
 * Runs the agent's update check against a local fake release server whose key signs the manifests.
 * A list of replies decides what each request for the manifest gets, and the tests compare the
 * outcome, the checker's status text and the lines in the agent log. A checker carries the entity
 * tag and the last offer from one check to the next, so tests of that memory keep one checker,
 * while the table of manifests takes a fresh one per case. Waiting runs on a fake wall clock that
 * moves through the injected sleep, so those waits take no real time.
 */
#include "agent/src/update_check.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tests/support/agent_test_support.hpp"
#include "base/src/text.hpp"
#include "core/src/security/security.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using core::testing::FakeReleaseServer;
using core::testing::read_file;
using core::testing::RecordedRequest;
using core::testing::Reply;
using core::testing::TempFolder;
using core::testing::text_reply;
using core::testing::write_file;
using testing::RecordingSink;

// 64 hex digits, the form of a SHA-256. The letters matter: one case offers them in upper case.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class UpdateCheckTest : public ::testing::Test {
protected:
  UpdateCheckTest() : server_(folder_.path()) {
    settings_ = server_.settings(folder_.path());
    // The installed runtime is found from the executable's folder. VERSION.txt there ends in a
    // line break, yet must match a manifest's plain "rt-7".
    settings_.executable_path = folder_.path() / "kurulum" / "varno-agent";
    fs::create_directories(folder_.path() / "kurulum" / "runtime");
    write_file(folder_.path() / "kurulum" / "runtime" / "VERSION.txt", "rt-7\n");
    serve({});
  }

  // Every answer of /latest.json in turn; the last one repeats.
  void serve(std::vector<Reply> replies) {
    server_.clear_requests();
    // The list is captured by value because the route is used long after serve() has returned.
    server_.route("/latest.json", [replies](const RecordedRequest &, int index) {
      // With an empty list, size() - 1 would wrap round to a huge number and the index below would
      // reach past the end.
      if (replies.empty())
        return text_reply(200, "{}");
      // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1.
      return replies[std::min<std::size_t>(index, replies.size() - 1)];
    });
  }
  // The signed text is the version without a leading v, a colon and the digest in lower case. A
  // manifest written as "vv0.15.0" or with an upper-case digest must still verify against it.
  std::string sign(const std::string &version, const std::string &sha) const {
    return server_.key().sign(version + ":" + sha);
  }
  // A manifest offering `version` with a full package signed over `signed_version`.
  nlohmann::json manifest(const std::string &version, const std::string &signed_version = "0.15.0") const {
    // The signature covers signed_version, not version, so a test can make the two disagree. By
    // default manifest("0.14.6") carries a signature that does not fit, which goes unnoticed
    // because that version is not newer.
    return {{"version", version},
            {"notes", "notlar"},
            {"url", "https://dl.varno.test/tam.run"},
            {"sha256", digest},
            {"sig", sign(signed_version, digest)}};
  }
  // Removing a file that is not there is no error, so this may run before anything was logged.
  void clear_log() { fs::remove(core::data_dir(settings_) / "agent.log"); }

  TempFolder folder_;
  FakeReleaseServer server_;
  core::ClientSettings settings_;
};

TEST_F(UpdateCheckTest, ManifestsAndWhatTheyOffer) {
  // Takes the manifest by value, so each case changes a copy and calls can be nested to change two
  // keys.
  auto with = [](nlohmann::json m, const char *key, nlohmann::json value) {
    m[key] = std::move(value);
    return m;
  };
  const std::string upper = base::replace_all(digest, "abcdef", "ABCDEF");
  // Differs from the full package's digest, so the result shows which package was chosen.
  const std::string app_digest = std::string(64, 'e');
  nlohmann::json app = manifest("0.15.0");
  app["app_url"] = "https://dl.varno.test/uygulama.run";
  app["app_sha256"] = app_digest;
  app["app_sig"] = sign("0.15.0", app_digest);
  // The full package gets an unusable signature here: the application package must be accepted on
  // app_sig alone. The cases that fall back to the full package put a good signature back.
  app["url"] = "https://dl.varno.test/bozuk";
  app["sig"] = "çöp";
  app["runtime_version"] = "rt-7";

  struct Case {
    const char *name;
    std::string body;
    std::string outcome; // "yok", "v<version> <url> <app_only>" or "HATA <text>"
    std::string log;     // the check's own log line, or empty
  };
  // Two kinds of "no" are kept apart. A version that is not newer, is empty or has another type,
  // or a missing address, gives "yok" and logs nothing. A version or digest of the wrong form, or
  // a signature that does not fit, gives an error and a log line. The comparison comes before the
  // strict form: "0.14.6-beta" counts as the own version and is never called malformed, while
  // "0.15" is newer and then fails for having two pieces.
  const Case cases[] = {
      {"own version", manifest("0.14.6").dump(), "yok", ""},
      {"own version with v", manifest("v0.14.6").dump(), "yok", ""},
      {"every leading v goes", manifest("vv0.15.0").dump(), "v0.15.0 https://dl.varno.test/tam.run false", ""},
      {"leading blank fails the strict form", manifest(" 0.15.0").dump(),
       "HATA Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.",
       R"(güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha (" 0.15.0"))"},
      {"two pieces", manifest("0.15").dump(), "HATA Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.",
       R"(güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha ("0.15"))"},
      {"quote in the version is escaped", manifest("1.0.0\"x").dump(),
       "HATA Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.",
       R"(güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha ("1.0.0\"x"))"},
      {"suffix compares as the own version", manifest("0.14.6-beta").dump(), "yok", ""},
      {"empty version", manifest("").dump(), "yok", ""},
      {"version of another type", with(manifest("0.15.0"), "version", 15).dump(), "yok", ""},
      {"no package address", with(manifest("0.15.0"), "url", "").dump(), "yok", ""},
      {"upper-case digest signed in lower case", with(manifest("0.15.0"), "sha256", upper).dump(),
       "v0.15.0 https://dl.varno.test/tam.run false", ""},
      {"signature over another version", manifest("0.15.0", "0.15.1").dump(),
       "HATA Güncelleme bilgisinin imzası geçersiz — güncelleme yapılmadı.",
       "güncelleme manifesti REDDEDİLDİ: imza geçersiz (v0.15.0)"},
      {"short digest", with(manifest("0.15.0"), "sha256", "abc").dump(),
       "HATA Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.",
       R"(güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha ("0.15.0"))"},
      {"application-only package for the installed runtime", app.dump(),
       "v0.15.0 https://dl.varno.test/uygulama.run true", ""},
      {"another runtime: the full package",
       with(with(app, "runtime_version", "rt-6"), "sig", manifest("")["sig"]).dump(),
       "v0.15.0 https://dl.varno.test/bozuk false", ""},
      {"no runtime version: the full package",
       with(with(app, "runtime_version", ""), "sig", manifest("")["sig"]).dump(),
       "v0.15.0 https://dl.varno.test/bozuk false", ""},
      {"not an object", "[1,2]", "yok", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    serve({text_reply(200, c.body)});
    clear_log();
    AgentManifestChecker checker;
    const core::UpdateCheck outcome = checker.check(settings_);
    std::string shown;
    // An outcome is an error, a success without an offer, or an offer. The error has to be ruled
    // out before *outcome may be read.
    if (!outcome)
      shown = "HATA " + outcome.error();
    else if (!*outcome)
      shown = "yok";
    else
      shown = fmt::format("v{} {} {}", (*outcome)->version, (*outcome)->url, (*outcome)->app_only);
    EXPECT_EQ(shown, c.outcome);
    if (outcome && *outcome) {
      // This also holds for the upper-case case, so the digest must come out in lower case.
      EXPECT_EQ((*outcome)->sha256, (*outcome)->app_only ? app_digest : digest);
      EXPECT_EQ((*outcome)->notes, "notlar");
    }
    EXPECT_EQ(testing::log_lines(settings_),
              c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    // The status describes the transfer and not the verdict: a manifest that was refused still
    // counts as read.
    EXPECT_EQ(checker.status_text(), "200, manifest okundu");
  }
}

TEST_F(UpdateCheckTest, EntityTagsAndNotModified) {
  Reply offered = text_reply(200, manifest("0.15.0").dump());
  offered.headers.emplace_back("ETag", "\"e1\"");
  Reply nothing = text_reply(200, manifest("0.14.6").dump());
  nothing.headers.emplace_back("ETag", "\"e-\xC3\xA7\""); // not visible ASCII: not kept
  Reply emptied = text_reply(200, manifest("0.14.6").dump());
  emptied.headers.emplace_back("ETag", "");
  const Reply not_modified = text_reply(304, "");
  serve({offered, not_modified, nothing, not_modified, emptied, not_modified});

  AgentManifestChecker checker;
  auto first = checker.check(settings_);
  ASSERT_TRUE(first && *first);
  auto again = checker.check(settings_);
  ASSERT_TRUE(again && *again) << "304 repeats the last offer";
  // The first star opens the result and the second the offer, so the whole offer is compared and
  // not just its version.
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(checker.status_text(), "304, manifest değişmedi");
  auto none = checker.check(settings_);
  ASSERT_TRUE(none && !*none);
  // This request still sends "e1", but the 304 repeats the outcome of the latest 200, which
  // offered nothing, and not the offer that came with "e1".
  auto still_none = checker.check(settings_);
  ASSERT_TRUE(still_none && !*still_none) << "304 after an answer that offered nothing";
  (void)checker.check(settings_);
  (void)checker.check(settings_);

  const auto requests = server_.requests_for("/latest.json");
  // Has to stop the test on failure, because the loop below uses the request number as an index
  // into six expected pairs.
  ASSERT_EQ(requests.size(), 6u);
  // What each request sent, given the replies before it. The first has no tag and asks with
  // no-cache. "e1" is then kept through the 304s and through the reply whose tag is unusable, so
  // requests 2 to 5 send it. The fifth reply has an empty tag, which drops the stored one, so the
  // sixth request is like the first.
  const std::pair<std::string, std::string> expected[] = {{"", "no-cache"}, {"\"e1\"", ""}, {"\"e1\"", ""},
                                                          {"\"e1\"", ""},   {"\"e1\"", ""}, {"", "no-cache"}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].if_none_match, expected[i].first);
    // The string is empty both for a missing header and for one with an empty value; the flag
    // tells them apart.
    EXPECT_EQ(requests[i].has_if_none_match, !expected[i].first.empty()) << "never both headers";
    EXPECT_EQ(requests[i].cache_control, expected[i].second);
    EXPECT_EQ(requests[i].user_agent, "varno-updater");
  }
}

TEST_F(UpdateCheckTest, FailuresKeepTheLastOffer) {
  // Redirects to another host name on this server's port. The refusal has its own error text, so
  // it cannot be mistaken for a failed connection.
  Reply moved =
      core::testing::redirect_reply(fmt::format("https://{}:{}/x", core::testing::foreign_host, server_.port()));
  serve({text_reply(200, manifest("0.15.0").dump()), text_reply(500, "hata"), text_reply(200, "{bozuk"), moved,
         text_reply(304, "")});
  AgentManifestChecker checker;
  EXPECT_TRUE(checker.check(settings_).value());
  clear_log();

  auto server_error = checker.check(settings_);
  ASSERT_TRUE(server_error && !*server_error) << "a status outside 2xx is no update, not an error";
  EXPECT_EQ(checker.status_text(), "HTTP 500");
  EXPECT_EQ(testing::log_lines(settings_),
            std::vector<std::string>{"güncelleme manifesti erişilemedi: HTTP 500 (" + settings_.manifest_url + ")"});
  auto broken = checker.check(settings_);
  ASSERT_FALSE(broken);
  // The rest of the message may hold the parser's own words, so just the start is compared.
  EXPECT_TRUE(broken.error().starts_with("güncelleme yanıtı okunamadı (JSON)")) << broken.error();
  auto redirected = checker.check(settings_);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("izin verilmeyen adrese yönlendirme reddedildi: ")) << redirected.error();
  // A 304 brings no manifest, so 0.15.0 can only come from what the checker remembered of the
  // first reply.
  auto kept = checker.check(settings_);
  ASSERT_TRUE(kept && *kept) << "none of the failures cleared the offer";
  EXPECT_EQ((*kept)->version, "0.15.0");

  // The resolve entry points the name at this machine, so no name lookup is needed, and nothing is
  // expected to listen on port 1. With no HTTP answer there is no status number to report, and the
  // check is an error, unlike a 500.
  core::ClientSettings nowhere = settings_;
  nowhere.manifest_url = "https://updates.varno.test:1/latest.json";
  nowhere.resolve = {"updates.varno.test:1:127.0.0.1"};
  EXPECT_FALSE(checker.check(nowhere));
  EXPECT_EQ(checker.status_text(), "yanıt yok");
}

TEST_F(UpdateCheckTest, ANewVersionIsPostedOnceButLoggedEveryTime) {
  // Needs a signature over its own version, since manifest() signs 0.15.0 by default.
  const std::string v16 = manifest("0.16.0", "0.16.0").dump();
  serve({text_reply(200, manifest("0.15.0").dump()), text_reply(200, manifest("0.15.0").dump()),
         text_reply(200, manifest("0.14.0").dump()), text_reply(200, manifest("0.15.0").dump()), text_reply(200, v16),
         text_reply(200, manifest("0.15.0").dump()), text_reply(500, "")});
  auto sink = std::make_shared<RecordingSink>();
  AgentManifestChecker checker;
  std::string notified;
  for (int i = 0; i < 7; ++i)
    run_update_check(EventProxy(sink), checker, settings_, notified);
  // Only the version posted last is remembered. 0.15.0 is posted, then skipped at the second and
  // fourth checks, as the 0.14.0 between them does not reset it. 0.16.0 replaces it, so the 0.15.0
  // after that counts as new and is posted again.
  EXPECT_EQ(sink->versions(), (std::vector<std::string>{"0.15.0", "0.16.0", "0.15.0"}));
  const auto lines = testing::log_lines(settings_);
  // Seven checks give eight lines, because the 500 is logged twice: by the checker, with the
  // address, and by run_update_check, with the result.
  const std::vector<std::string> expected = {
      "güncelleme bulundu: v0.15.0 (app_only=false; 200, manifest okundu)",
      "güncelleme bulundu: v0.15.0 (app_only=false; 200, manifest okundu)",
      "güncelleme kontrolü: yeni sürüm yok (200, manifest okundu)",
      "güncelleme bulundu: v0.15.0 (app_only=false; 200, manifest okundu)",
      "güncelleme bulundu: v0.16.0 (app_only=false; 200, manifest okundu)",
      "güncelleme bulundu: v0.15.0 (app_only=false; 200, manifest okundu)",
      "güncelleme manifesti erişilemedi: HTTP 500 (" + settings_.manifest_url + ")",
      "güncelleme kontrolü: yeni sürüm yok (HTTP 500)",
  };
  EXPECT_EQ(lines, expected);

  // The leading blank makes the version malformed. The last line is the one run_update_check
  // writes for an error, after the checker's own line.
  serve({text_reply(200, manifest(" 0.17.0").dump())});
  run_update_check(EventProxy(sink), checker, settings_, notified);
  EXPECT_EQ(testing::log_lines(settings_).back(),
            "güncelleme kontrolü HATA: Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.");
}

// A wall clock that moves only when the sleeper says how long a sleep took.
struct FakeTime {
  system_clock::time_point now = system_clock::time_point{} + hours(24 * 365 * 50);
  std::vector<milliseconds> sleeps;
  std::vector<system_clock::duration> lasting; // how long each sleep takes on the wall clock; then as planned
  // The functions returned here point at this object, so it must stay in place for as long as the
  // timing is used.
  UpdateLoopTiming timing() {
    UpdateLoopTiming t;
    t.wall_clock = [this] { return now; };
    t.sleep = [this](milliseconds step) {
      // Taken before the sleep is recorded, so the first sleep uses lasting[0]. Once the list is
      // used up, the clock moves by just the time asked for.
      const std::size_t i = sleeps.size();
      sleeps.push_back(step);
      now += i < lasting.size() ? lasting[i] : duration_cast<system_clock::duration>(step);
    };
    return t;
  }
};

TEST_F(UpdateCheckTest, SleepDetection) {
  const milliseconds minute(60000);
  struct Case {
    const char *name;
    std::vector<system_clock::duration> lasting;
    std::size_t sleeps;
    std::string log;
  };
  // For a 60 s step the limit is 180 s on the wall clock: exactly 180 is accepted, while 180.5
  // ends the wait at once and is logged as 180, the fraction being cut. A wait that is not cut
  // short takes ten steps. A clock set back makes a step look negative, which is no sleep, and the
  // wait still takes its ten steps.
  const Case cases[] = {
      {"ordinary period", {}, 10, ""},
      {"181 s for a 60 s sleep",
       {seconds(181)},
       1,
       "uyku tespit edildi (181 sn sürdü, 60 sn bekleniyordu) → güncelleme hemen denetleniyor"},
      {"exactly 180 s is tolerated", {seconds(180)}, 10, ""},
      {"half a second beyond counts",
       {milliseconds(180500)},
       1,
       "uyku tespit edildi (180 sn sürdü, 60 sn bekleniyordu) → güncelleme hemen denetleniyor"},
      {"late in the middle",
       {seconds(60), seconds(60), hours(2)},
       3,
       "uyku tespit edildi (7200 sn sürdü, 60 sn bekleniyordu) → güncelleme hemen denetleniyor"},
      {"clock set back an hour", {-hours(1)}, 10, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    FakeTime time;
    time.lasting = c.lasting;
    wait_for_next_check(time.timing(), settings_);
    EXPECT_EQ(time.sleeps.size(), c.sleeps);
    for (milliseconds step : time.sleeps)
      EXPECT_EQ(step, minute);
    EXPECT_EQ(testing::log_lines(settings_),
              c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
  }

  FakeTime odd;
  UpdateLoopTiming timing = odd.timing();
  // 150 s is no multiple of a minute, so the last step is shortened: 60 + 60 + 30.
  timing.period = seconds(150);
  wait_for_next_check(timing, settings_);
  EXPECT_EQ(odd.sleeps, (std::vector<milliseconds>{minute, minute, seconds(30)}));
}

TEST_F(UpdateCheckTest, LoopChecksAtOnceThenAfterEachWait) {
  serve({text_reply(200, manifest("0.15.0").dump())});
  auto sink = std::make_shared<RecordingSink>();
  FakeTime time;
  UpdateLoopTiming timing = time.timing();
  // Counts checks, not waits, and lets the otherwise repeating loop return; no wait follows the
  // last check.
  timing.rounds = 3;
  AgentManifestChecker checker;
  update_check_loop(EventProxy(sink), checker, settings_, timing);
  EXPECT_EQ(server_.requests_for("/latest.json").size(), 3u);
  EXPECT_EQ(time.sleeps.size(), 20u) << "two waits of ten sleeps between three checks";
  // All three checks find the same offer, so the loop must keep the posted version from one round
  // to the next.
  EXPECT_EQ(sink->versions(), std::vector<std::string>{"0.15.0"});
}

} // namespace
} // namespace varno::agent
