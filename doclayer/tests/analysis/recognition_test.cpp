/*
 * Checks how scanned and mixed pages are turned into text blocks, one page at a time with
 * recognize_page and whole lists with recognize_pages. A fake engine answers with lines chosen by
 * the test, and a fake layout returns fixed boxes or fails, so the expected blocks follow from the
 * numbers in each test. On the full road the lines of the whole page are sorted into zones; on the
 * strict road each zone is cropped and read by itself. The list tests add batches read ahead,
 * progress events, counters and cancelling.
 */
#include "doclayer/src/analysis/recognition.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// A line as the engine reports it, in pixels of the image it was given. On the strict road that
// image is a crop with its margin, so the numbers differ from those on the page.
json line(double x, double y, double w, double h, const std::string &text, double score = 0.95) {
  return json{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"text", text}, {"score", score}};
}

json zone(const std::string &type, double x, double y, double w, double h) {
  return json{{"type", type}, {"label", type}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

// Counts the varno_ folders under the private temporary folder, so that a test can see whether
// recognition leaves one behind.
std::size_t recognition_folders() {
  const auto base = hold_private_temp_folder(temp_root(current_settings()));
  if (!base)
    return 0;
  std::size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(base->path()))
    if (entry.path().filename().string().starts_with("varno_"))
      ++count;
  return count;
}

class PageRecognition : public ::testing::Test {
protected:
  testing::ScratchDir dir;
  testing::FakeOcr ocr;
  std::filesystem::path work;
  void SetUp() override {
    work = dir.path / "ocr_0001.png";
    ASSERT_TRUE(write_png(work, testing::page_image(400, 300, false)).has_value());
  }
  // A scan as it waits for recognition: needs_review is true, and the stored size equals that of
  // the working image, so zones and pixels share one scale.
  PageRecord scanned(std::vector<json> zones) {
    return parse_page_record(json{{"source", "ocr"},
                                  {"needs_review", true},
                                  {"work_path", work.string()},
                                  {"zones", zones},
                                  {"ocr_w", 400u},
                                  {"ocr_h", 300u}});
  }
};

TEST_F(PageRecognition, FailedPagesAreOnlyFinishedAgain) {
  PageRecord failed = parse_page_record(
      json{{"source", "hata"}, {"render_error", "sayfa render edilemedi: x"}, {"needs_review", true}});
  // The record already holds its reason, so the page is not read again: recognition puts a notice
  // with that reason into md and sets needs_review to false.
  recognize_page(testing::failing_layout(), ocr, failed, "full", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  EXPECT_TRUE(ocr.page_calls.empty());
  EXPECT_EQ(page_record_json(failed)["needs_review"], false);
  EXPECT_TRUE(page_record_json(failed)["md"].get<std::string>().starts_with(
      "> ⛔ **Bu sayfanın içeriği tam okunamadı** — sayfa render"));

  // Without a stored reason the page's image is tried, and the error of opening it becomes the
  // render_error. The page stays failed and the engine is still not called.
  PageRecord no_reason = parse_page_record(json{{"source", "hata"}, {"work_path", (dir.path / "yok.png").string()}});
  recognize_page(testing::failing_layout(), ocr, no_reason, "full", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  EXPECT_EQ(page_record_json(no_reason)["source"], "hata");
  EXPECT_TRUE(
      page_record_json(no_reason)["render_error"].get<std::string>().starts_with("sayfa görüntüsü açılamadı: "));
  EXPECT_TRUE(ocr.page_calls.empty());
}

// What goes wrong with a page is told to the caller's log (the job's log in a recognition job), not to standard error
// behind it: a scanned page whose image is missing, a mixed page whose image cannot be decoded.
TEST_F(PageRecognition, PageFailuresGoToTheCallersLog) {
  const std::string missing = (dir.path / "yok.png").string();
  const std::string broken = dir.write("bozuk.png", "PNG değil").string();
  // The first image does not exist; the second exists but its content is no PNG. The mixed page is
  // given a size and a text zone, because without a zone to read its image would not be opened at
  // all.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"source", "hata"}, {"work_path", missing}}, "[HATA] sayfa görüntüsü açılamadı (" + missing + "): "},
      {json{{"source", "karma"},
            {"work_path", broken},
            {"ocr_w", 100},
            {"ocr_h", 100},
            {"zones", json::array({zone("text", 0, 0, 50, 50)})}},
       "[HATA] karma sayfa görüntüsü açılamadı (" + broken + "): "},
  };
  for (const auto &[record, line] : cases) {
    std::vector<std::string> lines;
    PageRecord page = parse_page_record(record);
    ::testing::internal::CaptureStderr();
    recognize_page(testing::failing_layout(), ocr, page, "full", std::nullopt, read_code_formats(current_settings()),
                   temp_root(current_settings()), [&](const std::string &text) { lines.push_back(text); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.size(), 1u) << record.dump() << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
    EXPECT_EQ(err.find(line), std::string::npos) << err;
  }
}

TEST_F(PageRecognition, FullRoadFitsLinesIntoZones) {
  PageRecord page = scanned({zone("text", 10, 10, 200, 100), zone("title", 10, 150, 200, 40)});
  // The first line lies in the text zone (rows 10 to 110), the second in the title zone (rows 150
  // to 190). The third, at 300, 250, lies in neither and becomes a block of its own, so there are
  // three. The zero w and h of the answer do not replace the stored size of 400 × 300. The
  // engine's error is kept as render_error beside the text that was read.
  const json prefetched{{"w", 0},
                        {"h", 0},
                        {"regions", json::array({line(20, 20, 100, 20, "gövde"), line(20, 160, 100, 20, "başlık"),
                                                 line(300, 250, 50, 20, "serbest")})},
                        {"ocr_error", "motor: yarım okundu"}};
  recognize_page(testing::failing_layout(), ocr, page, "full", parse_ocr_page_result(prefetched),
                 read_code_formats(current_settings()), temp_root(current_settings()), base::log_to_stderr);
  EXPECT_TRUE(ocr.page_calls.empty()) << "a prefetched page is not read again";
  EXPECT_EQ(page_record_json(page)["text"], "gövde\nbaşlık\nserbest");
  EXPECT_DOUBLE_EQ(page_record_json(page)["ocr_w"].get<double>(), 400.0);
  EXPECT_DOUBLE_EQ(page_record_json(page)["ocr_h"].get<double>(), 300.0);
  EXPECT_EQ(page_record_json(page)["render_error"], "motor: yarım okundu");
  EXPECT_EQ(page_record_json(page)["blocks"].size(), 3u);
  EXPECT_EQ(page_record_json(page)["needs_review"], false);
}

TEST_F(PageRecognition, FullRoadWithoutZonesUsesTheLayoutOrPlainLines) {
  ocr.answer = [](const std::string &) {
    return json{
        {"w", 400}, {"h", 300}, {"regions", json::array({line(20, 20, 100, 20, "bir"), line(20, 60, 100, 20, "iki")})}};
  };
  PageRecord laid_out = scanned({});
  // The mode is compared with its case: Strict with a capital falls to the full road, which shows
  // in the one engine call on the whole working image.
  recognize_page(testing::fixed_layout({LayoutBox{"text", 0.9f, 10, 10, 300, 100}}), ocr, laid_out, "Strict",
                 std::nullopt, read_code_formats(current_settings()), temp_root(current_settings()),
                 base::log_to_stderr);
  ASSERT_EQ(ocr.page_calls.size(), 1u) << "only the exact word selects the strict road";
  EXPECT_EQ(ocr.page_calls[0], std::vector<std::string>{work.string()});
  EXPECT_NE(page_record_json(laid_out)["text"].get<std::string>().find("bir"), std::string::npos);

  // With neither zones nor a layout the text is not lost: each line becomes a block of its own,
  // and the reason goes to the log.
  PageRecord plain = scanned({});
  ::testing::internal::CaptureStderr();
  recognize_page(testing::failing_layout("model yok"), ocr, plain, "full", std::nullopt,
                 read_code_formats(current_settings()), temp_root(current_settings()), base::log_to_stderr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("yerleşim çıkarılamadı (model yok) → satırlar düz metin"),
            std::string::npos);
  ASSERT_EQ(page_record_json(plain)["blocks"].size(), 2u);
  EXPECT_EQ(page_record_json(plain)["blocks"][0]["fs"], 30);
  EXPECT_EQ(page_record_json(plain)["text"], "bir\niki");
}

TEST_F(PageRecognition, StrictRoadReadsEachZoneAndKeepsRepeatsWithTheTitle) {
  // Zones in stored order: a text zone holding a title; both crops read the title's line.
  PageRecord page = scanned({zone("text", 1, 10, 300, 200), zone("title", 20, 30, 200, 30)});
  int call = 0;
  // A line's place on the page is the crop's origin plus the reported place minus 16. The title
  // line is therefore at row 4 + 43 - 16 = 31 from the first crop and at 24 + 23 - 16 = 31 from
  // the second: one line read twice. It has to end in the title's block and not in the text zone
  // around it.
  ocr.answer = [&](const std::string &) {
    ++call;
    // Each crop stands on a white margin of 16 pixels, which the engine's coordinates include.
    if (call == 1) // the text zone's crop, from column 0 and row 4
      return json{
          {"w", 1},
          {"h", 1},
          {"regions", json::array({line(36, 43, 150, 20, "Karar Başlığı"), line(36, 120, 150, 20, "metin satırı")})}};
    // the title's crop, from column 8 and row 24
    return json{{"w", 1}, {"h", 1}, {"regions", json::array({line(18, 23, 150, 20, "Karar Başlığı")})}};
  };
  // The prefetched answer has no lines and changes nothing: the strict road reads both crops
  // itself, as the two engine calls show.
  recognize_page(testing::failing_layout(), ocr, page, "strict",
                 parse_ocr_page_result(json{{"regions", json::array()}}), read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  EXPECT_EQ(ocr.page_calls.size(), 2u);
  const json blocks = page_record_json(page)["blocks"];
  ASSERT_EQ(blocks.size(), 2u);
  // Reading order: the text zone (y 10) first.
  EXPECT_EQ(blocks[0]["type"], "text");
  EXPECT_EQ(blocks[0]["text"], "metin satırı");
  EXPECT_EQ(blocks[1]["text"], "Karar Başlığı");
  EXPECT_EQ(blocks[1]["lines"][0]["x"], 10); // 8 + 2: the title's crop reaches 12 pixels left of its box
  EXPECT_EQ(blocks[0]["lines"][0]["x"], 20); // zone at x 1 is cropped from column 0
  EXPECT_EQ(page_record_json(page)["ocr_w"], 400u) << "the strict road keeps the stored size";
}

// Two text zones side by side, boxed tight to the ink as the layout model boxes them: the last letter of the left
// line ends 6 pixels past its zone, and the right zone starts 10 pixels after the left zone's box. The stand-in
// engine reads a line whose ink the crop does not hold whole as the cut word it would see.
TEST_F(PageRecognition, StrictRoadCropsKeepTheLineFinalLetter) {
  RgbImage image{400, 120, std::vector<std::uint8_t>(std::size_t{400} * 120 * 3, 255)};
  const auto ink = [&](std::uint32_t x0, std::uint32_t x1) {
    for (std::uint32_t y = 44; y < 60; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        for (std::size_t c = 0; c < 3; ++c)
          image.pixels[(std::size_t{y} * image.width + x) * 3 + c] = 0;
  };
  // The left ink covers columns 40 to 195 while its zone ends at 190; the right ink covers 204 to
  // 289 while its zone starts at 200. A crop that reaches 12 pixels to the left of 200 starts at
  // 188 and holds the last 8 columns of the left line, which must not become text of the right
  // zone.
  ink(40, 196);
  ink(204, 290);
  ASSERT_TRUE(write_png(work, image).has_value());
  PageRecord page = scanned({zone("text", 40, 40, 150, 24), zone("text", 200, 40, 100, 24)});
  ocr.answer = [](const std::string &path) {
    const auto crop = decode_page_image(path);
    json regions = json::array();
    if (!crop)
      return json{{"regions", regions}};
    const auto dark = [&](std::uint32_t x) {
      for (std::uint32_t y = 0; y < crop->height; ++y)
        if (crop->pixels[(std::size_t{y} * crop->width + x) * 3] < 128)
          return true;
      return false;
    };
    std::uint32_t top = 0;
    while (top < crop->height && std::none_of(crop->pixels.begin() + std::size_t{top} * crop->width * 3,
                                              crop->pixels.begin() + std::size_t{top + 1} * crop->width * 3,
                                              [](std::uint8_t v) { return v < 128; }))
      ++top;
    // Each run of dark columns becomes one line. Both branches move x on themselves, so the loop
    // header has no step.
    for (std::uint32_t x = 0; x < crop->width;) {
      if (!dark(x)) {
        ++x;
        continue;
      }
      const std::uint32_t start = x;
      while (x < crop->width && dark(x))
        ++x;
      // Whole ink is 196 - 40 = 156 or 290 - 204 = 86 columns wide. Another width means that the
      // crop's edge cut the line, and the answer is then the wrong word, which the expectations
      // reject.
      const bool cut = x - start != 156 && x - start != 86; // the two lines' ink, whole
      regions.push_back(line(start, top, x - start, 16, cut ? "tarafır" : "tarafın"));
    }
    return json{{"w", crop->width}, {"h", crop->height}, {"regions", regions}};
  };
  recognize_page(testing::failing_layout(), ocr, page, "strict", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  const json blocks = page_record_json(page)["blocks"];
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "tarafın") << "the left zone's crop reaches its last letter";
  EXPECT_EQ(blocks[1]["text"], "tarafın") << "the left line's tail in the right zone's crop is not the right zone's";
  EXPECT_EQ(blocks[0]["lines"][0]["x"], 40);
  EXPECT_EQ(blocks[1]["lines"][0]["x"], 204);
}

// A key/value line of a petition's head as the layout model boxes it: the box stops 120 pixels before the line
// does, and its top passes under the dot of the İ. The stand-in engine reads what a real one reads from such a
// crop: the line cut short where the crop does not hold all its ink, and an I where the dot is not in the crop.
TEST_F(PageRecognition, StrictRoadCropsFollowTheInkPastTheZone) {
  RgbImage image{400, 120, std::vector<std::uint8_t>(std::size_t{400} * 120 * 3, 255)};
  const auto ink = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x)
        for (std::size_t c = 0; c < 3; ++c)
          image.pixels[(std::size_t{y} * image.width + x) * 3 + c] = 0;
  };
  // The zone's box ends at column 180, inside the third word (158 to 209), and the last word
  // starts at 218. The crop has to follow the ink past the box and over a gap of 8 columns to
  // reach the line's end at 300.
  for (const auto &[x0, x1] : {std::pair{40u, 90u}, {98u, 150u}, {158u, 210u}, {218u, 300u}}) // words, 8 apart
    ink(x0, x1, 40, 56);
  // The dot fills rows 35 to 37, rows 38 and 39 are white, and the letters start at row 40. The
  // dot is thus a separate piece of ink that a crop along the box would miss.
  ink(62, 66, 35, 38); // the dot over the İ, above the zone's box
  ASSERT_TRUE(write_png(work, image).has_value());
  PageRecord page = scanned({zone("text", 40, 40, 140, 20)});
  ocr.answer = [](const std::string &path) {
    const auto crop = decode_page_image(path);
    json regions = json::array();
    if (!crop)
      return json{{"regions", regions}};
    const auto dark = [&](std::uint32_t x, std::uint32_t y) {
      return crop->pixels[(std::size_t{y} * crop->width + x) * 3] < 128;
    };
    // The bounds of the dark pixels in the crop. They stay empty when the crop holds no ink, and
    // the answer then has no lines.
    std::optional<std::uint32_t> top, bottom, left, right;
    for (std::uint32_t y = 0; y < crop->height; ++y)
      for (std::uint32_t x = 0; x < crop->width; ++x)
        if (dark(x, y)) {
          top = top.value_or(y);
          bottom = y;
          left = std::min(left.value_or(x), x);
          right = std::max(right.value_or(x), x);
        }
    if (!top)
      return json{{"regions", regions}};
    std::uint32_t body = *top; // the first row of the longest run of dark rows: the letters, not the dot
    // Counts consecutive dark rows and remembers where the longest run starts. With the dot in the
    // crop the runs are 3 rows and then 16, and body moves to the top of the second, the letters.
    // Without the dot the letters are the first run and body stays equal to top.
    for (std::uint32_t y = *top, run = 0, best = 0; y <= *bottom; ++y) {
      bool any = false;
      for (std::uint32_t x = 0; x < crop->width && !any; ++x)
        any = dark(x, y);
      run = any ? run + 1 : 0;
      if (run > best) {
        best = run;
        body = y + 1 - run;
      }
    }
    // Ink above the body means that the dot is in the crop, so the word is read with İ instead of
    // I.
    const bool dotted = body > *top;
    const bool cut = *right + 1 - *left != 260; // the line's ink, whole
    std::string text = dotted ? "VEKİLİ" : "VEKILI";
    text += cut ? " : Av. Kübra" : " : Av. Kübra ÇAĞLAYAN, BEŞİKTAŞ";
    // The region starts at the letters and not at the dot, so its height is that of the 16 letter
    // rows.
    regions.push_back(line(*left, body, *right + 1 - *left, *bottom + 1 - body, text));
    return json{{"w", crop->width}, {"h", crop->height}, {"regions", regions}};
  };
  recognize_page(testing::failing_layout(), ocr, page, "strict", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  const json blocks = page_record_json(page)["blocks"];
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["text"], "VEKİLİ : Av. Kübra ÇAĞLAYAN, BEŞİKTAŞ");
  EXPECT_EQ(blocks[0]["lines"][0]["x"], 40);
  EXPECT_EQ(blocks[0]["lines"][0]["w"], 260);
}

TEST_F(PageRecognition, RepeatedNotesAppearOnce) {
  PageRecord page = scanned({zone("text", 10, 10, 50, 50), zone("text", 100, 10, 50, 50), zone("seal", 200, 10, 50, 50),
                             zone("text", 300, 10, 50, 50)});
  int call = 0;
  ocr.answer = [&](const std::string &) {
    ++call;
    return json{{"regions", json::array()}, {"ocr_error", call == 3 ? "başka" : "aynı hata"}};
  };
  recognize_page(testing::failing_layout(), ocr, page, "strict", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  // A note is dropped when it equals the one just before it. The second call's note falls away,
  // while the fourth call's is kept because the seal's different note stands between them.
  EXPECT_EQ(page_record_json(page)["render_error"], "aynı hata; başka; aynı hata");
}

TEST_F(PageRecognition, MixedRoad) {
  const json digital{{"type", "text"}, {"label", "text"},          {"x", 0},      {"y", 0}, {"w", 612},
                     {"h", 100},       {"text", "KARAR VE HÜKÜM"}, {"score", 1.0}};
  PageRecord codes_only = parse_page_record(
      json{{"source", "karma"},
           {"needs_review", true},
           {"work_path", (dir.path / "yok.png").string()},
           {"ocr_w", 612.0},
           {"ocr_h", 792.0},
           {"digital_blocks", json::array({digital})},
           {"zones",
            json::array({zone("dijital", 0, 0, 612, 100),
                         json{{"type", "qr"}, {"x", 10}, {"y", 500}, {"w", 50}, {"h", 50}, {"code_text", "ABC"}}})}});
  // The page has its text layer and a code that is already decoded, so no zone needs pixels. The
  // missing image therefore leaves no error, and the code's text follows that of the layer.
  recognize_page(testing::failing_layout(), ocr, codes_only, "full", std::nullopt,
                 read_code_formats(current_settings()), temp_root(current_settings()), base::log_to_stderr);
  EXPECT_FALSE(page_member(codes_only, "render_error").has_value());
  EXPECT_EQ(page_record_json(codes_only)["text"], "KARAR VE HÜKÜM\nABC");
  EXPECT_DOUBLE_EQ(page_record_json(codes_only)["score"].get<double>(), 1.0);

  // The copy gets a figure that would have to be read, but a page width of 0, so points cannot be
  // turned into pixels. The page gets a note in render_error instead of the figure's text.
  PageRecord no_size = codes_only;
  set_page_member(no_size, "ocr_w", 0);
  set_page_member(no_size, "zones", json::array({zone("figure", 10, 200, 100, 100)}));
  recognize_page(testing::failing_layout(), ocr, no_size, "full", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  EXPECT_EQ(page_record_json(no_size)["render_error"],
            "sayfanın görüntü bölgeleri OCR'lanamadı (sayfa görüntüsü oluşturulamamış)");

  // With the working image (400 × 300 pixels for 612 × 792 points): the figure's line that repeats the text layer
  // goes, the other stays. The crop stands on a white margin of 16 pixels, which the engine's coordinates include.
  ocr.answer = [](const std::string &) {
    // Across, a pixel stands for 612 / 400 = 1.53 points; down, for 792 / 300 = 2.64. Less the
    // margin, the lines start at rows 0, 10 and 20, which is 0, 26.4 and 52.8 points, all within
    // the text layer's block of 100. Karar goes because the layer has that word there, in
    // capitals; the other two texts are not in the layer and stay.
    return json{{"regions", json::array({line(16, 16, 10, 3, "Karar", 0.95), line(16, 26, 10, 3, "resim yazısı", 0.95),
                                         line(16, 36, 10, 3, "ek satır", 0.95)})}};
  };
  PageRecord mixed = codes_only;
  set_page_member(mixed, "work_path", work.string());
  set_page_member(mixed, "zones", json::array({zone("figure", 0, 0, 100, 100)}));
  recognize_page(testing::failing_layout(), ocr, mixed, "full", std::nullopt, read_code_formats(current_settings()),
                 temp_root(current_settings()), base::log_to_stderr);
  // The count covers the whole test, so the two pages before this one were finished without the
  // engine.
  EXPECT_EQ(ocr.page_calls.size(), 1u);
  EXPECT_EQ(page_record_json(mixed)["text"], "KARAR VE HÜKÜM\nresim yazısı\nek satır");
  EXPECT_EQ(recognition_folders(), 0u);
}

TEST(RecognizePages, EmptyListStartsAndFinishes) {
  testing::FakeOcr ocr;
  std::vector<json> events;
  std::vector<PageRecord> pages;
  // A list without pages still gives a start and a finish event, and the finish carries its seven
  // counters at zero instead of leaving them out.
  const auto stats = recognize_pages(
      testing::failing_layout(), ocr, pages, "full", [&](const json &e) { events.push_back(e); },
      [](const std::string &) {}, [] { return false; }, current_settings());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"type", "start"}, {"ndocs", 0}}));
  EXPECT_EQ(
      events[1]["stats"],
      (json{{"digital_pages", 0}, {"hata", 0}, {"img", 0}, {"ocr_pages", 0}, {"office", 0}, {"pdf", 0}, {"udf", 0}}));
  EXPECT_EQ(stats, RunCounters{});
}

class JobRecognition : public ::testing::Test {
protected:
  testing::ScratchDir dir;
  testing::FakeOcr ocr;
  std::vector<json> events;
  std::vector<PageRecord> pages;

  // Appends scans without zones that wait for recognition, so it can be called once per document.
  // Pages count from 1 but file names from 0: page 1 of a.pdf has the image a.pdf0.png.
  void add_scanned(std::size_t count, const std::string &doc) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto path = dir.path / (doc + std::to_string(i) + ".png");
      ASSERT_TRUE(write_png(path, testing::page_image(64, 64, false)).has_value());
      pages.push_back(parse_page_record(json{{"doc", doc},
                                             {"page", i + 1},
                                             {"pages_total", count},
                                             {"source", "ocr"},
                                             {"needs_review", true},
                                             {"work_path", path.string()},
                                             {"zones", json::array()}}));
    }
  }
  // The layout finds no boxes, so a page's text rests on the engine's lines alone. Events pile up
  // over several calls, so a test that looks them up by index should run once.
  RunCounters run(
      std::string_view mode, const std::function<bool()> &cancelled = [] { return false; }) {
    return recognize_pages(
        testing::fixed_layout({}), ocr, pages, mode, [&](const json &e) { events.push_back(e); },
        [](const std::string &) {}, cancelled, current_settings());
  }
  std::size_t doc_events() const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const json &e) { return e["type"] == "doc"; }));
  }
};

TEST_F(JobRecognition, BatchedPreRecognitionFeedsThePages) {
  ocr.batch = 8;
  add_scanned(10, "a.pdf");
  const auto stats = run("full");
  // Ten pages in batches of 8 make base passes of 8 and 2, followed by one tiled pass over all
  // ten. No page is read singly afterwards, since each already has its lines.
  ASSERT_EQ(ocr.base_calls.size(), 2u);
  EXPECT_EQ(ocr.base_calls[0].size(), 8u);
  EXPECT_EQ(ocr.base_calls[1].size(), 2u);
  ASSERT_EQ(ocr.tiled_calls.size(), 1u);
  EXPECT_EQ(ocr.tiled_calls[0].size(), 10u);
  EXPECT_TRUE(ocr.page_calls.empty());
  // One event per batch and one per page: 2 + 10. The batch events follow the start event and name
  // the first page of their batch, 1 and 9.
  EXPECT_EQ(doc_events(), 12u);
  EXPECT_EQ(events[1]["page"], 1u);
  EXPECT_EQ(events[2]["page"], 9u);
  EXPECT_EQ(stats[RunCounter::OcrPages], 10u);
  EXPECT_EQ(events.back()["type"], "finish");
}

// Pages read in batches are placed side by side; the records and events are those of the pages placed one after
// another as each is read (pages with zones and without, one whose layout fails, one unreadable image).
TEST_F(JobRecognition, PagesPlacedSideBySideEndAsOneAfterAnother) {
  add_scanned(12, "a.pdf");
  add_scanned(5, "b.pdf");
  // Pages with an even index get zones and the others need the layout. Index 7 has neither zones
  // nor an image that can be opened, so it has to end with a render_error in each run.
  for (std::size_t p = 0; p < pages.size(); p += 2)
    set_page_member(pages[p], "zones", json::array({zone("title", 0, 0, 64, 20), zone("text", 0, 24, 64, 40)}));
  set_page_member(pages[7], "work_path", (dir.path / "yok.png").string());
  ocr.answer = [](const std::string &path) {
    const std::string name = std::filesystem::path(path).stem().string();
    return json{{"w", 64},
                {"h", 64},
                {"regions", json::array({line(2, 2, 50, 12, "BAŞLIK " + name), line(2, 30, 60, 10, "metin " + name),
                                         line(2, 48, 60, 10, "son " + name)})}};
  };
  // Recognition changes the records in place, so each batched run starts from this copy.
  const std::vector<PageRecord> before = pages;
  const auto layout = [](const RgbImage &image) -> std::expected<std::vector<LayoutBox>, std::string> {
    if (image.width == 0)
      return std::unexpected(std::string("boş"));
    return std::vector<LayoutBox>{LayoutBox{"text", 0.9f, 0, 20, 64, 44}};
  };
  const auto recognise = [&](std::size_t batch, std::vector<PageRecord> &into, std::vector<json> &said) {
    ocr.batch = batch;
    return recognize_pages(
        layout, ocr, into, "full", [&](const json &e) { said.push_back(e); }, [](const std::string &) {},
        [] { return false; }, current_settings());
  };
  // A batch size of 1 turns the reading ahead off, so this run places the pages one after another.
  // Its result stays in pages and is the measure for the batched runs.
  std::vector<json> one_by_one_events;
  const auto one_by_one_stats = recognise(1, pages, one_by_one_events);
  // Batches of 8 read the 17 pages in one strip; batches of 2 in three, each placed while the next is read.
  for (const std::size_t batch : {8u, 2u}) {
    SCOPED_TRACE(batch);
    ocr.base_calls.clear();
    std::vector<PageRecord> side_by_side = before;
    std::vector<json> side_by_side_events;
    const auto side_by_side_stats = recognise(batch, side_by_side, side_by_side_events);
    // Rounded up: 17 pages make 3 batches of 8 or 9 batches of 2.
    const std::size_t batches = (pages.size() + batch - 1) / batch;
    EXPECT_EQ(ocr.base_calls.size(), batches);
    EXPECT_EQ(side_by_side, pages);
    EXPECT_EQ(side_by_side_events.size(), one_by_one_events.size() + batches) << "one more event per batch read";
    EXPECT_EQ(side_by_side_stats, one_by_one_stats);
  }
  EXPECT_EQ(page_record_json(pages[2])["text"], "BAŞLIK a.pdf2\nmetin a.pdf2\nson a.pdf2");
  EXPECT_NE(page_member(pages[7], "render_error"), std::nullopt);
}

// The engine reads the next pages while the pages it read before are placed: with batches of two, the batch after
// the first strip of eight pages waits until those eight have been laid out, which never happens if the placing
// waits for the engine's last batch.
TEST_F(JobRecognition, PagesArePlacedWhileTheEngineReadsTheNext) {
  std::atomic<std::size_t> laid_out{0};
  const LayoutDetector layout = [&](const RgbImage &) -> std::expected<std::vector<LayoutBox>, std::string> {
    ++laid_out;
    return std::vector<LayoutBox>{};
  };
  struct Waiting : testing::FakeOcr {
    std::atomic<std::size_t> *laid_out = nullptr;
    bool placed_before_next = false;
    std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &paths) override {
      // The base class adds to base_calls in the call below, so a size of 4 means that the fifth
      // batch is about to be read. The four batches of 2 before it are the first strip of eight
      // pages.
      if (base_calls.size() == 4) {
        // The deadline of 20 seconds turns a wait that would not end into a failed expectation.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (*laid_out < 8 && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        placed_before_next = *laid_out >= 8;
      }
      return FakeOcr::ocr_chunk_base_pass(paths);
    }
  } engine;
  engine.batch = 2;
  engine.laid_out = &laid_out;
  add_scanned(12, "a.pdf");
  const auto stats = recognize_pages(
      layout, engine, pages, "full", [](const json &) {}, [](const std::string &) {}, [] { return false; },
      current_settings());
  EXPECT_TRUE(engine.placed_before_next);
  EXPECT_EQ(engine.tiled_calls.size(), 2u);
  EXPECT_EQ(laid_out, 12u);
  EXPECT_EQ(stats[RunCounter::OcrPages], 12u);
}

TEST_F(JobRecognition, StrictModeAndSingleBatchSkipThePreRecognition) {
  ocr.batch = 8;
  add_scanned(3, "a.pdf");
  run("strict");
  EXPECT_TRUE(ocr.base_calls.empty());
  EXPECT_EQ(ocr.page_calls.size(), 0u) << "a page without zones has nothing to read on the strict road";
  pages.clear();
  add_scanned(3, "b.pdf");
  // With a batch of 1 each page is read on its own. The count of 3 stands for this run alone, as
  // the strict one made no call.
  ocr.batch = 1;
  run("full");
  EXPECT_TRUE(ocr.base_calls.empty());
  EXPECT_EQ(ocr.page_calls.size(), 3u);
}

TEST_F(JobRecognition, OtherPagesAreRebuiltFromTheirBlocks) {
  // This page has no blocks, so there is nothing to rebuild from: its md stays and no text is
  // added.
  pages.push_back(
      parse_page_record(json{{"doc", "a"}, {"needs_review", false}, {"source", "dijital"}, {"md", "eski"}}));
  // An empty block list is still a list: the page is rebuilt and gets an empty text instead of
  // none.
  pages.push_back(parse_page_record(
      json{{"doc", "a"}, {"needs_review", false}, {"blocks", json::array()}, {"blocks_edited", true}}));
  // Here needs_review is the string true and not a boolean, so the page does not count as waiting
  // for recognition and is rebuilt from its blocks.
  pages.push_back(parse_page_record(
      json{{"doc", "b"}, {"needs_review", "true"}, {"blocks", json::array({json{{"type", "text"}, {"text", "x"}}})}}));
  const auto stats = run("full");
  EXPECT_EQ(page_record_json(pages[0])["md"], "eski");
  EXPECT_FALSE(page_member(pages[0], "text").has_value());
  EXPECT_EQ(page_record_json(pages[1])["text"], "");
  EXPECT_EQ(page_record_json(pages[2])["text"], "x");
  // None of the three is read by the engine, so they count as digital, even the two without a
  // source. ndocs counts the distinct doc values, a and b.
  EXPECT_EQ(stats[RunCounter::DigitalPages], 3u);
  EXPECT_EQ(events[0]["ndocs"], 2u);
  EXPECT_EQ(events[1]["page"], 1) << "a page without a number counts as 1";
}

TEST_F(JobRecognition, CancelDuringPreRecognitionChangesNothing) {
  ocr.batch = 8;
  add_scanned(10, "a.pdf");
  const auto before = pages;
  int checks = 0;
  // The first check answers false and lets the batch of 8 be read; the second answers true and
  // stops before the other 2. The tiled pass is then left out, the records stay as they were, and
  // the finish event still comes.
  run("full", [&] { return ++checks > 1; });
  EXPECT_EQ(ocr.base_calls.size(), 1u);
  EXPECT_TRUE(ocr.tiled_calls.empty());
  EXPECT_EQ(pages, before);
  EXPECT_EQ(events.back()["type"], "finish");
}

TEST_F(JobRecognition, ShortBasePassLeavesPagesToReadThemselves) {
  ocr.batch = 8;
  add_scanned(8, "a.pdf");
  // An engine that gives back 3 records for 8 paths. The tiled pass goes on with those 3, and the
  // 5 pages left without a record are read singly, so no page of the document is skipped.
  struct Short : testing::FakeOcr {
    std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &paths) override {
      auto all = FakeOcr::ocr_chunk_base_pass(paths);
      all.resize(3);
      return all;
    }
  } short_ocr;
  short_ocr.batch = 8;
  recognize_pages(
      testing::fixed_layout({}), short_ocr, pages, "full", [](const json &) {}, [](const std::string &) {},
      [] { return false; }, current_settings());
  EXPECT_EQ(short_ocr.tiled_calls.at(0).size(), 3u);
  EXPECT_EQ(short_ocr.page_calls.size(), 5u);
}

} // namespace
} // namespace varno::doclayer
