/*
 * Checks how tall or wide pages are cut into overlapping strips, read by the engine and merged
 * back into one page result. The first tests take the steps alone, in the order the data passes
 * through them: image sizes, page selection, free rows, cuts and removal of duplicates. The
 * fixture then runs ocr_page_strips over real image files with a scripted engine that records its
 * calls. Those runs pin down the rule that a page's single-pass result is replaced only when its
 * strips all came back, and is kept on failure or when video memory is short.
 */
#include "doclayer/src/engine/tiling.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;
using nlohmann::json;

void write_image(const fs::path &path, int w, int h, const std::string &ext = ".png") {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<std::uint8_t> bytes;
  // A failed ASSERT returns from this helper only; the calling test carries on without the file.
  ASSERT_TRUE(cv::imencode(ext, m, bytes));
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST(EngineTiling, SizesAreReadFromTheFileContent) {
  ScratchDir t{"varno_driver_test"};
  write_image(t.path / "a.png", 31, 17);
  write_image(t.path / "b.jpg", 40, 22, ".jpg");
  // PNG bytes under a .jpg name: a reader that went by the extension would miss the size.
  write_image(t.path / "png_named.jpg", 5, 6);
  write_image(t.path / "c.webp", 7, 3, ".webp");
  write_file(t.path / "text.png", "not an image");
  const auto sizes = read_image_sizes({(t.path / "a.png").string(), (t.path / "b.jpg").string(),
                                       (t.path / "png_named.jpg").string(), (t.path / "c.webp").string(),
                                       (t.path / "text.png").string(), (t.path / "missing.png").string()});
  // There is one entry per path, in the order given. Content that is not an image and a missing
  // file both yield {0, 0}, so indexes still line up with the pages.
  const std::vector<ImageSize> expected = {{31, 17}, {40, 22}, {5, 6}, {7, 3}, {0, 0}, {0, 0}};
  EXPECT_EQ(sizes, expected);
}

TEST(EngineTiling, PagesSelectedByWidthLimitAndLongSide) {
  const std::vector<ImageSize> sizes = {{2816, 2401}, {2817, 4000}, {2400, 2400}, {2500, 1000}, {0, 0}, {1000, 2401}};
  // A page is chosen when its width is at most 2816 and its longer side exceeds 2400. That takes
  // 2816 × 2401 and, by width alone, 2500 × 1000; it refuses 2817 × 4000 as too wide and 2400 ×
  // 2400 as not long enough.
  EXPECT_EQ(select_pages_to_tile(sizes), (std::vector<std::size_t>{0, 3, 5}));
}

TEST(EngineTiling, FreeRowsAreTheUncoveredRuns) {
  // Boxes are x, y, w, h and the ranges exclude their end row. The first box is clipped to rows 0
  // to 3 and the fourth to 18 to 20, the third lies inside the second's 10 to 15, and the box of
  // height 0 covers nothing. Rows 3 to 10 and 15 to 18 remain.
  const std::vector<RegionBox> boxes = {{0, -5, 10, 8}, {0, 10, 5, 5}, {0, 12, 5, 1}, {0, 18, 5, 100}, {0, 7, 1, 0}};
  EXPECT_EQ(find_text_free_rows(boxes, 20), (std::vector<RowRange>{{3, 10}, {15, 18}}));
  EXPECT_EQ(find_text_free_rows({}, 5), (std::vector<RowRange>{{0, 5}}));
  EXPECT_TRUE(find_text_free_rows({{0, 0, 1, 5}}, 5).empty());
  // The height comes from a file header and may be absurd; the answer must not cost memory per row.
  EXPECT_EQ(find_text_free_rows({{0, 10, 5, 5}}, 4'000'000'000'000),
            (std::vector<RowRange>{{0, 10}, {15, 4'000'000'000'000}}));
}

TEST(EngineTiling, StripsAreCutNearTheTargetInsideTheWindow) {
  // Without a usable gap a strip is 1100 rows long, and the next one starts 320 rows above the
  // cut: 1100 - 320 = 780. A gap moves the cut to its middle, so rows 1000 to 1006 cut at 1003 and
  // the next strip starts at 683. In the tie, the middles 1060 and 1140 both lie 40 rows from
  // 1100.
  const struct {
    const char *name;
    std::int64_t rows;
    std::vector<RowRange> free;
    std::vector<RowRange> strips;
  } cases[] = {
      {"short page", 1100, {}, {{0, 1100}}},
      {"no candidate", 3000, {}, {{0, 1100}, {780, 1880}, {1560, 2660}, {2340, 3000}}},
      {"gap of 5 rows offers nothing", 2000, {{1000, 1005}}, {{0, 1100}, {780, 1880}, {1560, 2000}}},
      {"gap of 6 rows cuts in its middle", 2000, {{1000, 1006}}, {{0, 1003}, {683, 1783}, {1463, 2000}}},
      {"equal distance takes the smaller", 2500, {{1040, 1080}, {1120, 1160}}, {{0, 1060}, {740, 1840}, {1520, 2500}}},
      {"outside the window ignored", 2500, {{900, 940}, {1250, 1300}}, {{0, 1100}, {780, 1880}, {1560, 2500}}},
      {"late gap near the end", 1150, {{1140, 1150}}, {{0, 1145}, {825, 1150}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cut_strips(c.rows, c.free), c.strips) << c.name;
}

TEST(EngineTiling, DuplicatesAcrossStripsKeepTheLargerBox) {
  const std::vector<json> merged = {
      json{{"text", "small"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 5}},  // IoU 0.5 with "big": dropped
      json{{"text", "edge"}, {"x", 0}, {"y", 100}, {"w", 10}, {"h", 4}}, // IoU exactly 0.4 with "other": kept
      json{{"text", "big"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}},
      json{{"text", "other"}, {"x", 0}, {"y", 100}, {"w", 10}, {"h", 10}},
      json{{"text", "left"}, {"x", -3.5}, {"y", 0}, {"w", 2}, {"h", 2}},
  };
  // The overlap must exceed the threshold for a box to be dropped, which is why the pair at
  // exactly 0.4 survives.
  const auto kept = dedupe_strip_regions(parse_ocr_regions(merged), 0.4);
  std::vector<std::string> texts;
  for (const auto &r : kept)
    texts.push_back(r.text);
  // The result is in reading order, by y and then x, not in input order. "other" and "edge" share
  // both, and the larger box comes first.
  EXPECT_EQ(texts, (std::vector<std::string>{"left", "big", "other", "edge"}));
}

class EngineStripRun : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  EnginePaths paths{dir.path, dir.path / "build" / "varno_ocr", dir.path / "data"};
  CollectLog log;
  std::vector<std::vector<std::string>> calls;
  std::vector<EngineProfile> profiles;
  std::vector<ImageSize> strip_sizes;
  // Above the 4500 MiB asked for when the strip engine is cold, so the preflight passes unless a
  // test lowers it.
  std::int64_t free_mib = 8000;
  // Strip answers: by default every strip comes back with one line at y 12 and a polygon.
  std::function<json(std::size_t, const std::string &)> answer = [](std::size_t k, const std::string &) {
    return json{
        {"w", 1000},
        {"h", 1100},
        {"regions", json::array({json{{"text", fmt::format("line {}", k)},
                                      {"x", 5},
                                      {"y", 12},
                                      {"w", 100 + static_cast<int>(k)},
                                      {"h", 20},
                                      {"score", 0.5 + 0.1 * static_cast<double>(k % 2)},
                                      {"poly", json::array({json::array({5, 12}), json::array({105, 32.5})})}}})}};
  };

  TilingContext context() {
    TilingContext c;
    c.paths = paths;
    c.log = log.sink();
    // The callbacks capture the fixture, so a test may change free_mib or answer after building
    // the context.
    c.free_vram_mib = [this] { return free_mib; };
    c.ocr = [this](const std::vector<std::string> &images,
                   const EngineProfile &args) -> std::expected<std::vector<OcrPageRecord>, std::string> {
      calls.push_back(images);
      profiles.push_back(args);
      // Sizes have to be read during the call, because the tile folder is removed before
      // ocr_page_strips returns.
      strip_sizes = read_image_sizes(images);
      std::vector<OcrPageRecord> out;
      for (std::size_t k = 0; k < images.size(); ++k)
        out.push_back(parse_ocr_page_result(answer(k, images[k])));
      return out;
    };
    return c;
  }

  std::string page(const std::string &name, int w, int h) {
    write_image(dir.path / name, w, h);
    return (dir.path / name).string();
  }
};

TEST_F(EngineStripRun, TallPageIsReplacedByItsMergedStrips) {
  const auto tall = page("tall.png", 1000, 3000);
  const auto small = page("small.png", 800, 600);
  // The tall page starts out as a failed result, so the test also shows that a full set of strips
  // clears its ocr_error.
  std::vector<OcrPageRecord> single = {failed_ocr_result("bozuk"), empty_ocr_result()};
  auto out = ocr_page_strips(context(), {tall, small}, single);

  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(profiles[0], strip_engine_args(paths));
  // 3000 rows are cut at starts 0, 780, 1560 and 2340, leaving 660 rows for the last strip.
  EXPECT_EQ(strip_sizes, (std::vector<ImageSize>{{1000, 1100}, {1000, 1100}, {1000, 1100}, {1000, 660}}));
  EXPECT_TRUE(fs::path(calls[0][1]).filename() == "s0_780.jpg");
  EXPECT_FALSE(fs::exists(fs::path(calls[0][0]).parent_path())); // the tile folder is gone
  EXPECT_EQ(log.lines, (std::vector<std::string>{"[TILING] 1 büyük sayfa → 4 şerit (pure TRT FP32)"}));

  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], empty_ocr_result());
  const json tiled = ocr_page_result_json(out[0]);
  EXPECT_FALSE(tiled.contains("ocr_error"));
  EXPECT_EQ(tiled["w"], 1000);
  EXPECT_EQ(tiled["h"], 3000);
  ASSERT_EQ(tiled["regions"].size(), 4u);
  // The strip's start row is added to y: 12 + 780 = 792.
  EXPECT_EQ(tiled["regions"][1]["y"], 792);
  EXPECT_EQ(tiled["regions"][1]["poly"], json::parse("[[5,792],[105,780]]")) << "a fractional y reads as 0";
  EXPECT_EQ(tiled["text"], "line 0\nline 1\nline 2\nline 3");
  EXPECT_EQ(tiled["score"], 0.55);
}

TEST_F(EngineStripRun, PreflightDecidesOnFreeVideoMemory) {
  const auto tall = page("tall.png", 1000, 2401);
  const struct {
    std::int64_t free;
    bool strip_engine;
    std::string line;
  } cases[] = {
      {-1, false,
       "[TILING] VRAM preflight yetersiz (ölçülemedi<4500, strip motoru soğuk) → tiling atlandı, güvenli tek-pas"},
      {3000, false,
       "[TILING] VRAM preflight yetersiz (3000MiB<4500, strip motoru soğuk) → tiling atlandı, güvenli tek-pas"},
      {2499, true, "[TILING] VRAM preflight yetersiz (2499MiB<2500) → tiling atlandı, güvenli tek-pas"},
      {3000, true, "[TILING] 1 büyük sayfa → 3 şerit (pure TRT FP32)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Removes the strip cache left by the previous case; otherwise a cold case could find a warm
    // engine.
    fs::remove_all(paths.data_dir);
    // A context file in the strip cache marks the engine as warm and lowers the demand from 4500
    // to 2500 MiB, so 3000 MiB is refused cold and accepted warm.
    if (c.strip_engine)
      write_file(paths.data_dir / "trt_cache_strip" / "m_ctx.onnx", "");
    free_mib = c.free;
    log.lines.clear();
    calls.clear();
    ocr_page_strips(context(), {tall}, {empty_ocr_result()});
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], c.line);
    EXPECT_EQ(calls.size(), c.free == 3000 && c.strip_engine ? 1u : 0u);
  }
}

TEST_F(EngineStripRun, APageKeepsItsSinglePassUnlessEveryStripCameBack) {
  const auto first = page("first.png", 600, 2500);
  const auto second = page("second.png", 600, 2500);
  // 2500 rows give three strips per page, so k 1 is the first page's middle strip and k 3 to 5
  // belong to the second page.
  answer = [](std::size_t k, const std::string &) {
    if (k == 1)
      return json{{"w", 0}, {"h", 0}, {"regions", json::array()}};
    // A height of 0 beside a real width still counts as read; only w and h both 0 mean failure.
    return json{{"w", 600}, {"h", 0}, {"regions", json::array({json{{"text", "t"}, {"y", 1}, {"w", 5}, {"h", 5}}})}};
  };
  const OcrPageRecord kept = parse_ocr_page_result(json{{"w", 600}, {"h", 2500}, {"text", "single"}});
  auto out = ocr_page_strips(context(), {first, second}, {kept, empty_ocr_result()});
  ASSERT_EQ(calls[0].size(), 6u);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "[TILING] 2 büyük sayfa → 6 şerit (pure TRT FP32)",
                "[TILING][UYARI] sayfa 1 şeridi 1 motorda okunamadı (w=h=0)",
                "[TILING][UYARI] sayfa 1 şeritlerinin 2/3 tanesi döndü → tiling sonucu ATILDI, tek-pas sonuç "
                "korundu (metin kaybı önlendi)",
            }));
  EXPECT_EQ(out[0], kept);
  // The height is the page's own, since the strips reported 0.
  EXPECT_EQ(ocr_page_result_json(out[1])["h"], 2500);
  EXPECT_EQ(ocr_page_result_json(out[1])["score"], 0.0);
}

TEST_F(EngineStripRun, FailuresKeepTheSinglePass) {
  const auto tall = page("tall.png", 600, 2500);
  const std::vector<OcrPageRecord> single = {parse_ocr_page_result(json{{"text", "single"}})};

  auto c = context();
  c.ocr = [](const std::vector<std::string> &,
             const EngineProfile &) -> std::expected<std::vector<OcrPageRecord>, std::string> {
    return std::unexpected(std::string("motor öldü"));
  };
  EXPECT_EQ(ocr_page_strips(c, {tall}, single), single);
  EXPECT_EQ(log.lines.back(), "[TILING][HATA] şerit hazırlığı/motoru başarısız: motor öldü → tek-pas sonuç KORUNDU");

  c.ocr = [](const std::vector<std::string> &,
             const EngineProfile &) -> std::expected<std::vector<OcrPageRecord>, std::string> {
    return std::vector<OcrPageRecord>{};
  };
  EXPECT_EQ(ocr_page_strips(c, {tall}, single), single);
  EXPECT_EQ(log.lines.back(), "[TILING] strip engine boş döndü → tek-pas sonuç kullanılıyor");

  // A header that promises a tall page whose pixels cannot be decoded.
  std::string png = read_text_file(tall);
  // Sixty bytes keep the PNG signature and the whole IHDR chunk, 33 bytes together, so the size is
  // readable and the page is selected before decoding fails.
  write_file(dir.path / "broken.png", png.substr(0, 60));
  EXPECT_EQ(ocr_page_strips(context(), {(dir.path / "broken.png").string()}, single), single);
  EXPECT_TRUE(log.lines.back().starts_with("[TILING][HATA] şerit hazırlığı/motoru başarısız: sayfa görüntüsü"));

  // A bare header that claims a page of 100 × 4,000,000,000 pixels: refused before anything is cut or decoded.
  std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  header += std::string("\0\0\0\x64\xee\x6b\x28\0\x08\x02\0\0\0", 13);
  write_file(dir.path / "huge.png", header);
  // Shows that the header is accepted with a height beyond the signed 32-bit range, so the refusal
  // below comes from the strip step and not from an unreadable size.
  ASSERT_EQ(read_image_sizes({(dir.path / "huge.png").string()}), (std::vector<ImageSize>{{100, 4'000'000'000u}}));
  EXPECT_EQ(ocr_page_strips(context(), {(dir.path / "huge.png").string()}, single), single);
  EXPECT_TRUE(
      log.lines.back().starts_with("[TILING][HATA] şerit hazırlığı/motoru başarısız: sayfa görüntüsü çok büyük"))
      << log.lines.back();
}

} // namespace
