/*
 * Checks how relayout_page turns a page to a requested angle and updates its record in place. The
 * fixture builds a record whose image paths point into a scratch directory, and each test then
 * writes the raw or working image that its case needs. A successful call is judged by the size of
 * the working image on disk and, in some tests, by the record's JSON; a refused or failed one by
 * its exact error text and by a record equal to the one passed in.
 */
#include "doclayer/src/analysis/relayout.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

class Relayout : public ::testing::Test {
protected:
  testing::ScratchDir dir;
  // Set before a test body reads current_settings(), so each relayout here runs with the same
  // value of this setting.
  testing::SettingGuard learn{&Settings::learn, false};
  std::filesystem::path raw, work, prev;
  void SetUp() override {
    // These are names alone: no image exists until a test writes one, which lets a test choose
    // between a missing, broken or valid file.
    raw = dir.path / "raw_0001.png";
    work = dir.path / "ocr_0001.png";
    prev = dir.path / "prev_0001.jpg";
  }
  PageRecord page(double orient = 0) {
    // The lone zone is a marker with no geometry, so a test can tell whether the old zones were
    // replaced.
    return parse_page_record(json{{"source", "ocr"},
                                  {"raw_path", raw.string()},
                                  {"work_path", work.string()},
                                  {"prev_path", prev.string()},
                                  {"orient", orient},
                                  {"zones", json::array({json{{"user", 1}}})}});
  }
  std::pair<std::uint32_t, std::uint32_t> work_size() const {
    const auto size = image_file_size(work);
    // A missing or unreadable file gives 0x0, so the comparison fails with a printed size instead
    // of dereferencing an empty optional.
    return size ? std::pair{size->width, size->height} : std::pair{0u, 0u};
  }
  LayoutDetector layout = testing::fixed_layout({LayoutBox{"text", 0.9f, 10, 10, 200, 60}});
};

TEST_F(Relayout, PagesWithoutAnImageOfTheirOwnAreRefused) {
  const std::string pdf = "karma/dijital sayfada yön değiştirilemez (sayfa koordinatları PDF'ten gelir)";
  // The working image named here was never written, so getting the source error shows that the
  // source is checked before the disk.
  PageRecord karma = parse_page_record(json{{"source", "karma"}, {"work_path", work.string()}});
  EXPECT_EQ(relayout_page(layout, karma, 90, false, current_settings(), base::log_to_stderr).error(), pdf);
  // The key's presence is enough to refuse the page, even with a null value and an "ocr" source.
  PageRecord digital_blocks = parse_page_record(json{{"source", "ocr"}, {"digital_blocks", nullptr}});
  EXPECT_EQ(relayout_page(layout, digital_blocks, 90, false, current_settings(), base::log_to_stderr).error(), pdf);
  PageRecord digital = parse_page_record(json{{"source", "dijital"}});
  EXPECT_EQ(relayout_page(layout, digital, 90, false, current_settings(), base::log_to_stderr).error(),
            "sayfanın çalışma görüntüsü yok — yön değiştirilemez");
  PageRecord missing = page();
  EXPECT_EQ(relayout_page(layout, missing, 90, false, current_settings(), base::log_to_stderr).error(),
            "sayfa görüntüsü diskte bulunamadı (.varno_pages taşınmış/silinmiş olabilir)");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next call tries to decode them.
  std::ofstream(raw) << "bozuk";
  PageRecord broken = page();
  EXPECT_TRUE(relayout_page(layout, broken, 90, false, current_settings(), base::log_to_stderr)
                  .error()
                  .starts_with("döndürme için görüntü açılamadı (" + raw.string() + "): "));
  EXPECT_EQ(broken, page());
}

TEST_F(Relayout, QuarterTurnsFromTheRawImage) {
  ASSERT_TRUE(write_png(raw, testing::page_image(100, 140)).has_value());
  struct Case {
    double angle;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  // Angles wrap at 360 and are rounded to two decimals: 450 acts as 90, while 359.995 and 0.004
  // both end at 0 and keep 100x140.
  for (const Case &c : std::vector<Case>{{90, {140, 100}},
                                         {450, {140, 100}},
                                         {-90, {140, 100}},
                                         {180, {100, 140}},
                                         {359.995, {100, 140}},
                                         {0.004, {100, 140}},
                                         {0, {100, 140}}}) {
    // Each case starts from a fresh record at orient 0 while the working image of the previous
    // case stays on disk. Turning that image instead of the raw one would add up: 90 followed by
    // 450 would give 100x140, not 140x100.
    PageRecord p = page();
    ASSERT_TRUE(relayout_page(layout, p, c.angle, false, current_settings(), base::log_to_stderr).has_value())
        << c.angle;
    EXPECT_EQ(work_size(), c.size) << c.angle;
    EXPECT_EQ(page_record_json(p)["ocr_w"], c.size.first);
    EXPECT_EQ(page_record_json(p)["ocr_h"], c.size.second);
    // The angle must stay a JSON float even when it is whole, as 0 and 90 are.
    EXPECT_TRUE(page_record_json(p)["orient"].is_number_float());
    EXPECT_EQ(page_record_json(p)["zones"], page_record_json(p)["auto_zones"]);
    EXPECT_NE(page_record_json(p)["zones"], json::array({json{{"user", 1}}}));
    EXPECT_TRUE(std::filesystem::exists(prev));
  }
}

TEST_F(Relayout, FreeTurnsFitThePageWholeAndStoreTheRoundedAngle) {
  struct Case {
    std::uint32_t width, height;
    double angle;
    std::pair<std::uint32_t, std::uint32_t> canvas;
    double stored;
  };
  // The canvas is the turned page's bounding box: 1000·cos 30 + 500·sin 30 = 1116.03 wide and
  // 1000·sin 30 + 500·cos 30 = 933.01 high, giving 1116x933.
  for (const Case &c : std::vector<Case>{{1000, 500, 30, {1116, 933}, 30}, {100, 50, 12.3456, {108, 70}, 12.35}}) {
    ASSERT_TRUE(write_png(raw, testing::page_image(c.width, c.height)).has_value());
    PageRecord p = page();
    ASSERT_TRUE(relayout_page(layout, p, c.angle, false, current_settings(), base::log_to_stderr).has_value())
        << c.angle;
    EXPECT_DOUBLE_EQ(page_record_json(p)["orient"].get<double>(), c.stored);
    EXPECT_EQ(work_size(), c.canvas) << c.angle;
    const auto turned = decode_page_image(work);
    ASSERT_TRUE(turned.has_value());
    EXPECT_EQ(turned->pixels[0], 255) << "corners outside the page are white";
  }
}

TEST_F(Relayout, WithoutTheRawImageTheWorkingImageTurnsByTheDifference) {
  ASSERT_TRUE(write_png(work, testing::page_image(100, 140)).has_value());
  // The working image already stands at 90, so a request for 180 turns it by 90 more and swaps its
  // sides.
  PageRecord p = page(90);
  ASSERT_TRUE(relayout_page(layout, p, 180, false, current_settings(), base::log_to_stderr).has_value());
  EXPECT_EQ(work_size(), (std::pair<std::uint32_t, std::uint32_t>{140, 100}));
  // This reuses the 140x100 file left by the call above; asking for the angle already recorded is
  // a difference of 0, so the size holds.
  PageRecord same = page(90);
  ASSERT_TRUE(relayout_page(layout, same, 90, false, current_settings(), base::log_to_stderr).has_value());
  EXPECT_EQ(work_size(), (std::pair<std::uint32_t, std::uint32_t>{140, 100}));
}

TEST_F(Relayout, FailedPreviewLeavesRecordAndImagesAsTheyWere) {
  ASSERT_TRUE(write_png(raw, testing::page_image(100, 140)).has_value());
  ASSERT_TRUE(write_png(work, testing::page_image(100, 140)).has_value());
  for (const std::string &bad : {std::string(), (dir.path / "yok" / "prev.jpg").string()}) {
    PageRecord p = page();
    set_page_member(p, "prev_path", bad);
    // Copied after the bad path is set, so the comparison covers what relayout_page itself
    // changed.
    const PageRecord before = p;
    EXPECT_EQ(relayout_page(layout, p, 90, true, current_settings(), base::log_to_stderr).error(),
              "sayfa önizlemesi yazılamadı (" + bad + ")");
    EXPECT_EQ(p, before);
    // The second pass relies on this too, since both share the one working image written before
    // the loop.
    EXPECT_EQ(work_size(), (std::pair<std::uint32_t, std::uint32_t>{100, 140}));
  }
  // Files with ".relayout" in their name must not outlive a failed call.
  for (const auto &entry : std::filesystem::directory_iterator(dir.path))
    EXPECT_EQ(entry.path().string().find(".relayout"), std::string::npos) << entry.path();
}

} // namespace
} // namespace varno::doclayer
