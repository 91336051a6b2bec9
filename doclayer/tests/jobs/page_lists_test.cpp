/*
 * Checks the two counters over parsed page records, with a scratch folder holding one real preview
 * so that present and absent files can be told apart.
 */
#include "doclayer/src/jobs/page_lists.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;

void write(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(PageLists, CountsMissingPreviewsAndPagesMarkedForReview) {
  ScratchDir dir;
  write(dir.path / "here.jpg", "x");
  const std::vector<PageRecord> records = parse_page_records(json::array({
      json{{"prev_path", (dir.path / "here.jpg").string()}, {"needs_review", true}},
      json{{"prev_path", (dir.path / "gone.jpg").string()}, {"needs_review", "true"}},
      json{{"prev_path", ""}, {"needs_review", 1}},
      json{{"prev_path", (dir.path / "also_gone.jpg").string()}},
      json::array(),
      json{{"needs_review", true}},
  }));
  // gone.jpg and also_gone.jpg count; an empty or absent prev_path names no file, so it is not
  // missing.
  EXPECT_EQ(count_missing_previews(records), 2u);
  // Just the boolean true counts, so "true" and 1 do not.
  EXPECT_EQ(count_needs_review(records), 2u);
}

} // namespace
} // namespace varno::doclayer
