/*
 * Runs download_verified against a release server inside the test process and checks the result,
 * the file on disk, the ranges asked for, the pauses and the progress reports. The fixture routes
 * /pkg to a scripted reply and builds a correctly signed request for the same package, so serve
 * has to come before request. Tests that set download_parts to 1 go straight to one stream; the
 * others start with a "bytes=0-0" probe, which leads to parallel parts or back to one stream. The
 * last test checks the decision about a resumed response as a plain table, without a server.
 */
#include "core/src/updater/download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/src/net/multipart.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

using namespace varno::core;
using namespace varno::core::testing;
using namespace std::chrono_literals;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// GoogleTest builds a new fixture for each test, so the server, folder, settings and recorded
// progress are not shared between tests.
class DownloadTest : public ::testing::Test {
protected:
  DownloadTest() : server(temp.path() / "server"), settings(server.settings(temp.path())) {
    // The parent folders are not created here, which lets a test prove that a refused download did
    // not create them either.
    target = temp.path() / "cache" / "varno-update" / "Varno_0.15.0_x64-setup.run";
  }

  // Serves `p` at /pkg with `script` deciding each answer (index counts the requests to /pkg).
  void serve(std::shared_ptr<const Package> p,
             std::function<Reply(const RecordedRequest &, int, std::shared_ptr<const Package>)> script = {}) {
    package = p;
    // The handler keeps its own reference to the package, so assigning the package member later
    // does not change what is served.
    server.route("/pkg", [p, script](const RecordedRequest &r, int index) {
      return script ? script(r, index, p) : package_reply(p, r);
    });
  }

  // Builds a request that passes verification: the signature covers "0.15.0:" plus the digest of
  // the current package. The package member must be set first, as it is dereferenced here. Tests
  // then spoil one field at a time.
  DownloadRequest request() {
    DownloadRequest r;
    r.url = server.url(package_host, "/pkg");
    r.expected_sha256 = package->sha256();
    r.signed_message = "0.15.0:" + package->sha256();
    r.signature = server.key().sign(r.signed_message);
    r.target = target;
    // Captures the fixture, so the request must not outlive it; each report is appended for later
    // comparison.
    r.progress = [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
    return r;
  }

  // A request without a Range header is listed as "-", which sets a fresh full request apart from
  // a probe, a part or a resume.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto &r : server.requests_for("/pkg"))
      out.push_back(r.has_range ? r.range : "-");
    return out;
  }

  // Members are built in this order, and the order matters: the server needs the temporary folder,
  // and the settings come from the server.
  TempFolder temp;
  FakeReleaseServer server;
  ClientSettings settings;
  std::filesystem::path target;
  std::shared_ptr<const Package> package;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

} // namespace

TEST_F(DownloadTest, PolicyRefusalsTouchNothing) {
  // Nothing is meant to be fetched; request needs a package for its digest and signature.
  serve(std::make_shared<const Package>(1000, 21));
  struct Case {
    const char *name;
    std::function<void(DownloadRequest &)> change;
    std::string error;
  };
  // Each case breaks one rule of an otherwise valid request, so the error text shows which rule
  // refused it. The capital scheme is refused as not HTTPS, and a user name makes even the
  // permitted host unacceptable.
  const std::vector<Case> cases = {
      {"no digest", [](DownloadRequest &r) { r.expected_sha256.clear(); },
       "İndirme reddedildi: SHA-256 sağlanmadı (doğrulanamaz indirme)."},
      {"plain http", [&](DownloadRequest &r) { r.url = "http://dl.varno.test/pkg"; },
       "İndirme reddedildi: bağlantı HTTPS değil."},
      {"capital scheme", [&](DownloadRequest &r) { r.url = "HTTPS://dl.varno.test/pkg"; },
       "İndirme reddedildi: bağlantı HTTPS değil."},
      {"foreign host", [&](DownloadRequest &r) { r.url = server.url(foreign_host, "/pkg"); },
       "İndirme reddedildi: host izinli değil."},
      {"user name", [&](DownloadRequest &r) { r.url = "https://x@dl.varno.test/pkg"; },
       "İndirme reddedildi: host izinli değil."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRequest r = request();
    c.change(r);
    const auto result = download_verified(r, settings);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // Not even the cache folder exists, so the refusal came before any work on disk.
  EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, SmallPackageInOneStreamThenReused) {
  serve(std::make_shared<const Package>(300000, 22));
  ::testing::internal::CaptureStderr();
  auto result = download_verified(request(), settings);
  const std::string notices = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, target);
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
  EXPECT_EQ(notices, "[net] parçalı indirme kullanılamadı, tek akışa düşülüyor: dosya parçalamak için küçük\n");
  // The probe finds the package too small to split at 300,000 bytes, and one plain request then
  // fetches it whole.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-0", "-"}));
  ASSERT_GE(progress.size(), 2u);
  // The first report comes before the size is known, hence a total of zero.
  EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{300000, 300000}));

  // The same complete file again: no request, progress (1, 1); a capital digest matches too.
  server.clear_requests();
  progress.clear();
  DownloadRequest again = request();
  again.expected_sha256 = upper(again.expected_sha256);
  result = download_verified(again, settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));

  // Right digest, wrong signature: deleted without a download.
  DownloadRequest forged = request();
  // A genuine signature by the right key, but over another version's message. The file's digest
  // still matches, so the signature check alone has to reject it.
  forged.signature = server.key().sign("0.15.1:" + package->sha256());
  result = download_verified(forged, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "İmza doğrulanamadı — indirme REDDEDİLDİ (sahte/kurcalanmış paket).");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, PartialFileWithoutSidecarStartsAgain) {
  serve(std::make_shared<const Package>(300000, 23));
  settings.download_parts = 1;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << "stale bytes of an earlier attempt";
  ASSERT_TRUE(download_verified(request(), settings).has_value());
  // Had the length of the old bytes been taken as progress, the request would carry a range that
  // starts there.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-"}));
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
}

TEST_F(DownloadTest, BrokenConnectionsResumeWithRanges) {
  settings.download_parts = 1;
  serve(std::make_shared<const Package>(3000000, 24), [](const RecordedRequest &r, int index, auto p) {
    Reply reply = package_reply(p, r);
    if (index < 2) {
      // The first reply breaks after 1,000,000 bytes and the second after 1,012,345, so the third
      // request has to start at 2,012,345.
      reply.send_limit = 1000000 + 12345 * static_cast<std::uint64_t>(index);
      reply.end = Reply::End::abrupt;
    }
    return reply;
  });
  const auto result = download_verified(request(), settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto seen = ranges();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "-");
  EXPECT_EQ(seen[1], "bytes=1000000-");
  EXPECT_EQ(seen[2], "bytes=2012345-");
  // One pause for each broken connection, and none after the reply that completes the file.
  EXPECT_EQ(server.pauses(), (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
}

TEST_F(DownloadTest, IgnoredRangesRestartFromZeroAfterFourRetries) {
  settings.download_parts = 1;
  serve(std::make_shared<const Package>(500000, 25), [](const RecordedRequest &r, int index, auto p) {
    // With false, the reply ignores the Range header and carries the whole package again.
    Reply reply = package_reply(p, r, false);
    if (index == 0) {
      reply.send_limit = 1000;
      reply.end = Reply::End::abrupt;
    }
    return reply;
  });
  const auto result = download_verified(request(), settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  // After the break at byte 1000, four full replies are turned down, each followed by a 1500 ms
  // pause. The fifth is accepted as a restart from zero: its own body is used, so no further
  // request without a range appears.
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"-", "bytes=1000-", "bytes=1000-", "bytes=1000-", "bytes=1000-", "bytes=1000-"}));
  EXPECT_EQ(server.pauses(), (std::vector<std::chrono::milliseconds>{2000ms, 1500ms, 1500ms, 1500ms, 1500ms}));
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
}

TEST_F(DownloadTest, BodyWithoutLengthEndsTheDownload) {
  settings.download_parts = 1;
  serve(std::make_shared<const Package>(200000, 26), [](const RecordedRequest &r, int, auto p) {
    Reply reply = package_reply(p, r);
    // Without a length the client cannot tell the total in advance; the end of the body completes
    // the download, and the last report still gives 200,000 of 200,000.
    remove_header(reply, "Content-Length");
    return reply;
  });
  ASSERT_TRUE(download_verified(request(), settings).has_value());
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{200000, 200000}));
}

TEST_F(DownloadTest, FailuresAndTheDiskTheyLeave) {
  settings.download_parts = 1;
  auto p = std::make_shared<const Package>(200000, 27);
  struct Case {
    const char *name;
    std::function<Reply(const RecordedRequest &, int)> script;
    // Left empty when the end of the message depends on the connection error; the check then
    // covers just the fixed beginning.
    std::string error;
    // Whether a partial file stays at the target after the failure.
    bool target_left;
    std::size_t requests;
  };
  // A refused fresh request and a wrong digest are final after one request. Dropped connections
  // and refused resumes use up all eight attempts, and the last case keeps its partial file
  // because bytes had already arrived.
  const std::vector<Case> cases = {
      {"fresh request refused", [](const RecordedRequest &, int) { return text_reply(404, "", "text/plain"); },
       "İndirme HTTP 404", false, 1},
      {"one byte changed",
       [p](const RecordedRequest &r, int) { return package_reply(std::make_shared<Package>(p->corrupted(777)), r); },
       "SHA-256 uyuşmadı — indirme reddedildi (bozuk/sahte indirme)", false, 1},
      {"connections keep failing",
       [](const RecordedRequest &, int) {
         Reply reply;
         reply.drop = true;
         return reply;
       },
       "", false, 8},
      {"resumed requests refused",
       [p](const RecordedRequest &r, int index) {
         // The first request delivers 5000 bytes; the seven resumes that follow get a 500, which
         // makes eight requests.
         if (index > 0)
           return text_reply(500, "", "text/plain");
         Reply reply = package_reply(p, r);
         reply.send_limit = 5000;
         reply.end = Reply::End::abrupt;
         return reply;
       },
       "İndirme 8 denemede tamamlanamadı (bağlantı koptu): beklenmeyen HTTP 500 (resume)", true, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    std::error_code ec;
    // Clears what an earlier case may have left, so that each case starts without a file; the
    // error code keeps a missing file from throwing.
    std::filesystem::remove(target, ec);
    server.route("/pkg", c.script);
    package = p;
    const auto result = download_verified(request(), settings);
    ASSERT_FALSE(result.has_value());
    if (!c.error.empty())
      EXPECT_EQ(result.error(), c.error);
    else
      EXPECT_TRUE(result.error().starts_with("İndirme 8 denemede tamamlanamadı (bağlantı koptu): ")) << result.error();
    EXPECT_EQ(std::filesystem::exists(target), c.target_left);
    EXPECT_FALSE(std::filesystem::exists(resume_sidecar_path(target)));
    EXPECT_EQ(server.requests_for("/pkg").size(), c.requests);
  }
}

TEST_F(DownloadTest, StalledBodyIsAReadErrorAndResumes) {
  settings.download_parts = 1;
  // Short, so that the stalled connection is given up after about a second.
  settings.download_timeout = 1000ms;
  serve(std::make_shared<const Package>(200000, 28), [](const RecordedRequest &r, int index, auto p) {
    Reply reply = package_reply(p, r);
    if (index == 0) {
      reply.send_limit = 70000;
      reply.end = Reply::End::stall;
    }
    return reply;
  });
  const auto result = download_verified(request(), settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The 70,000 bytes received before the stall were kept, and the second request continues right
  // after them.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=70000-"}));
  server.release_stalls();
}

TEST_F(DownloadTest, LargePackagesComeInPartsAndFallBackWhenTheyFail) {
  // Puts the threshold below the 400,000-byte package, so that it is fetched in parts.
  settings.multipart_threshold_bytes = 100000;
  serve(std::make_shared<const Package>(400000, 29));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(download_verified(request(), settings).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // One probe and four parts; the empty standard error above shows that there was no fall back to
  // one stream.
  EXPECT_EQ(ranges().size(), 5u);
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{400000, 400000}));

  // Parts that come together but do not verify: the sidecar goes, one stream fetches the package again.
  std::filesystem::remove(target);
  server.clear_requests();
  auto good = package;
  auto bad = std::make_shared<const Package>(package->corrupted(123));
  // Ranged requests get the damaged package and plain ones the good package, so success is
  // possible only through the fall back to one stream.
  server.route("/pkg", [good, bad](const RecordedRequest &r, int) {
    return r.has_range ? package_reply(bad, r) : package_reply(good, r);
  });
  ::testing::internal::CaptureStderr();
  const auto result = download_verified(request(), settings);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[net] parçalı indirme doğrulanamadı, tek akışa düşülüyor: SHA-256 uyuşmadı — indirme reddedildi "
            "(bozuk/sahte indirme)\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(ranges().back(), "-");
  EXPECT_EQ(read_file(target), good->bytes(0, good->size()));
}

TEST_F(DownloadTest, SixtyFourMebibytesIsTheDefaultThreshold) {
  // Exactly 67,108,864 bytes: the threshold itself already counts as large, while the package one
  // byte smaller below comes in one stream.
  serve(std::make_shared<const Package>(64ull << 20, 30));
  ASSERT_TRUE(download_verified(request(), settings).has_value());
  auto seen = ranges();
  // The parts are fetched in parallel and may arrive in any order. Sorting as text is enough here,
  // because these strings fall into the same order as their offsets.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554431",
                                            "bytes=33554432-50331647", "bytes=50331648-67108863"}));

  std::filesystem::remove(target);
  server.clear_requests();
  serve(std::make_shared<const Package>((64ull << 20) - 1, 31));
  ASSERT_TRUE(download_verified(request(), settings).has_value());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-0", "-"}));
}

TEST(ResumeClassification, Table) {
  struct Case {
    // Bytes already on disk; zero means a fresh request.
    std::uint64_t done;
    long status;
    // How many earlier replies ignored the range; the call below passes 4 as the limit.
    unsigned ignored;
    ResumeVerdict verdict;
  };
  // With nothing on disk, 200, 206 and 299 proceed whatever the ignored count, while 304 and 404
  // fail. With 5 bytes on disk, 206 continues; a 200 is turned down at a count of 3 and taken as a
  // restart at 4. Even 204, a success code, is unexpected then.
  const std::vector<Case> cases = {
      {0, 200, 0, ResumeVerdict::proceed},
      {0, 206, 9, ResumeVerdict::proceed},
      {0, 299, 0, ResumeVerdict::proceed},
      {0, 404, 0, ResumeVerdict::failed_fresh_request},
      {0, 304, 0, ResumeVerdict::failed_fresh_request},
      {5, 206, 0, ResumeVerdict::proceed},
      {5, 200, 3, ResumeVerdict::range_ignored},
      {5, 200, 4, ResumeVerdict::restart_from_zero},
      {5, 416, 0, ResumeVerdict::unexpected_status},
      {5, 204, 0, ResumeVerdict::unexpected_status},
  };
  for (const auto &c : cases)
    EXPECT_EQ(classify_resume_response(c.done, c.status, c.ignored, 4), c.verdict) << c.done << " " << c.status;
}
