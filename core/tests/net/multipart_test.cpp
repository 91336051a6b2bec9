/*
 * Tests downloading a package in parallel parts: the settings, the splitting into ranges, the
 * sidecar that remembers progress, and whole downloads against a local server. A download first
 * asks for byte 0 alone to learn the total size, then sends one range request for each unfinished
 * part. The tests judge it by the ranges the server recorded, the bytes in the target file and the
 * sidecar left beside it. The fixture sets the size threshold to 0 so that small packages are
 * split as well.
 */
#include "core/src/net/multipart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/src/updater/download.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

using namespace varno::core;
using namespace varno::core::testing;
using namespace std::chrono_literals;

namespace {

// Reduces the parts to plain start and end pairs, which compare directly with a literal list.
std::vector<std::pair<std::uint64_t, std::uint64_t>> bounds(const std::vector<DownloadPart> &parts) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto &p : parts)
    out.emplace_back(p.start, p.end);
  return out;
}

} // namespace

TEST(MultipartSettings, PartCountAndThresholdFromTheEnvironment) {
  EnvGuard parts("VARNO_INDIRME_PARCA"), threshold("VARNO_INDIRME_ESIK_MB");
  // Starts from new settings each time, because values already set are kept and would hide the
  // next case.
  const auto read = [] {
    ClientSettings settings;
    read_download_settings(settings);
    return settings;
  };
  // Readable numbers are held between 1 and 8, so "0" gives 1 and "20" gives 8. Text that is no
  // unsigned number, or one too large to read, gives the default of 4, as does an unset variable.
  const std::vector<std::pair<const char *, unsigned>> part_cases = {
      {nullptr, 4}, {"1", 1},   {"0", 1},  {"20", 8}, {"8", 8},
      {" +3 ", 3},  {"abc", 4}, {"-2", 4}, {"", 4},   {"99999999999999999999999", 4}};
  for (const auto &[value, expected] : part_cases) {
    if (value)
      ::setenv("VARNO_INDIRME_PARCA", value, 1);
    else
      ::unsetenv("VARNO_INDIRME_PARCA");
    EXPECT_EQ(part_count(read()), expected) << (value ? value : "(unset)");
  }
  // The value counts units of 2^20 bytes. 17592186044415 is 2^44-1, the largest that can be
  // multiplied without overflow; one more would wrap to 0 and split everything, so it is capped at
  // UINT64_MAX instead.
  const std::vector<std::pair<const char *, std::uint64_t>> threshold_cases = {
      {nullptr, 64ull << 20},
      {"0", 0},
      {"1", 1ull << 20},
      {"abc", 64ull << 20},
      {"17592186044415", (17592186044415ull) << 20},
      {"17592186044416", UINT64_MAX}};
  for (const auto &[value, expected] : threshold_cases) {
    if (value)
      ::setenv("VARNO_INDIRME_ESIK_MB", value, 1);
    else
      ::unsetenv("VARNO_INDIRME_ESIK_MB");
    EXPECT_EQ(multipart_threshold(read()), expected) << (value ? value : "(unset)");
  }
  // What the caller set is kept.
  ::setenv("VARNO_INDIRME_PARCA", "2", 1);
  // Both variables are still set at this point, to 2 and 17592186044416, so 6 and 5 can only
  // survive if the environment gives way.
  ClientSettings chosen;
  chosen.download_parts = 6;
  chosen.multipart_threshold_bytes = 5;
  read_download_settings(chosen);
  EXPECT_EQ(chosen.download_parts, 6u);
  EXPECT_EQ(chosen.multipart_threshold_bytes, 5u);
}

TEST(MultipartSplit, RangesAndEmptyParts) {
  using Bounds = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // 10 / 4 gives 2 bytes for each part, and the last one also takes the remainder: 6 to 9 is four
  // bytes.
  EXPECT_EQ(bounds(split_ranges(10, 4)), (Bounds{{0, 1}, {2, 3}, {4, 5}, {6, 9}}));
  // 3 / 4 is 0, so the first three parts are empty and the last one holds the whole file. Empty
  // parts stay in the list, which keeps the part count equal to the one in the sidecar.
  const auto tiny = split_ranges(3, 4);
  ASSERT_EQ(tiny.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(tiny[i].length(), 0u);
  EXPECT_EQ(tiny[3].start, 0u);
  EXPECT_EQ(tiny[3].end, 2u);
  const auto big = split_ranges(64ull << 20, 4);
  for (const auto &part : big)
    EXPECT_EQ(part.length(), 16ull << 20);
}

TEST(MultipartSidecar, OnlyAMatchingSidecarIsUsed) {
  TempFolder temp;
  const auto sidecar = temp.path() / "Varno_1.2.3_x64-setup.parca";
  // Only the last extension is replaced; the dots inside the version number stay.
  EXPECT_EQ(resume_sidecar_path(temp.path() / "Varno_1.2.3_x64-setup.run"), sidecar);
  EXPECT_EQ(resume_sidecar_path(temp.path() / "setup.exe"), temp.path() / "setup.parca");
  save_resume_sidecar(sidecar, 100, {1, 2, 3, 4});
  // The first line holds the format version, the total size and the number of parts; then comes
  // one line for each part with the bytes written so far.
  EXPECT_EQ(read_file(sidecar), "v1 100 4\n1\n2\n3\n4\n");
  EXPECT_EQ(load_resume_sidecar(sidecar, 100, 4), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(load_resume_sidecar(temp.path() / "missing.parca", 100, 4), std::nullopt);

  using Counts = std::optional<std::vector<std::uint64_t>>;
  // A sidecar counts only if the format version, total and part count all match and exactly one
  // number for each part is found. Otherwise nothing is returned, never a partial list. Lines that
  // are no number, an extra word in the first line, CRLF and a missing final newline are
  // tolerated.
  const std::vector<std::tuple<const char *, std::string, Counts>> cases = {
      {"other total", "v1 101 4\n1\n2\n3\n4\n", std::nullopt},
      {"other part count", "v1 100 3\n1\n2\n3\n", std::nullopt},
      {"one count missing", "v1 100 4\n1\n2\n3\n", std::nullopt},
      {"other version", "v2 100 4\n1\n2\n3\n4\n", std::nullopt},
      {"line that is no number skipped", "v1 100 4\n1\nx\n2\n3\n4\n", Counts{{1, 2, 3, 4}}},
      {"CRLF and blanks", "v1 100 4 extra\r\n 1 \r\n2\r\n3\r\n4", Counts{{1, 2, 3, 4}}},
      {"one count too many", "v1 100 4\n1\n2\n3\n4\n5\n", std::nullopt},
  };
  for (const auto &[name, text, expected] : cases) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the next line loads it.
    std::ofstream(sidecar, std::ios::binary) << text;
    EXPECT_EQ(load_resume_sidecar(sidecar, 100, 4), expected) << name;
  }
}

namespace {

class MultipartTest : public ::testing::Test {
protected:
  MultipartTest() : server(temp.path() / "server"), settings(server.settings(temp.path())) {
    // With 0 no package is too small to split, so tests can use a few bytes.
    settings.multipart_threshold_bytes = 0;
    settings.download_parts = 4;
    target = temp.path() / "cache" / "Varno_0.15.0_x64-setup.run";
    // The cache folder has to exist because some tests write the target themselves before any
    // download runs.
    std::filesystem::create_directories(target.parent_path());
  }

  // The route reads the package member at request time, so serving another package later replaces
  // the old one.
  void serve(std::shared_ptr<const Package> p) {
    package = std::move(p);
    server.route("/pkg", [this](const RecordedRequest &r, int) { return package_reply(package, r); });
  }

  // Runs one download with the current settings and an empty progress callback. Tests change the
  // settings, the route or the files on disk first and then call this.
  std::expected<std::uint64_t, std::string> attempt() {
    auto client = download_client(settings);
    const auto url = *Url::parse(server.url(package_host, "/pkg"));
    return try_multipart_download(*client, url, target, {}, settings);
  }

  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto &r : server.requests_for("/pkg"))
      out.push_back(r.range);
    // Parts are fetched side by side and reach the server in any order, so the ranges are sorted
    // as text to give a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempFolder temp;
  FakeReleaseServer server;
  ClientSettings settings;
  std::filesystem::path target;
  std::shared_ptr<const Package> package;
};

} // namespace

TEST_F(MultipartTest, PartsComeTogetherAndProgressStaysOnTheCallingThread) {
  // The size is not divisible by 4: 1000003 / 4 gives 250000, and the last part takes the 3 bytes
  // left over, 750000 to 1000002.
  serve(std::make_shared<const Package>(1000003, 11));
  const auto caller = std::this_thread::get_id();
  bool other_thread = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto client = download_client(settings);
  const auto url = *Url::parse(server.url(package_host, "/pkg"));
  const auto result = try_multipart_download(
      *client, url, target,
      [&](std::uint64_t done, std::uint64_t total) {
        // Once true the flag stays true, so a single call from another thread is enough to fail
        // the test.
        other_thread = other_thread || std::this_thread::get_id() != caller;
        calls.emplace_back(done, total);
      },
      settings);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, package->size());
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
  // The sidecar is only there to resume a download, so it is gone once the file is complete.
  EXPECT_FALSE(std::filesystem::exists(resume_sidecar_path(target)));
  EXPECT_FALSE(other_thread);
  ASSERT_FALSE(calls.empty());
  // The first call reports 0 of the total, so a caller knows the size before any part has arrived.
  EXPECT_EQ(calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, package->size()}));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=0-249999", "bytes=250000-499999",
                                                "bytes=500000-749999", "bytes=750000-1000002"}));
  for (const auto &r : server.requests_for("/pkg"))
    EXPECT_EQ(r.user_agent, "varno-updater");
}

TEST_F(MultipartTest, EmptyPartsSendNoRequest) {
  serve(std::make_shared<const Package>(3, 12));
  ASSERT_TRUE(attempt().has_value());
  // The first three of the four parts are empty. A range for an empty part cannot be written, as
  // its end would lie before its start, so only the probe and the last part show up.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=0-2"}));
  EXPECT_EQ(read_file(target), package->bytes(0, 3));
}

TEST_F(MultipartTest, ReasonsWhyPartsCannotBeUsed) {
  auto p = std::make_shared<const Package>(5000, 13);
  // Each case answers the probe in its own way and names the exact reason expected back.
  struct Case {
    const char *name;
    std::function<Reply(const RecordedRequest &)> probe;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"range ignored", [&](const RecordedRequest &r) { return package_reply(p, r, false); },
       "sunucu Range desteklemiyor"},
      {"total unknown",
       [&](const RecordedRequest &r) {
         Reply reply = package_reply(p, r);
         // HTTP allows "*" for a total that the server does not know, but without a total there is
         // nothing to split.
         set_header(reply, "Content-Range", "bytes 0-0/*");
         return reply;
       },
       "Content-Range okunamadı"},
      {"no Content-Range",
       [&](const RecordedRequest &r) {
         Reply reply = package_reply(p, r);
         remove_header(reply, "Content-Range");
         return reply;
       },
       "Content-Range okunamadı"},
      {"total beyond 64 bits",
       [&](const RecordedRequest &r) {
         Reply reply = package_reply(p, r);
         set_header(reply, "Content-Range", "bytes 0-0/99999999999999999999999");
         return reply;
       },
       "Content-Range okunamadı"},
      {"forbidden", [](const RecordedRequest &) { return text_reply(403, "", "text/plain"); }, "ön kontrol HTTP 403"},
      {"total beyond 2^63-1",
       [&](const RecordedRequest &r) {
         Reply reply = package_reply(p, r);
         // 2^63 can be read as an unsigned number, unlike the 23 digits further up, but it is
         // larger than a signed file size can be. It therefore fails one step later, when the
         // target is given its size.
         set_header(reply, "Content-Range", "bytes 0-0/9223372036854775808");
         return reply;
       },
       "dosya boyutu ayarlanamadı: File too large"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    server.route("/pkg", [&](const RecordedRequest &r, int) { return c.probe(r); });
    const auto result = attempt();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.reason);
    EXPECT_EQ(server.requests_for("/pkg").size(), 1u); // the probe only
  }

  // A total beyond the disk fails before a byte is fetched.
  server.clear_requests();
  server.route("/pkg", [&](const RecordedRequest &r, int) {
    Reply reply = package_reply(p, r);
    // 10^18 bytes is a valid signed file size, so here the file system has to refuse. Its message
    // can differ between systems, and only the start of the text is compared.
    set_header(reply, "Content-Range", "bytes 0-0/1000000000000000000");
    return reply;
  });
  const auto huge = attempt();
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("dosya boyutu ayarlanamadı: ")) << huge.error();
  EXPECT_EQ(server.requests_for("/pkg").size(), 1u);

  settings.download_parts = 1;
  // The route still announces the huge total, so this reason also shows that the part count is
  // looked at before the target is given its size.
  EXPECT_EQ(attempt().error(), "parçalı indirme kapalı");
  settings.download_parts = 4;
  // One byte more than the package has, so this is the largest size that is still too small.
  settings.multipart_threshold_bytes = 5001;
  serve(p);
  EXPECT_EQ(attempt().error(), "dosya parçalamak için küçük");
}

TEST_F(MultipartTest, OnePartThatKeepsFailingStopsTheOthers) {
  auto p = std::make_shared<const Package>(400000, 14);
  server.route("/pkg", [p](const RecordedRequest &r, int) {
    // 400000 bytes in four parts make 100000 each, so this is the third part. It gets HTTP 500 on
    // every try.
    if (r.range.starts_with("bytes=200000-"))
      return text_reply(500, "", "text/plain");
    Reply reply = package_reply(p, r);
    if (r.range != "bytes=0-0") {
      // The healthy parts are still running when the broken one gives up, however slow the machine.
      reply.send_limit = 1000;
      reply.end = Reply::End::stall;
    }
    return reply;
  });
  settings.download_timeout = 1500ms;
  const auto result = attempt();
  ASSERT_FALSE(result.has_value());
  // The reasons stand in the order of the parts and not of the failures. The third one carries the
  // real cause with its range and number of tries; the other three only say that another part
  // failed.
  EXPECT_EQ(result.error(), "parçalı indirme başarısız: başka parça başarısız oldu · başka parça başarısız oldu · "
                            "parça 200000-299999 5 denemede inmedi: parça isteğine HTTP 500 (206 bekleniyordu) · "
                            "başka parça başarısız oldu");
  // One probe, one request for each of the three healthy parts, and five tries of the broken one.
  EXPECT_EQ(server.requests_for("/pkg").size(), 1u + 3 + 5);
  const auto pauses = server.pauses();
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1500ms), 5);
  // The sidecar keeps what was written, for the next attempt.
  const auto counts = load_resume_sidecar(resume_sidecar_path(target), 400000, 4);
  ASSERT_TRUE(counts.has_value());
  // The broken part never received a byte of the package, so the next attempt has to start it from
  // its beginning.
  EXPECT_EQ((*counts)[2], 0u);
}

TEST_F(MultipartTest, SurplusBytesAndShortBodiesStayInsideTheirPart) {
  auto p = std::make_shared<const Package>(400000, 15);
  // Shared and atomic because requests for several parts can be answered at the same time.
  auto cuts = std::make_shared<std::atomic<int>>(0);
  server.route("/pkg", [p, cuts](const RecordedRequest &r, int) {
    Reply reply = package_reply(p, r);
    if (r.range == "bytes=0-0")
      return reply;
    if (r.range.starts_with("bytes=100000-")) {
      // A part answered with the rest of the whole file: the surplus is cut off.
      reply.length = p->size() - reply.offset;
      set_header(reply, "Content-Length", std::to_string(reply.length));
    }
    // The prefix matches the fourth part at 300000 and also its retries at 301000 and 302000. The
    // counter cuts the first two answers after 1000 bytes and lets the third run to its end.
    if (r.range.starts_with("bytes=30") && (*cuts)++ < 2) {
      reply.send_limit = 1000;
      reply.end = Reply::End::abrupt;
    }
    return reply;
  });
  const auto result = attempt();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(target), p->bytes(0, p->size()));
  // Each retry goes on after the bytes already written instead of starting the part again, so the
  // start moves from 300000 to 301000 and 302000. The surplus in the second part causes no further
  // request.
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"bytes=0-0", "bytes=0-99999", "bytes=100000-199999", "bytes=200000-299999",
                                      "bytes=300000-399999", "bytes=301000-399999", "bytes=302000-399999"}));
  const auto pauses = server.pauses();
  // One pause for each of the two cut answers.
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1000ms), 2);
}

TEST_F(MultipartTest, ResumesEachPartFromTheSidecar) {
  auto p = std::make_shared<const Package>(400000, 16);
  serve(p);
  // An earlier run wrote 1000, 0, 100000 (all of its part) and 5 bytes.
  {
    // The target has its full size from the start, with zeros where nothing was written, so the
    // sidecar alone tells which bytes are real.
    std::string content(400000, '\0');
    const std::string first = p->bytes(0, 1000), third = p->bytes(200000, 100000), fourth = p->bytes(300000, 5);
    std::copy(first.begin(), first.end(), content.begin());
    std::copy(third.begin(), third.end(), content.begin() + 200000);
    std::copy(fourth.begin(), fourth.end(), content.begin() + 300000);
    std::ofstream(target, std::ios::binary) << content;
  }
  save_resume_sidecar(resume_sidecar_path(target), 400000, {1000, 0, 100000, 5});
  ASSERT_TRUE(attempt().has_value());
  EXPECT_EQ(read_file(target), p->bytes(0, p->size()));
  // The first part continues at 1000 and the second starts at its beginning. The third is complete
  // and sends no request, and the fourth continues at 300000 + 5.
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"bytes=0-0", "bytes=1000-99999", "bytes=100000-199999", "bytes=300005-399999"}));
  EXPECT_FALSE(std::filesystem::exists(resume_sidecar_path(target)));

  // A sidecar for another total is ignored: the target starts again from zero.
  server.clear_requests();
  // The filler differs from the package, so any part wrongly taken as done would show when the
  // file is compared.
  std::ofstream(target, std::ios::binary) << std::string(400000, 'x');
  save_resume_sidecar(resume_sidecar_path(target), 399999, {1000, 0, 100000, 5});
  ASSERT_TRUE(attempt().has_value());
  EXPECT_EQ(read_file(target), p->bytes(0, p->size()));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=0-99999", "bytes=100000-199999",
                                                "bytes=200000-299999", "bytes=300000-399999"}));

  // Counts beyond their part never claim bytes that were not written.
  server.clear_requests();
  // The target still holds the whole package from the attempt above; only the sidecar is new.
  save_resume_sidecar(resume_sidecar_path(target), 400000, {999999, 0, 0, 0});
  ASSERT_TRUE(attempt().has_value());
  // The first part is 100000 bytes long, so a count of 999999 is taken as a full part and needs no
  // request. The probe and the other three parts make four.
  EXPECT_EQ(ranges().size(), 4u);
}
