/*
 * Checks the compiled-in front-end against the files on disk, read afresh from the source tree, so
 * `gui/dist` must be built and match the program. Lookup is exercised through `find_asset`, and
 * the policy is compared with its text file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/app/src/shell/assets.hpp"

namespace varno::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedAssets, EveryBuiltFileIsServedDecompressedUnderItsPath) {
  const fs::path dist = fs::path(VARNO_SOURCE_DIR) / "gui" / "dist";
  std::size_t files = 0;
  for (const auto &item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file())
      continue;
    ++files;
    const std::string key = "/" + fs::relative(item.path(), dist).generic_string();
    const auto served = find_asset(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->bytes, read_file(item.path())) << key;
  }
  // Each file was found above, so equal counts mean the table holds no entry without a file.
  EXPECT_EQ(embedded_assets().size(), files);
  // Brotli may enlarge tiny or incompressible files; up to 15 bytes of growth passes.
  for (const auto &asset : embedded_assets())
    EXPECT_LT(asset.stored_size, asset.plain_size + 16) << asset.key;
}

TEST(EmbeddedAssets, LookUp) {
  const auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("id=\"root\""), std::string::npos);
  for (const char *same : {"/", "", "/index.html?x=1", "/index.html#top"})
    EXPECT_EQ(find_asset(same)->bytes, index->bytes) << same;
  // Keys match byte for byte once the query is cut: no `..` is resolved, no case folded, no
  // leading slash added.
  for (const char *unknown : {"/nope.js", "/assets/", "/../index.html", "index.html", "/INDEX.HTML"})
    EXPECT_FALSE(find_asset(unknown)) << unknown;
}

TEST(EmbeddedAssets, PolicyIsTheFrontEndsLine) {
  std::string line = read_file(fs::path(VARNO_SOURCE_DIR) / "gui" / "csp.txt");
  // The policy has no line ending, while the text file may.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  EXPECT_EQ(content_security_policy(), line);
  EXPECT_NE(line.find("frame-src 'none'"), std::string::npos);
}

} // namespace
} // namespace varno::desktop
