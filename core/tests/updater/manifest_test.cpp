/*
 * Runs a ManifestChecker against a fake release server and checks which manifests it offers,
 * ignores or refuses. A test builds a manifest, signs it with the server's key, publishes it
 * through serve() and calls check(). The result has two layers: an error for a refused or
 * unreadable manifest, an empty optional for no update, and otherwise an UpdateInfo. The checker
 * remembers an ETag and its last offer between calls, so the order of checks within a test
 * matters.
 */
#include "core/src/updater/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

using namespace varno::core;
using namespace varno::core::testing;
using nlohmann::json;

namespace {

class ManifestTest : public ::testing::Test {
protected:
  ManifestTest() : server(temp.path() / "server"), settings(server.settings(temp.path())) {
    // The handler answers with whatever serve() stored last, so a test changes the answer without
    // a new route. The mutex covers the reply because the handler and the test both use it.
    server.route("/latest.json", [this](const RecordedRequest &, int) {
      std::lock_guard lock(mutex);
      return reply;
    });
  }

  // A SHA-256 digest takes 64 hexadecimal characters; repeating one letter gives a well-formed
  // digest that belongs to no real package.
  std::string sha(char c = 'a') const { return std::string(64, c); }
  // The signature covers the bare version, a colon and the lower-case digest, while the fields
  // keep the spelling they were given. For "v0.14.7" and 64 capital A's the signed text is
  // "0.14.7:" followed by 64 small a's.
  json signed_manifest(const std::string &version, const std::string &digest) const {
    std::string bare = version;
    while (!bare.empty() && bare.front() == 'v')
      bare.erase(0, 1);
    return {{"version", version},
            {"notes", "Yeni <b>sürüm</b>"},
            {"url", server.url(package_host, "/pkg")},
            {"sha256", digest},
            {"sig", server.key().sign(bare + ":" + ascii_lower_copy(digest))}};
  }
  // Only A to Z change, whatever the locale, so other bytes pass through as they are.
  static std::string ascii_lower_copy(std::string text) {
    for (char &c : text)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return text;
  }
  void serve(const json &manifest, std::optional<std::string> etag = std::nullopt) {
    Reply r = text_reply(200, manifest.dump());
    if (etag)
      r.headers.emplace_back("ETag", *etag);
    std::lock_guard lock(mutex);
    reply = r;
  }
  // Takes a ready reply, for statuses and bodies that signed_manifest cannot produce.
  void serve(Reply r) {
    std::lock_guard lock(mutex);
    reply = std::move(r);
  }
  // Reads the whole log of the test so far; a file that does not exist yet gives an empty string.
  std::string log() const {
    std::ifstream in(settings.data_folder / "agent.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are initialised in the order of declaration, so temp has to stay before server, and
  // both before settings, which is built from them.
  TempFolder temp;
  FakeReleaseServer server;
  ClientSettings settings;
  ManifestChecker checker;
  std::mutex mutex;
  Reply reply;
};

} // namespace

TEST_F(ManifestTest, OffersNewerSignedFullPackage) {
  serve(signed_manifest("v0.14.7", sha()));
  const auto result = checker.check(settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  const UpdateInfo &info = **result;
  // The leading "v" of the manifest's version is gone from the offer.
  EXPECT_EQ(info.version, "0.14.7");
  EXPECT_EQ(info.notes, "Yeni <b>sürüm</b>");
  EXPECT_EQ(info.url, server.url(package_host, "/pkg"));
  EXPECT_EQ(info.sha256, sha());
  EXPECT_FALSE(info.app_only);
  const auto requests = server.requests_for("/latest.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "varno-updater");
  EXPECT_EQ(requests[0].cache_control, "no-cache");
  // Nothing is remembered before the first check, so the request cannot be conditional.
  EXPECT_FALSE(requests[0].has_if_none_match);
}

TEST_F(ManifestTest, VersionsAndFormats) {
  struct Case {
    std::string version;
    std::string digest;
    enum { offer, none, format_error } expected;
  };
  // The first three rows need a comparison by number: as text, "0.9.99" would come after "0.14.6"
  // and "0.14.10" before it. The last two digests fail for different reasons: one has 63
  // characters, the other has 64 but ends in "g", which is no hexadecimal digit.
  const std::vector<Case> cases = {
      {"0.14.6", sha(), Case::none},
      {"0.9.99", sha(), Case::none},
      {"0.14.10", sha(), Case::offer},
      {"vv0.15.0", sha(), Case::offer},
      {"0.15.0", sha('A'), Case::offer}, // capitals accepted; signed over the lower-case digest
      {"1.0", sha(), Case::format_error},
      {"1.2.3-beta", sha(), Case::format_error},
      {"1.2.3", sha().substr(1), Case::format_error},
      {"1.2.3", sha().substr(1) + "g", Case::format_error},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version + " " + c.digest);
    // The signature is right in every row, so a format error can only come from the version or the
    // digest.
    serve(signed_manifest(c.version, c.digest));
    const auto result = checker.check(settings);
    switch (c.expected) {
    case Case::offer:
      ASSERT_TRUE(result.has_value()) << result.error();
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->sha256, ascii_lower_copy(c.digest));
      break;
    case Case::none:
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_FALSE(result->has_value());
      break;
    case Case::format_error:
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.");
      // The message for the user stays general, while the log names the version exactly as the
      // manifest gave it.
      EXPECT_NE(log().find("güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha (" + c.version + ")"),
                std::string::npos);
      break;
    }
  }
}

TEST_F(ManifestTest, SignatureMustCoverVersionAndDigest) {
  json manifest = signed_manifest("0.15.0", sha());
  // The right key signs here, but for 0.15.1, so the signature is genuine and still does not cover
  // this manifest.
  manifest["sig"] = server.key().sign("0.15.1:" + sha());
  serve(manifest);
  const auto result = checker.check(settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Güncelleme bilgisinin imzası geçersiz — güncelleme yapılmadı.");
  EXPECT_NE(log().find("güncelleme manifesti REDDEDİLDİ: imza geçersiz (v0.15.0)"), std::string::npos);
  // Signed with the capital digest instead of the lower-case one.
  manifest = signed_manifest("0.15.0", sha('B'));
  manifest["sig"] = server.key().sign("0.15.0:" + sha('B'));
  serve(manifest);
  EXPECT_FALSE(checker.check(settings).has_value());
}

TEST_F(ManifestTest, ApplicationOnlyPackageWhenTheRuntimeMatchesExactly) {
  const std::filesystem::path program = temp.path() / "install" / "Varno";
  std::filesystem::create_directories(program.parent_path() / "runtime");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check. Its newline must not count: "2.0.0\n" on disk matches "2.0.0" in the manifest.
  std::ofstream(program.parent_path() / "runtime/VERSION.txt") << "2.0.0\n";
  settings.executable_path = program;
  json manifest = signed_manifest("0.15.0", sha());
  manifest["app_url"] = server.url(package_host, "/app");
  manifest["app_sha256"] = sha('c');
  // The smaller package has its own signature, over the same version and its own digest.
  manifest["app_sig"] = server.key().sign("0.15.0:" + sha('c'));
  manifest["runtime_version"] = "2.0.0";
  serve(manifest);
  auto result = checker.check(settings);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_TRUE((*result)->app_only);
  EXPECT_EQ((*result)->url, server.url(package_host, "/app"));
  EXPECT_EQ((*result)->sha256, sha('c'));

  manifest["runtime_version"] = "2.0.0 "; // not trimmed on the manifest's side
  serve(manifest);
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_FALSE((*result)->app_only);

  manifest["runtime_version"] = "2.0.0";
  // With no address for the smaller package the offer falls back to the full one, even though the
  // runtime matches again.
  manifest["app_url"] = "";
  serve(manifest);
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_FALSE((*result)->app_only);

  // Now neither package has an address, which means no update and not an error.
  manifest.erase("url");
  serve(manifest);
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST_F(ManifestTest, EtagAndNotModified) {
  // A 304 before any offer gives no update.
  serve(text_reply(304, ""));
  auto result = checker.check(settings);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());

  serve(signed_manifest("0.15.0", sha()), "\"v1\"");
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value() && result->has_value());
  // A copy is needed because result is overwritten by the next check.
  const UpdateInfo offer = **result;

  serve(text_reply(304, ""));
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value() && result->has_value());
  // The 304 has no body, so the offer must come from what the checker remembered.
  EXPECT_EQ(**result, offer);

  // An answer without an ETag keeps the earlier one; a refused manifest still updates it.
  serve(signed_manifest("0.15.0", sha()));
  ASSERT_TRUE(checker.check(settings).has_value());
  json bad = signed_manifest("0.15.1", sha());
  bad["sig"] = "";
  serve(bad, "\"v2\"");
  EXPECT_FALSE(checker.check(settings).has_value());
  serve(text_reply(304, ""));
  result = checker.check(settings);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value()); // the refusal cleared the last offer

  // An ETag with bytes outside printable ASCII is not remembered.
  serve(signed_manifest("0.15.0", sha()), "\"caf\xc3\xa9\"");
  ASSERT_TRUE(checker.check(settings).has_value());
  serve(text_reply(304, ""));
  ASSERT_TRUE(checker.check(settings).has_value());

  // Request 0 met the first 304, 1 the offer tagged v1, 2 the 304 that repeated it, 3 the untagged
  // offer, 4 the refused manifest, 5 the 304 after it, 6 the tag with other bytes and 7 the last
  // 304. A tag shows up one request after the answer that brought it: v1 from request 2 on, v2
  // from request 5 on.
  const auto requests = server.requests_for("/latest.json");
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[0].cache_control, "no-cache");
  EXPECT_FALSE(requests[1].has_if_none_match);
  EXPECT_EQ(requests[2].if_none_match, "\"v1\"");
  // A conditional request no longer carries "no-cache".
  EXPECT_EQ(requests[2].cache_control, "");
  EXPECT_EQ(requests[3].if_none_match, "\"v1\"");
  EXPECT_EQ(requests[4].if_none_match, "\"v1\"");
  EXPECT_EQ(requests[5].if_none_match, "\"v2\"");
  EXPECT_EQ(requests[6].if_none_match, "\"v2\"");
  EXPECT_EQ(requests[7].if_none_match, "\"v2\"");
}

TEST_F(ManifestTest, UnreachableAndUnreadableManifests) {
  // A server that answers with an error status counts as no update; only the log tells the reason.
  for (int status : {404, 500}) {
    serve(text_reply(status, "hata", "text/plain"));
    const auto result = checker.check(settings);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_NE(log().find(fmt::format("güncelleme manifesti erişilemedi: HTTP {} ({})", status, settings.manifest_url)),
              std::string::npos);
  }
  // Unlike an error status, these bodies make check() fail. The nested arrays are well-formed and
  // fail by depth alone, and the last body is 1,048,576 letters plus 13 characters of JSON around
  // them, just over the limit.
  const std::vector<std::pair<const char *, std::string>> unreadable = {
      {"cut JSON", "{\"version\": \"0.15.0\", \"url\": "},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
      {"invalid UTF-8", "{\"version\": \"0.15.0\", \"notes\": \"\xff\"}"},
      {"over 1 MiB", "{\"notes\": \"" + std::string(1024 * 1024, 'x') + "\"}"},
  };
  for (const auto &[name, body] : unreadable) {
    SCOPED_TRACE(name);
    serve(text_reply(200, body));
    EXPECT_FALSE(checker.check(settings).has_value());
  }
  // A JSON value that is not an object reads as an empty manifest: nothing newer.
  serve(text_reply(200, "[1,2]"));
  const auto array = checker.check(settings);
  ASSERT_TRUE(array.has_value());
  EXPECT_FALSE(array->has_value());
}

TEST_F(ManifestTest, RedirectsAndTransportFailures) {
  server.route("/moved.json", [this](const RecordedRequest &, int) {
    std::lock_guard lock(mutex);
    return reply;
  });
  serve(signed_manifest("0.15.0", sha()));
  const std::string moved = server.url(update_host, "/moved.json");
  // The address is captured by value because the server keeps the handler beyond this scope.
  server.route("/latest.json", [moved](const RecordedRequest &, int) { return redirect_reply(moved); });
  const auto followed = checker.check(settings);
  ASSERT_TRUE(followed.has_value() && followed->has_value());

  // Host and path are the same as before and only the scheme differs, so plain HTTP is the reason
  // for the refusal.
  const std::string plain = "http://" + std::string(update_host) + "/moved.json";
  server.route("/latest.json", [plain](const RecordedRequest &, int) { return redirect_reply(plain); });
  const auto refused = checker.check(settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "izin verilmeyen adrese yönlendirme reddedildi: " + plain);

  // Shortened so that the stalled answer below ends the check after about a second.
  settings.manifest_timeout = std::chrono::milliseconds(1000);
  server.route("/latest.json", [](const RecordedRequest &, int) {
    Reply r = text_reply(200, "{\"version\": \"0.15.0\"}");
    // Five bytes are not a whole body, so the check can end only by its time limit, which the
    // error has to name.
    r.send_limit = 5;
    r.end = Reply::End::stall;
    return r;
  });
  const auto stalled = checker.check(settings);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_NE(stalled.error().find("zaman aşımı"), std::string::npos);
}
