// The page stages both jobs share: events, folders and names, the document stamp, the page-kind tests, the page
// raster sizes, the closing of a page record from its blocks and the straightening of a page image.

#include "doclayer/src/pipeline/page_road.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PageRoadEvents, DocumentAndPageEventsOfBothJobs) {
  // The place holds a zero-based document index, and the events count from one: 2 is sent as i 3,
  // and page index 0 as page 1.
  const DocumentPlace place{2, 5, "dava.pdf"};
  RunCounters stats;
  stats[RunCounter::Hata] = 1;
  stats[RunCounter::Pdf] = 2;
  // Whole dumps are compared, so an added or renamed member fails too. With counters given, the
  // finish event lists the zero ones as well; without them it has no stats member. An event of
  // type Document still carries its page number but is sent as "doc".
  const std::vector<std::pair<json, std::string>> cases = {
      {run_start_event(5), R"({"ndocs":5,"type":"start"})"},
      {run_finish_event(5), R"({"ndocs":5,"type":"finish"})"},
      {run_finish_event(5, &stats),
       R"({"ndocs":5,"stats":{"digital_pages":0,"hata":1,"img":0,"ocr_pages":0,"office":0,"pdf":2,"udf":0},)"
       R"("type":"finish"})"},
      {document_event(place, "render"), R"({"i":3,"n":5,"name":"dava.pdf","stage":"render","type":"doc"})"},
      {document_event(place, "ocr", 4), R"({"i":3,"n":5,"name":"dava.pdf","npages":4,"stage":"ocr","type":"doc"})"},
      {page_event(place, "layout", 0, 4, PageEventType::Page),
       R"({"i":3,"n":5,"name":"dava.pdf","npages":4,"page":1,"stage":"layout","type":"page"})"},
      {page_event(place, "analyze", 3, 4, PageEventType::Document),
       R"({"i":3,"n":5,"name":"dava.pdf","npages":4,"page":4,"stage":"analyze","type":"doc"})"},
  };
  for (const auto &[event, text] : cases)
    EXPECT_EQ(event.dump(), text);
}

// The PDF reader's image debug lines reach standard error only while the switch is on.
TEST(PageRoadSettings, ImageDebugLinesFollowTheSwitch) {
  // Switched off, the sink itself is empty, so a caller can test for it before building a line.
  EXPECT_FALSE(image_debug_log(Settings{}));
  Settings debug;
  debug.image_debug = true;
  const base::LogSink on = image_debug_log(debug);
  // Checked before the capture starts, so that an empty sink ends the test without leaving
  // standard error redirected. The sink adds the line end itself, as the comparison below shows.
  ASSERT_TRUE(on);
  ::testing::internal::CaptureStderr();
  on("DBG img 100x100");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DBG img 100x100\n");
}

TEST(PageRoadNames, FoldersAndPageFiles) {
  EXPECT_EQ(pages_folder_of("/out"), fs::path("/out/.varno_pages"));
  // The folder number is padded to three digits and used as given, while the page keys below count
  // from one: index 0 becomes 0001.
  EXPECT_EQ(document_folder("/out/.varno_pages", 7), fs::path("/out/.varno_pages/doc007"));
  EXPECT_EQ(document_folder("/p", 1234), fs::path("/p/doc1234"));
  EXPECT_EQ(page_file_name("prev", page_file_key(0), "jpg"), "prev_0001.jpg");
  EXPECT_EQ(page_file_name("raw", page_file_key(12344), "png"), "raw_12345.png");
}

TEST(PageRoadNames, AttachmentsKeepOnlyPlainExtensions) {
  struct Case {
    std::string name;
    std::string quick;    // DotlessAttachment::AsPng
    std::string analysis; // DotlessAttachment::WholeNameAsExtension
  };
  // Nothing of the name but its extension is used, in lower case, so the folder steps in
  // a/../../x.sh disappear. The two modes differ for foto alone, which has no dot and is short and
  // plain enough to serve as an extension. An ending with non-ASCII letters, an empty one, or the
  // eleven letters of abcdefghijk falls back to png in both modes.
  const std::vector<Case> cases = {
      {"EK1.PDF", "ek.pdf", "ek.pdf"},      {"foto.TIF", "ek.tif", "ek.tif"},
      {"foto", "ek.png", "ek.foto"},        {"a/../../x.sh", "ek.sh", "ek.sh"},
      {"kötü.şğü", "ek.png", "ek.png"},     {"x.", "ek.png", "ek.png"},
      {"çok_uzun_ad", "ek.png", "ek.png"},  {"abcdefghijk", "ek.png", "ek.png"},
      {"rapor.docx", "ek.docx", "ek.docx"}, {"", "ek.png", "ek.png"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(attachment_file_name(c.name, DotlessAttachment::AsPng), c.quick) << c.name;
    EXPECT_EQ(attachment_file_name(c.name, DotlessAttachment::WholeNameAsExtension), c.analysis) << c.name;
  }
}

TEST(PageRoadFolders, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
  varno::testing::ScratchDir dir;
  EXPECT_TRUE(make_work_folder(dir.path / "a" / "b").has_value());
  EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b"));
  // Making a folder that is already there counts as success, so a repeated run can call this
  // again.
  EXPECT_TRUE(make_work_folder(dir.path / "a" / "b").has_value());
  std::ofstream(dir.path / "dosya") << "x";
  // dosya is a plain file, so no folder can be made below it; the error has to come back as a
  // value whose text names the folder.
  auto made = make_work_folder(dir.path / "dosya" / "doc000");
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("klasör oluşturulamadı (")) << made.error();
  EXPECT_NE(made.error().find("doc000"), std::string::npos) << made.error();
}

TEST(PageRoadStamp, DuplicatesAreShownBelowTheInputRoot) {
  varno::testing::ScratchDir dir;
  const auto a = dir.path / "a.pdf";
  const auto b = dir.path / "alt" / "a.pdf";
  const auto c = dir.path / "c.pdf";
  fs::create_directories(dir.path / "alt");
  std::ofstream(a) << "aynı";
  std::ofstream(b) << "aynı";
  std::ofstream(c) << "başka";
  const std::vector<fs::path> documents{a, b, c};
  JobOptions options;
  // With the option off, files of equal content are all kept and no copies are reported.
  options.use_dedup = false;
  const DuplicateFilter all = filter_duplicate_files(documents, options, [](const std::string &) {});
  EXPECT_EQ(all.keep, documents);
  EXPECT_TRUE(all.copies_of(a).empty());

  options.use_dedup = true;
  const DuplicateFilter filter = filter_duplicate_files(documents, options, [](const std::string &) {});
  // Of files with equal content the first in the given order is kept. b differs from a in its
  // folder and not in its bytes, and it is listed under a, so its path is not lost.
  EXPECT_EQ(filter.keep, (std::vector<fs::path>{a, c}));
  ASSERT_EQ(filter.copies_of(a), std::vector<fs::path>{b});

  DocumentStamp stamp = document_stamp(a, "a.pdf", DocumentKind::Pdf, dir.path, filter.copies_of(a));
  // The stamp is made without a page count, so this has to be set before the records are stamped.
  stamp.pages_total = 2;
  std::vector<PageRecord> records(2);
  duplicates_record(records, stamp);
  // The copy is shown relative to the input root as alt/a.pdf; its bare file name would be the
  // same as that of the document kept.
  EXPECT_EQ(page_record_json(records[1]).dump(),
            R"({"doc":"a.pdf","doc_rel":"a.pdf","duplicates":["alt/a.pdf"],"file":"a.pdf",)"
            R"("kind":"pdf","page":2,"pages_total":2})");
  // Without an input root there is nothing to be relative to, so doc_rel falls back to the file
  // name.
  const DocumentStamp lone = document_stamp(c, "c.pdf", DocumentKind::Pdf, std::nullopt, filter.copies_of(c));
  EXPECT_TRUE(lone.duplicates.empty());
  EXPECT_EQ(lone.doc_rel, "c.pdf");
}

TEST(PageRoadKind, TextLayerLengthAndFullPageImages) {
  // The sentence has exactly 50 characters, the shortest length accepted here; its letters are
  // plain ASCII, so bytes and characters agree.
  const std::string fifty = "Davacinin talebi uzerine dosya incelendi ve karar.";
  EXPECT_TRUE(text_layer_usable("  " + fifty + "\n", GarbleCheck::OnUntrimmed));
  EXPECT_TRUE(text_layer_usable(fifty, GarbleCheck::OnTrimmed));
  // One character fewer is refused although the spaces bring the string to 54, so the length is
  // taken after trimming.
  EXPECT_FALSE(text_layer_usable("  " + fifty.substr(1) + "   ", GarbleCheck::OnUntrimmed));
  EXPECT_FALSE(text_layer_usable("", GarbleCheck::OnTrimmed));

  auto image = [](int x, int y, int w, int h) {
    EmbeddedImage embedded;
    embedded.box = PixelBox{x, y, w, h};
    return embedded;
  };
  // The part inside the page counts, and the largest image alone: two halves do not make a full page.
  EXPECT_DOUBLE_EQ(largest_image_share({image(-100, 0, 200, 100)}, 100, 100), 1.0);
  // Each half covers 5000 of 10000 pixels, which gives 0.5; adding them up would give 1.0 and call
  // the page a full image.
  EXPECT_DOUBLE_EQ(largest_image_share({image(0, 0, 100, 50), image(0, 50, 100, 50)}, 100, 100), 0.5);
  EXPECT_DOUBLE_EQ(largest_image_share({}, 100, 100), 0.0);

  std::vector<std::string> log;
  const base::LogSink sink = [&](const std::string &line) { log.push_back(line); };
  // A share of 84 percent is not enough and 90 is, so the limit lies between them. The refused
  // page logs nothing, which is why one line is expected below; page index 2 appears in it as s3.
  EXPECT_FALSE(full_page_image({image(0, 0, 100, 84)}, 100, 100, "d.pdf", 0, sink));
  EXPECT_TRUE(full_page_image({image(0, 0, 100, 90)}, 100, 100, "d.pdf", 2, sink));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "[KARAR] d.pdf s3: tam-sayfa görüntü (%90) + metin katmanı → TARANMIŞ sayfa olarak OCR (katman "
                    "yok sayıldı)");
}

TEST(PageRoadRasters, PreviewSizesAreCappedAtTheLongerSide) {
  struct Case {
    double width, height;
    std::int32_t w, h;
  };
  // Points are scaled by 150 / 72 and rounded up: 842 gives 1754.2, so 1755. If the longer side
  // passes 4000, the scale is reduced to fit: 3370 becomes 4000 and 2384 becomes 2829.7, so 2830.
  // A side is at least 1 pixel, which also covers zero and NaN. An infinite width brings both
  // sides down to 1, while a NaN width leaves the height at 10 * 150 / 72, so 21.
  const std::vector<Case> cases = {
      {612, 792, 1275, 1650},    {595, 842, 1240, 1755}, {2384, 3370, 2830, 4000},
      {14400, 100, 4000, 28},    {0, 0, 1, 1},           {std::numeric_limits<double>::infinity(), 10, 1, 1},
      {std::nan(""), 10, 1, 21},
  };
  for (const auto &c : cases) {
    const PixelSize size = preview_raster_size(c.width, c.height);
    EXPECT_EQ(size.width, c.w) << c.width << " × " << c.height;
    EXPECT_EQ(size.height, c.h) << c.width << " × " << c.height;
  }
  // An index that fits is passed on unchanged, and a larger one stops at 0xFFFF. Cutting 1 << 20
  // to 16 bits would give 0 and open the first page instead.
  EXPECT_EQ(pdf_page_index(3), 3u);
  EXPECT_EQ(pdf_page_index(1u << 20), 0xFFFFu);
}

// The three ways a page read in one pass is closed: the quick job's recognised page keeps a line for every block,
// its text-layer page falls back to the Markdown when no block has text, the analysis's text-layer page does not.
TEST(PageRoadClosing, TextLinesAndScoreOfEachRoad) {
  BlockRecord first;
  first.type = "text";
  first.text = "Dava";
  BlockRecord empty;
  empty.type = "text";
  BlockRecord code;
  code.type = "qr";
  code.text = "";
  // The score is given by the closing, as the blocks made above carry none of their own.
  const PageClosing recognised{BlockTextLines::EveryBlock, TextWithoutLines::Empty, 0.912};
  const PageClosing quick_digital{BlockTextLines::BlocksWithText, TextWithoutLines::Markdown, 1.0};
  const PageClosing analysis_digital{BlockTextLines::BlocksWithText, TextWithoutLines::Empty, 1.0};
  // The empty block in the middle shows the difference: with a line for every block it leaves a
  // blank line, otherwise it is skipped. For {empty, code} the first road joins two empty texts
  // into a single line feed, the second takes the Markdown with its QR mark, and the third stays
  // empty. With no blocks at all the Markdown is empty too, so the three agree.
  const struct {
    std::vector<BlockRecord> blocks;
    PageClosing closing;
    const char *text;
  } cases[] = {
      {{first, empty, first}, recognised, "Dava\n\nDava"},
      {{first, empty, first}, quick_digital, "Dava\nDava"},
      {{first, empty, first}, analysis_digital, "Dava\nDava"},
      {{empty, code}, recognised, "\n"},
      {{empty, code}, quick_digital, "\n*(QR)*\n"},
      {{empty, code}, analysis_digital, ""},
      {{}, recognised, ""},
      {{}, quick_digital, ""},
  };
  for (const auto &c : cases) {
    PageRecord record;
    close_page_record(record, c.blocks, c.closing);
    EXPECT_EQ(text_or_empty(record.text), c.text) << text_or_empty(record.md);
    ASSERT_TRUE(record.blocks.has_value());
    EXPECT_EQ(record.blocks->size(), c.blocks.size());
    ASSERT_TRUE(record.score.has_value());
    // The score is kept as a floating number, so 1.0 does not turn into an integer 1 when the
    // record is stored.
    EXPECT_FALSE(record.score->is_integer());
    EXPECT_EQ(record.score->value(), c.closing.score);
  }
}

// ---- Straightening a page image ----

// A white page with dark bars, leaning by `degrees`.
RgbImage leaning_page(double degrees) {
  RgbImage image{400, 300, std::vector<std::uint8_t>(400u * 300u * 3u, 255)};
  // The bars lean around x 200, the middle of the page. At 2 degrees the slope is about 0.035, so
  // the ends, some 160 pixels away, move by about 6 pixels.
  const double slope = std::tan(degrees * 3.14159265358979 / 180.0);
  for (int bar = 0; bar < 8; ++bar)
    for (int x = 40; x < 360; ++x)
      for (int t = 0; t < 6; ++t) {
        // Eight bars, 6 pixels thick and 28 apart, start at y 40, so an upright page is dark down
        // to y 241. Rounding to whole pixels turns the lean into small steps.
        const int y = 40 + bar * 28 + t + static_cast<int>(std::lround(slope * (x - 200)));
        // At the angles used here no pixel leaves the image; the check keeps a steeper lean from
        // writing outside the buffer.
        if (y >= 0 && y < 300)
          for (std::size_t c = 0; c < 3; ++c)
            image.pixels[(static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x)) * 3 + c] = 0;
      }
  return image;
}

// A page whose first pixel is red, to see which corner it went to.
RgbImage marked_page() {
  RgbImage image{4, 2, std::vector<std::uint8_t>(4u * 2u * 3u, 255)};
  image.pixels[0] = 255;
  image.pixels[1] = 0;
  image.pixels[2] = 0;
  return image;
}

// Gives every kind of failure its own prefix, so a test can tell from the logged line which step
// failed and whether it was the page or its preview.
Straightening logged_as(FailedTurn failed_turn, ChangedPixels changed) {
  return Straightening{.failed_turn = failed_turn,
                       .changed = changed,
                       .lines = {.turn_failed = [](const std::string &e) { return "turn: " + e; },
                                 .preview_turn_failed = [](const std::string &e) { return "preview turn: " + e; },
                                 .deskew_failed = [](const std::string &e) { return "deskew: " + e; },
                                 .preview_deskew_failed = [](const std::string &e) { return "preview deskew: " + e; }}};
}

TEST(PageRoadStraightening, AFailedTurnCountsAsTheRoadSays) {
  varno::testing::ScratchDir dir;
  struct Case {
    FailedTurn failed_turn;
    ChangedPixels changed;
    bool writable;
    std::int64_t turn;
    bool pixels_kept;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {FailedTurn::CountsAsUpright, ChangedPixels::WrittenToFile, true, 90, true, 0},
      {FailedTurn::CountsAsUpright, ChangedPixels::WrittenToFile, false, 0, false, 1},
      {FailedTurn::CountsAsTurned, ChangedPixels::WrittenToFile, false, 90, false, 1},
      // Pixels kept in memory are not written, so their turn cannot fail.
      {FailedTurn::CountsAsUpright, ChangedPixels::KeptInMemory, false, 90, true, 0},
  };
  for (const auto &c : cases) {
    // The folder yok is not created, so a write to this path fails without any change to
    // permissions.
    const fs::path path = c.writable ? dir.path / "sayfa.png" : dir.path / "yok" / "sayfa.png";
    PageImage image{.path = path, .pixels = std::make_shared<const RgbImage>(marked_page()), .preview = std::nullopt};
    std::vector<std::string> lines;
    const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
    // A failed write returns 0 when it counts as upright and 90 when it counts as turned. Both
    // drop the pixels held in memory, so a caller must expect a null pointer afterwards.
    EXPECT_EQ(turn_page_image(image, 90, logged_as(c.failed_turn, c.changed), log), c.turn);
    ASSERT_EQ(lines.size(), c.lines);
    if (!lines.empty()) {
      EXPECT_TRUE(lines[0].starts_with("turn: ")) << lines[0];
    }
    ASSERT_EQ(image.pixels != nullptr, c.pixels_kept);
    if (image.pixels) {
      // The image of 4 by 2 becomes 2 by 4. A clockwise turn moves the red pixel to column 1 of
      // row 0, which starts at byte 3: its red value is 255 and its green 0.
      EXPECT_EQ(image.pixels->width, 2u);
      EXPECT_EQ(image.pixels->pixels[3], 255) << "the red corner went to the top right";
      EXPECT_EQ(image.pixels->pixels[4], 0);
    }
    // The writable cases share one file name, so a case that keeps its pixels in memory would find
    // the file of an earlier case if it were also marked writable.
    EXPECT_EQ(fs::exists(path), c.writable && c.changed == ChangedPixels::WrittenToFile);
  }
  // A turn of 0 touches nothing.
  PageImage untouched{.path = dir.path / "yok" / "x.png", .pixels = nullptr, .preview = std::nullopt};
  // The image has no pixels and its path lies in a missing folder, so an attempt to read or write
  // it would fail; a logged line fails the test.
  EXPECT_EQ(turn_page_image(untouched, 0, logged_as(FailedTurn::CountsAsTurned, ChangedPixels::WrittenToFile),
                            [](const std::string &) { ADD_FAILURE(); }),
            0);
}

TEST(PageRoadStraightening, TheDeskewLeavesThePixelsItMadeAndTakesThePreviewAlong) {
  varno::testing::ScratchDir dir;
  const fs::path page = dir.path / "ocr_0001.png";
  const fs::path preview = dir.path / "prev_0001.png";
  // Page and preview start with the same pixels, so after a turn by the same angle they must still
  // be equal.
  ASSERT_TRUE(write_png(page, leaning_page(2.0)));
  ASSERT_TRUE(write_png(preview, leaning_page(2.0)));
  std::vector<std::string> lines;
  const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
  const Straightening how = logged_as(FailedTurn::CountsAsTurned, ChangedPixels::WrittenToFile);

  // No pixels are held, so the deskew has to decode the page from its file first.
  PageImage leaning{.path = page, .pixels = nullptr, .preview = preview};
  const DeskewResult rotated = deskew_page_image(leaning, how, log);
  ASSERT_EQ(rotated.kind, DeskewResult::Kind::Rotated);
  EXPECT_NE(rotated.angle, 0.0);
  EXPECT_TRUE(rotated.image.pixels.empty()) << "the pixels are the image's, not the result's";
  ASSERT_TRUE(leaning.pixels);
  // PNG loses nothing, so the decoded file can be compared with the pixels in memory byte for
  // byte.
  EXPECT_EQ(decode_image_by_extension(page)->pixels, leaning.pixels->pixels) << "written over the file";
  EXPECT_EQ(decode_image_by_extension(preview)->pixels, leaning.pixels->pixels)
      << "the preview straightened by the same angle";
  EXPECT_TRUE(lines.empty());

  // A straight page: the pixels decoded from the file, which stays as it is.
  const fs::path upright = dir.path / "ocr_0003.png";
  ASSERT_TRUE(write_png(upright, leaning_page(0.0)));
  PageImage straight{.path = upright, .pixels = nullptr, .preview = std::nullopt};
  // Unchanged still fills the image's pixels, so the next step need not decode the file again.
  EXPECT_EQ(deskew_page_image(straight, how, log).kind, DeskewResult::Kind::Unchanged);
  ASSERT_TRUE(straight.pixels);
  EXPECT_EQ(straight.pixels->pixels, leaning_page(0.0).pixels);

  // Pixels that cannot be written over their file: the deskew fails, is logged, and the image keeps its pixels.
  const auto held = std::make_shared<const RgbImage>(leaning_page(2.0));
  PageImage unwritable{.path = dir.path / "yok" / "ocr_0002.png", .pixels = held, .preview = std::nullopt};
  EXPECT_EQ(deskew_page_image(unwritable, how, log).kind, DeskewResult::Kind::Failed);
  // Compares the pointers and not just the contents: after a failed write the image must hold the
  // very same object, without the straightened pixels.
  EXPECT_EQ(unwritable.pixels, held);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("deskew: ")) << lines[0];

  // Kept in memory, the same pixels are straightened without a file.
  PageImage in_memory{.path = dir.path / "yok" / "ocr_0002.png", .pixels = held, .preview = std::nullopt};
  EXPECT_EQ(deskew_page_image(in_memory, logged_as(FailedTurn::CountsAsUpright, ChangedPixels::KeptInMemory), log).kind,
            DeskewResult::Kind::Rotated);
  // The shared pixels are const, so the result is a new object, and held still has the leaning
  // page for its other users.
  EXPECT_NE(in_memory.pixels, held);
  // The one line is left from the failed write above; the deskew in memory adds none although its
  // path is just as unwritable.
  EXPECT_EQ(lines.size(), 1u);
}

TEST(PageRoadStraightening, APreviewHeldAsPixelsFollowsItsPageInMemory) {
  varno::testing::ScratchDir dir;
  std::vector<std::string> lines;
  const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
  const Straightening how = logged_as(FailedTurn::CountsAsTurned, ChangedPixels::KeptInMemory);
  // The folder is missing on purpose: a write by mistake would fail and log a line, and the checks
  // at the end would notice it.
  const fs::path nowhere = dir.path / "yok" / "ocr_0001.png";

  PageImage sideways{.path = nowhere,
                     .pixels = std::make_shared<const RgbImage>(marked_page()),
                     .preview = std::nullopt,
                     .preview_pixels = marked_page()};
  EXPECT_EQ(turn_page_image(sideways, 90, how, log), 90);
  ASSERT_TRUE(sideways.preview_pixels);
  // Both started as the marked page, so equal pixels mean that the preview made the same turn and
  // was not left behind.
  EXPECT_EQ(sideways.preview_pixels->pixels, sideways.pixels->pixels) << "the preview turned with its page";
  EXPECT_EQ(sideways.preview_pixels->width, 2u);

  const auto leaning = std::make_shared<const RgbImage>(leaning_page(2.0));
  PageImage skewed{.path = nowhere, .pixels = leaning, .preview = std::nullopt, .preview_pixels = leaning_page(2.0)};
  ASSERT_EQ(deskew_page_image(skewed, how, log).kind, DeskewResult::Kind::Rotated);
  ASSERT_TRUE(skewed.preview_pixels);
  // First the preview must have changed at all; being equal to the page would prove little if both
  // had stayed as they were.
  EXPECT_NE(skewed.preview_pixels->pixels, leaning->pixels);
  EXPECT_EQ(skewed.preview_pixels->pixels, skewed.pixels->pixels) << "the preview straightened by the same angle";

  // A straight page leaves its preview as it is, even one that leans on its own.
  PageImage straight{.path = nowhere,
                     .pixels = std::make_shared<const RgbImage>(leaning_page(0.0)),
                     .preview = std::nullopt,
                     .preview_pixels = leaning_page(2.0)};
  ASSERT_EQ(deskew_page_image(straight, how, log).kind, DeskewResult::Kind::Unchanged);
  // leaning_page gives the same pixels for the same angle, so the page used above can serve as the
  // expected preview. The angle is taken from the page, and the preview's own lean is not
  // measured.
  EXPECT_EQ(straight.preview_pixels->pixels, leaning->pixels);

  EXPECT_TRUE(lines.empty());
  // Checks the folder and not just the file, since creating the folder would already be a trace on
  // the disk.
  EXPECT_FALSE(fs::exists(dir.path / "yok")) << "nothing is written";
}

} // namespace
} // namespace varno::doclayer
