#include "doclayer/src/analysis/reprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A scanned page is recognised again from its working image; a digital page is rebuilt from its blocks even when
// an image lies beside it; a scanned page that lost its image is refused rather than rebuilt from nothing.
TEST(Reprocess, TheWayFollowsTheSourceAndTheWorkingImage) {
  testing::ScratchDir dir;
  const auto image = dir.path / "ocr_0001.png";
  testing::write_file(image, "png");
  const auto dangling = dir.path / "dangling.png";
  fs::create_symlink(dir.path / "gone.png", dangling);
  const std::string missing = (dir.path / "missing.png").string();
  struct Case {
    json page;
    ReprocessWay way;
  };
  const std::vector<Case> cases = {
      {{{"source", "ocr"}, {"work_path", image.string()}}, ReprocessWay::recognition},
      {{{"source", "karma"}, {"work_path", image.string()}}, ReprocessWay::recognition},
      {{{"work_path", image.string()}}, ReprocessWay::recognition},
      {{{"source", nullptr}, {"work_path", image.string()}}, ReprocessWay::recognition},
      {{{"source", "ocr"}, {"work_path", dangling.string()}}, ReprocessWay::recognition},
      {{{"source", "dijital"}, {"work_path", image.string()}}, ReprocessWay::digital_rebuild},
      {{{"source", "dijital"}}, ReprocessWay::digital_rebuild},
      {{{"source", "ocr"}, {"work_path", missing}}, ReprocessWay::working_image_missing},
      {{{"source", "karma"}, {"work_path", ""}}, ReprocessWay::working_image_missing},
      {{{"source", "ocr"}}, ReprocessWay::working_image_missing},
      {{{"source", "hata"}, {"work_path", missing}}, ReprocessWay::digital_rebuild},
      {json::object(), ReprocessWay::digital_rebuild},
      {json::array(), ReprocessWay::digital_rebuild},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(reprocess_way(parse_page_record(c.page)), c.way) << c.page;
  }
  EXPECT_EQ(reprocess_mode_name(ReprocessWay::recognition), "ocr");
  EXPECT_EQ(reprocess_mode_name(ReprocessWay::digital_rebuild), "dijital-yeniden-kurgu");
}

} // namespace
} // namespace varno::doclayer
