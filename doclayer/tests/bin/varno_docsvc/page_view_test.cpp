/*
 * Checks how a page preview gets its address and how that address stops working once the picture
 * changes. file_version_tag hashes a file's path, size and modification time; page_view_json puts
 * that tag into the img link of a page record; read_page_image hands out the bytes only while the
 * given tag still fits the file. The image test goes through job state shared by the whole
 * process, so it fills the page lists under the lock, lets go of the lock before reading and
 * empties the lists at the end.
 */
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "doclayer/src/service/job_state.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call looks at its size or time.
void write(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Sets access and modification time alike. A failed ASSERT leaves only this helper; the test is
// marked as failed but runs on.
void set_mtime(const fs::path &path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The tag written out byte by byte: path, size in 8 little-endian bytes, time in 16.
std::string expected_tag(const std::string &path, std::uint64_t size, unsigned __int128 nanoseconds) {
  std::string bytes = path;
  for (int i = 0; i < 8; ++i) {
    bytes += static_cast<char>((size >> (8 * i)) & 0xff);
  }
  for (int i = 0; i < 16; ++i) {
    bytes += static_cast<char>(static_cast<unsigned char>(nanoseconds >> (8 * i)));
  }
  std::uint64_t hash = 14695981039346656037ull;
  // Read as unsigned char, since a negative char would be sign-extended and change the upper bits
  // of the hash too. The multiplication wraps modulo 2^64.
  for (unsigned char c : bytes) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

TEST(FileVersionTag, HashesPathSizeAndModificationTime) {
  ScratchDir dir;
  const auto file = dir.path / "p_0001.jpg";
  write(file, "jpeg bytes");
  set_mtime(file, 1'700'000'000, 123'456'789);
  const auto tag = file_version_tag(file.string());
  ASSERT_TRUE(tag);
  // "jpeg bytes" is 10 bytes long, and the time is a single count of nanoseconds: 1700000000 s and
  // 123456789 ns make 1700000000123456789.
  EXPECT_EQ(*tag, expected_tag(file.string(), 10,
                               static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789));
  EXPECT_EQ(file_version_tag(file.string()), tag) << "an untouched file keeps its tag";

  // Same bytes at another path: another tag. Same path, new time: another tag.
  const auto twin = dir.path / "p_0002.jpg";
  write(twin, "jpeg bytes");
  set_mtime(twin, 1'700'000'000, 123'456'789);
  EXPECT_NE(file_version_tag(twin.string()), tag);
  set_mtime(file, 1'700'000'001, 123'456'789);
  EXPECT_NE(file_version_tag(file.string()), tag);

  // A time before 1970 counts as 0.
  set_mtime(file, -5, 0);
  EXPECT_EQ(file_version_tag(file.string()), expected_tag(file.string(), 10, 0));
}

TEST(FileVersionTag, OnlyRegularFilesGetOne) {
  ScratchDir dir;
  write(dir.path / "real.jpg", "x");
  fs::create_symlink(dir.path / "real.jpg", dir.path / "link.jpg");
  ASSERT_EQ(::mkfifo((dir.path / "fifo.jpg").c_str(), 0600), 0);
  // The link leads to a regular file, so a check that followed links would give it a tag. Opening
  // the fifo for reading would block, as nothing writes to it.
  for (const std::string &path : {std::string(), (dir.path / "missing.jpg").string(), dir.path.string(),
                                  (dir.path / "link.jpg").string(), (dir.path / "fifo.jpg").string()}) {
    EXPECT_FALSE(file_version_tag(path)) << path;
  }
}

TEST(PageView, DropsTheWorkingPathsAndAddsTheImageAddress) {
  ScratchDir dir;
  const auto preview = dir.path / "prev_1.jpg";
  write(preview, "jpeg");
  const json record = {{"doc", "a.pdf"},
                       {"page", 2},
                       {"key", "a.pdf"},
                       {"needs_review", true},
                       {"blocks_edited", false},
                       {"raw_path", "r"},
                       {"work_path", "w"},
                       {"prev_path", preview.string()},
                       {"digital_blocks", json::array()},
                       {"auto_zones", json::array()},
                       {"att_label", "ek"},
                       {"zones", json::array({{{"type", "text"}}})}};
  const auto view = page_view_json(doclayer::parse_page_record(record), 3, "drafts");
  // The port and the t value inside img are not fixed, so img is taken out of the exact comparison
  // and matched by a pattern below.
  json without_img = view;
  without_img.erase("img");
  EXPECT_EQ(without_img, json({{"doc", "a.pdf"},
                               {"page", 2},
                               {"key", "a.pdf"},
                               {"needs_review", true},
                               {"blocks_edited", false},
                               {"zones", json::array({{{"type", "text"}}})}}));
  const std::string img = view["img"];
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      img, match, std::regex(R"(http://127\.0\.0\.1:[0-9]+/page_img\?src=drafts&i=3&v=([0-9a-f]{16})&t=.*)")))
      << img;
  EXPECT_EQ(match[1].str(), *file_version_tag(preview.string()));

  // An empty path, a file that is gone, a value that is not a string and a missing field all give
  // an empty address instead of an error.
  const json cases[] = {
      {{"prev_path", ""}},
      {{"prev_path", (dir.path / "gone.jpg").string()}},
      {{"prev_path", 42}},
      json::object(),
  };
  for (const auto &without_preview : cases) {
    const auto empty = page_view_json(doclayer::parse_page_record(without_preview), 0, "result");
    EXPECT_EQ(empty["img"], "") << without_preview;
    EXPECT_FALSE(empty.contains("prev_path"));
  }
  EXPECT_EQ(page_view_json(doclayer::parse_page_record(json::array({1})), 0, "drafts"), json({{"img", ""}}));
}

TEST(PageImage, ServesOnlyTheCurrentVersionOfARecordsPreview) {
  ScratchDir dir;
  const auto draft = dir.path / "d.jpg";
  const auto result = dir.path / "r.jpg";
  write(draft, "draft preview");
  write(result, "result preview");
  {
    // The inner block ends the lock before read_page_image is called. Draft 0 has a preview and
    // draft 1 has none, which the misses below rely on.
    auto job = doclayer::lock_job_state();
    job->pages = {doclayer::parse_page_record({{"prev_path", draft.string()}}),
                  doclayer::parse_page_record({{"page", 2}})};
    job->result_pages = {doclayer::parse_page_record({{"prev_path", result.string()}})};
  }
  const auto v_draft = *file_version_tag(draft.string());
  const auto v_result = *file_version_tag(result.string());
  EXPECT_EQ(read_page_image("drafts", "0", v_draft), "draft preview");
  EXPECT_EQ(read_page_image("", "+0", v_draft), "draft preview") << "any other list name means the drafts";
  EXPECT_EQ(read_page_image("result", "0", v_result), "result preview");

  struct Miss {
    std::string list, index, version;
  };
  // In turn: the other list's tag twice, a record without a preview, an index past the end, a
  // minus sign (though "+0" is accepted), no number, an empty index and an empty tag.
  const Miss misses[] = {
      {"drafts", "0", v_result}, {"result", "0", v_draft}, {"drafts", "1", v_draft}, {"drafts", "2", v_draft},
      {"drafts", "-0", v_draft}, {"drafts", "x", v_draft}, {"drafts", "", v_draft},  {"drafts", "0", ""},
  };
  for (const auto &miss : misses) {
    EXPECT_FALSE(read_page_image(miss.list, miss.index, miss.version)) << miss.list << " " << miss.index;
  }
  // Rewritten after the address was made: the old address no longer serves it.
  write(draft, "turned preview");
  // The new text is one byte longer, 14 against 13, and the time moves as well, so the tag changes
  // on two counts.
  set_mtime(draft, 1'800'000'000, 0);
  EXPECT_FALSE(read_page_image("drafts", "0", v_draft));
  EXPECT_EQ(read_page_image("drafts", "0", *file_version_tag(draft.string())), "turned preview");
  // The job state outlives this test, so its records must not stay behind for a later one.
  auto job = doclayer::lock_job_state();
  job->pages.clear();
  job->result_pages.clear();
}

} // namespace
} // namespace varno::docsvc
