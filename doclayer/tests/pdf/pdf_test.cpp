// Page sizes, geometry, rendering, bad input, vector lines and embedded images, on PDFs written by the tests.

#include "doclayer/src/pdf/pdf.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/settings_guard.hpp"

namespace {

using namespace varno::doclayer;
using varno::testing::image_object;
using varno::testing::make_pdf;
using varno::testing::PageSetup;
using varno::testing::RawPdf;
using varno::testing::ScratchDir;
using varno::testing::shared_pdfium;
using varno::testing::text_op;

// ---- pixel sizes ----

struct SizeCase {
  // Page size in points, 72 to the inch, so a side in pixels is points × dpi / 72: 595 × 300 / 72
  // = 2479.2, which rounds to 2479.
  float w, h, dpi;
  // Upper limit for the longer side in pixels; 0 turns the limit off.
  std::uint32_t cap;
  std::int32_t ew, eh;
};

TEST(PdfPixelSize, FollowsDpiRoundingAndCap) {
  // When the cap bites, the longer side becomes the cap and the other follows the page's
  // proportions: 595 / 842 × 4000 = 2826.6, so 2827, and 1191 / 1684 × 4000 = 2829. A side that
  // would come to zero, or is not a number, becomes one pixel, so that no bitmap is asked for with
  // an empty side.
  const SizeCase cases[] = {
      {595, 842, 300, 4000, 2479, 3508},   // A4 at 300 dpi
      {595, 842, 400, 4000, 2827, 4000},   // 3306 × 4678 capped
      {1684, 1191, 300, 4000, 4000, 2829}, // landscape, 7017 × 4963 before the cap
      {1684, 1191, 300, 0, 7017, 4963},    // no cap
      {0.1f, 842, 150, 4000, 1, 1754},     // a sliver is still one pixel wide
      {0, 0, 150, 0, 1, 1},
      {NAN, 100, 72, 0, 1, 100},
      {1.0f, 1.0f, 36, 0, 1, 1},         // 0.5 rounds away from zero
      {3.0f, 5.0f, 36, 0, 2, 3},         // 1.5 → 2, 2.5 → 3
      {1e12f, 10, 72, 0, INT32_MAX, 10}, // saturates
  };
  // The checks are EXPECTs and print their inputs, so one wrong row does not hide the rows after
  // it.
  for (const auto &c : cases) {
    const PixelSize s = pixel_size_at_dpi(c.w, c.h, c.dpi, c.cap);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << " @" << c.dpi << " cap " << c.cap;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h << " @" << c.dpi << " cap " << c.cap;
  }
}

// ---- sizes, geometry and rendering ----

class PdfPages : public ::testing::Test {
protected:
  // A reference to the shared binding, not a library of its own: whatever state a test leaves in
  // it is met by the next one. The scratch directory, in contrast, is new for each test, because
  // gtest builds a fresh fixture object every time.
  PdfiumLibrary &lib = shared_pdfium();
  ScratchDir dir;
};

TEST_F(PdfPages, PageSizesFollowCropBoxAndRotation) {
  // Three ways to a size: the media box as it stands, the same box turned a quarter so that width
  // and height trade places, and a crop box that wins over the media box, 336 - 36 = 300 by 536 -
  // 36 = 500.
  auto path = dir.write("sizes.pdf", make_pdf({
                                         {.content = "", .media = "[0 0 612 792]"},
                                         {.content = "", .extra = "/Rotate 90", .media = "[0 0 612 792]"},
                                         {.content = "", .extra = "/CropBox [36 36 336 536]"},
                                     }));
  auto sizes = pdf_page_size(lib, path);
  ASSERT_TRUE(sizes) << sizes.error();
  // The sizes are indexed right below, so a wrong count has to end the test here.
  ASSERT_EQ(sizes->size(), 3u);
  EXPECT_EQ((*sizes)[0], std::make_pair(612.0f, 792.0f));
  EXPECT_EQ((*sizes)[1], std::make_pair(792.0f, 612.0f));
  EXPECT_EQ((*sizes)[2], std::make_pair(300.0f, 500.0f));
}

TEST_F(PdfPages, WalkEndsAtFirstPageThatCannotLoad) {
  // The third entry of the page tree is not a page at all.
  RawPdf pdf;
  // Catalog and tree get their numbers before their contents: the pages name the tree as parent
  // while the tree lists the pages, so one side has to be known by number first.
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  std::string kids;
  for (int i = 0; i < 2; ++i) {
    const int content = pdf.add(RawPdf::stream("", ""));
    kids += fmt::format("{} 0 R ",
                        pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 300] /Contents {} 0 R >>",
                                            tree, content)));
  }
  // A bare number stands where a page dictionary belongs.
  kids += fmt::format("{} 0 R ", pdf.add("42"));
  // A sound fourth page follows the bad entry. It tells stopping from skipping: a walk that merely
  // skipped the bad entry would report three pages, one that stops reports two.
  const int content = pdf.add(RawPdf::stream("", ""));
  kids += fmt::format(
      "{} 0 R",
      pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 300] /Contents {} 0 R >>", tree, content)));
  pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  // The count covers all four entries, the bad one included, so the document itself announces four
  // pages and the shorter results come from the walk, not from the count.
  pdf.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count 4 >>", kids));
  auto path = dir.write("bad_third.pdf", pdf.build(catalog));

  auto sizes = pdf_page_size(lib, path);
  ASSERT_TRUE(sizes) << sizes.error();
  EXPECT_EQ(sizes->size(), 2u);
  // The other extractors have to stop at the same page as the size walk, or their results could
  // not be matched up page by page.
  auto chars = extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
  ASSERT_TRUE(chars);
  EXPECT_EQ(chars->size(), 2u);
  auto text = extract_pdf_page_text(lib, path);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 2u);
  auto lines = extract_pdf_vector_lines(lib, path);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  auto images = extract_pdf_embedded_images(lib, path, false);
  ASSERT_TRUE(images);
  EXPECT_EQ(images->size(), 2u);
  // Index 2 is the bad entry. Asking for it directly is an error, whereas the walks above succeed
  // with what came before it.
  auto third = render_pdf_page(lib, path, 2, 72, 0);
  EXPECT_FALSE(third);
}

TEST_F(PdfPages, RendersRotatedPageUnturnedAtReportedSize) {
  // A black square in the lower-left corner of a 200 × 100 page turned by 90 degrees.
  auto path = dir.write(
      "rot.pdf", make_pdf({{.content = "0 0 0 rg 0 0 20 20 re f\n", .extra = "/Rotate 90", .media = "[0 0 200 100]"}}));
  // At 72 dpi one pixel is one point, and a cap of 0 leaves the size alone, so the coordinates
  // below can be read as points on the displayed page.
  auto image = render_pdf_page(lib, path, 0, 72, 0);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 100u);
  ASSERT_EQ(image->height, 200u);
  ASSERT_EQ(image->pixels.size(), 100u * 200u * 3u);
  // Reads the first of the three bytes of a pixel; for black on white one channel is enough.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return image->pixels[(y * image->width + x) * 3]; };
  // After a quarter turn clockwise the lower-left corner is the top-left one.
  EXPECT_EQ(px(5, 5), 0);
  // A page turned the other way round would have its black square in this corner.
  EXPECT_EQ(px(95, 195), 255);
  // This is where the square would sit if the page had been fitted to 100 × 200 without being
  // turned at all.
  EXPECT_EQ(px(5, 195), 255);
}

TEST_F(PdfPages, RendersColoursInRedGreenBlueOrderOnWhite) {
  // Red covers x 0 to 50 and blue 50 to 100; the right half of the page stays unpainted and has to
  // come out white.
  auto path = dir.write("colours.pdf", make_pdf({{.content = "1 0 0 rg 0 0 50 100 re f 0 0 1 rg 50 0 50 100 re f\n",
                                                  .media = "[0 0 200 100]"}}));
  // 200 points over 40 pixels make 5 points per pixel: red fills columns 0 to 9, blue 10 to 19,
  // and white starts at 20. The samples at 4, 14 and 30 keep clear of those edges, where colours
  // may blend.
  auto image = render_pdf_page_to_size(lib, path, 0, 40, 20);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 40u);
  ASSERT_EQ(image->height, 20u);
  auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const auto *p = &image->pixels[(y * image->width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Pure red and pure blue show a swapped channel order at once: red would read 0, 0, 255.
  EXPECT_EQ(rgb(4, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb(14, 10), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb(30, 10), (std::array<int, 3>{255, 255, 255}));
}

// A scanner's page is an image over the whole page, a JPEG or samples held unfiltered or deflated; whichever way a
// page is turned into pixels, it must come out as the page shows it: the image where it is drawn, as its decode and
// mask leave it, white elsewhere, anything drawn over it on top. The pages are 200 × 100 points, so that 72 dpi
// gives the image's own pixels.
TEST_F(PdfPages, ScannedPagesComeOutAsThePageShowsThem) {
  // Bars of colour and grey steps, coarse enough that JPEG keeps them within a few levels.
  cv::Mat bgr(100, 200, CV_8UC3);
  // The left half has five bars, 20 pixels wide, whose blue rises from 40 to 200 in steps of 40.
  // The right half is green, bright above and dark below. No two quarters look alike, so a flip, a
  // turn or a shift changes the picture.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      bgr.at<cv::Vec3b>(y, x) = x < 100 ? cv::Vec3b(static_cast<std::uint8_t>(40 + (x / 20) * 40), 60, 200)
                                        : cv::Vec3b(30, static_cast<std::uint8_t>(y < 50 ? 220 : 90), 30);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // The encoder expects OpenCV's blue-green-red order and sorts the channels out itself, so it is
  // given the image as it is, unlike the raw samples below.
  const auto jpeg = [](const cv::Mat &image) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    return std::string(bytes.begin(), bytes.end());
  };
  // Unfiltered and deflated streams are read as /DeviceRGB samples, so their bytes must already
  // lie in red-green-blue order.
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // Copies the pixels as one block, which holds only for a matrix without gaps between its rows;
  // those passed here are freshly allocated whole images, not views into a larger one.
  const auto samples = [](const cv::Mat &image) {
    return std::string(reinterpret_cast<const char *>(image.data), image.total() * image.elemSize());
  };
  const auto deflated = [](const std::string &bytes) {
    // compress needs room for the worst case and writes the real length back into size; without
    // the resize after it, the stream would end in leftover zero bytes.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
  };
  // The empty name stands for samples without any filter; the image dictionary then gets no
  // /Filter entry.
  for (const std::string filter : {"DCTDecode", "", "FlateDecode"}) {
    SCOPED_TRACE(filter.empty() ? "unfiltered" : filter);
    const std::string colour_bytes = filter == "DCTDecode" ? jpeg(bgr)
                                     : filter.empty()      ? samples(rgb)
                                                           : deflated(samples(rgb));
    const std::string grey_bytes = filter == "DCTDecode" ? jpeg(grey)
                                   : filter.empty()      ? samples(grey)
                                                         : deflated(samples(grey));
    // What each page shows, in red-green-blue order, at the image's size.
    cv::Mat shown_colour, shown_grey, white(100, 200, CV_8UC3, cv::Scalar::all(255));
    // JPEG loses detail, so the expected picture is decoded from the very bytes that go into the
    // PDF. Comparing with the source image would count the encoder's loss as a rendering error.
    if (filter == "DCTDecode") {
      cv::cvtColor(cv::imdecode(std::vector<std::uint8_t>(colour_bytes.begin(), colour_bytes.end()), cv::IMREAD_COLOR),
                   shown_colour, cv::COLOR_BGR2RGB);
      cv::cvtColor(cv::imdecode(std::vector<std::uint8_t>(grey_bytes.begin(), grey_bytes.end()), cv::IMREAD_GRAYSCALE),
                   shown_grey, cv::COLOR_GRAY2RGB);
    } else {
      shown_colour = rgb.clone();
      cv::cvtColor(grey, shown_grey, cv::COLOR_GRAY2RGB);
    }
    // /Decode [1 0] maps the lowest sample to full brightness and the highest to none, so a level
    // v shows as 255 - v.
    const cv::Mat inverted_grey = cv::Scalar::all(255) - shown_grey;
    // Takes columns 0 to 99 from the first image and the rest from the second; it serves both the
    // clipped and the masked page, which should look the same.
    const auto left_half = [&](const cv::Mat &left, const cv::Mat &right) {
      cv::Mat out = right.clone();
      left(cv::Rect(0, 0, 100, 100)).copyTo(out(cv::Rect(0, 0, 100, 100)));
      return out;
    };
    // Clones, because a plain cv::Mat copy shares its pixels: painting into squeezed or covered
    // would otherwise alter white or shown_colour, which other cases compare against.
    cv::Mat flipped, turned, squeezed = white.clone(), covered = shown_colour.clone();
    // A flip code of 0 swaps top and bottom, matching the matrix with a height of -100 that starts
    // from y = 100.
    cv::flip(shown_colour, flipped, 0);
    cv::rotate(shown_colour, turned, cv::ROTATE_90_CLOCKWISE);
    // The target is a view into squeezed that already has the right size and type, so resize
    // writes into it in place and the right half stays white.
    cv::resize(shown_colour, squeezed(cv::Rect(0, 0, 100, 100)), {100, 100}, 0, 0, cv::INTER_AREA);
    // The page draws the bar from y 40 to 60 counted from the bottom; on a page 100 high that is
    // also rows 40 to 60 from the top, so no conversion shows here.
    covered(cv::Rect(20, 40, 60, 20)).setTo(cv::Scalar::all(0));
    cv::Mat doubled, halved;
    // 144 dpi doubles the 200 × 100 pixels and 36 dpi halves them.
    cv::resize(shown_colour, doubled, {400, 200}, 0, 0, cv::INTER_CUBIC);
    cv::resize(shown_colour, halved, {100, 50}, 0, 0, cv::INTER_AREA);

    const std::string colour = "/DeviceRGB", gray = "/DeviceGray";
    // image_extra goes into the image's dictionary and page_extra into the page's. shown carries
    // the expected pixels and, through its own size, the expected width and height of the
    // rendering.
    const struct {
      const char *name;
      std::string space;
      std::string content;
      std::string image_extra = "";
      std::string page_extra = "";
      float dpi = 72;
      cv::Mat shown;
    } cases[] = {
        {"colour", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 72, shown_colour},
        {"grey", gray, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 72, shown_grey},
        {"grey with its decode inverted", gray, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "/Decode [1 0]", "", 72,
         inverted_grey},
        {"colour at twice the size", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 144, doubled},
        {"colour at half the size", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 36, halved},
        {"clipped to its left half", colour, "q 0 0 100 100 re W n 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 72,
         left_half(shown_colour, white)},
        {"clipped to the whole page", colour, "q -5 -5 210 110 re W n 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 72,
         shown_colour},
        {"masked on its right half", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "/SMask 99 0 R", "", 72,
         left_half(shown_colour, white)},
        {"on the left half of the page", colour, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", "", "", 72, squeezed},
        {"with a bar drawn over it", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q 0 g 20 40 60 20 re f\n", "", "", 72,
         covered},
        {"drawn upside down", colour, "q 200 0 0 -100 0 100 cm /Im0 Do Q\n", "", "", 72, flipped},
        {"on a page turned a quarter", colour, "q 200 0 0 100 0 0 cm /Im0 Do Q\n", "", "/Rotate 90", 72, turned},
    };
    // Both traces are in force inside the loop, so a failure names the filter as well as the case.
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string pdf = make_pdf(
          {{.content = c.content, .extra = c.page_extra, .media = "[0 0 200 100]"}},
          [&](RawPdf &raw, std::vector<PageSetup> &pages) {
            // The object number in the table's /SMask entry is only a marker: the mask's real
            // number is known once it has been added, so the whole entry is replaced below.
            std::string extra = c.image_extra;
            if (extra.find("/SMask") != std::string::npos) {
              // A grey mask that shows the left half and hides the right one.
              std::string mask(200 * 100, '\0');
              // Each row is 200 bytes, of which the first 100 become 255, fully opaque; the others
              // keep the 0 the string was filled with, so the white page shows through there.
              for (int y = 0; y < 100; ++y)
                std::fill_n(mask.begin() + y * 200, 100, '\xFF');
              const int mask_object = raw.add(RawPdf::stream(
                  "/Type /XObject /Subtype /Image /Width 200 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  mask));
              extra = fmt::format("/SMask {} 0 R", mask_object);
            }
            // The colour space and the sample bytes are picked by the same field, so that three
            // bytes per pixel go with /DeviceRGB and one with /DeviceGray.
            const int image = raw.add(RawPdf::stream(
                fmt::format("/Type /XObject /Subtype /Image /Width 200 /Height 100 /ColorSpace {} /BitsPerComponent 8 "
                            "{} {}",
                            c.space, filter.empty() ? "" : "/Filter /" + filter, extra),
                c.space == colour ? colour_bytes : grey_bytes));
            pages[0].xobjects = fmt::format("/Im0 {} 0 R", image);
          });
      // The same file name is written again for each case, so nothing from one case may be relied
      // on in the next.
      auto image = render_pdf_page(lib, dir.write("scan.pdf", pdf), 0, c.dpi, 0);
      ASSERT_TRUE(image) << image.error();
      // absdiff needs two matrices of one size, and the view below is laid out from the expected
      // size, so a wrong size must stop the case here.
      ASSERT_EQ(image->width, static_cast<std::uint32_t>(c.shown.cols));
      ASSERT_EQ(image->height, static_cast<std::uint32_t>(c.shown.rows));
      // A view onto the rendered bytes, not a copy: image has to outlive it, and the rows must
      // follow each other without padding.
      const cv::Mat got(c.shown.rows, c.shown.cols, CV_8UC3, image->pixels.data());
      cv::Mat difference;
      cv::absdiff(got, c.shown, difference);
      // Two decoders and two scalers may differ by a few levels, and at the edges of the bars.
      EXPECT_LT(cv::mean(difference)[0] + cv::mean(difference)[1] + cv::mean(difference)[2], 6.0);
      // reshape(1) lines up the channels as single values, so this counts channel values more than
      // 40 levels off. At 200 × 100 pixels the limit is 400 out of 60000, enough for blurred bar
      // edges but not for a missing part of the image.
      EXPECT_LE(cv::countNonZero(difference.reshape(1) > 40), c.shown.total() / 50);
    }
  }
}

TEST_F(PdfPages, TurkishLettersOfFontsTheDocumentDoesNotCarryAreDrawn) {
  // Fonts named but not embedded, their ş, ğ and İ reached through /Differences as office programs write them:
  // a standard name, a standard name in bold, a serif and a face this system does not have. Each line holds only
  // those letters, so a line without ink lost them.
  const std::string encoding =
      "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [128 /scedilla /gbreve /Idotaccent /Scedilla] >>";
  // The codes 128 to 131 carry the four letters; the content stream writes them in octal as \200
  // to \203.
  std::string fonts;
  const char *faces[] = {"Helvetica", "Helvetica-Bold", "Times-Roman", "Calibri"};
  std::string content;
  for (int i = 0; i < 4; ++i) {
    fonts += fmt::format("/T{} << /Type /Font /Subtype /Type1 /BaseFont /{} {} >> ", i, faces[i], encoding);
    // Baselines lie at 170, 120, 70 and 20 points, one per face, far enough apart that the ink of
    // one line cannot count for another.
    content += fmt::format("BT /T{} 30 Tf 10 {} Td (\\200\\201\\202\\203) Tj ET\n", i, 170 - 50 * i);
  }
  auto path =
      dir.write("turkish_fonts.pdf", make_pdf({{.content = content, .fonts = fonts, .media = "[0 0 200 200]"}}));
  auto image = render_pdf_page(lib, path, 0, 72, 0);
  ASSERT_TRUE(image) << image.error();
  for (int i = 0; i < 4; ++i) {
    // Counts dark pixels in this line's own band: rows 2 to 37 for the first face and 152 to 187
    // for the last.
    std::size_t dark = 0;
    // The band of line i, top down: baseline at 170 - 50 i points, letters up to about 30 points above it.
    for (std::uint32_t y = static_cast<std::uint32_t>(200 - (170 - 50 * i) - 28);
         y < static_cast<std::uint32_t>(200 - (170 - 50 * i) + 8); ++y)
      for (std::uint32_t x = 0; x < image->width; ++x)
        dark += image->pixels[(y * image->width + x) * 3] < 128 ? 1 : 0;
    // Asks for a real amount of ink, not a stray pixel, and names the face that lost its letters.
    EXPECT_GT(dark, 100u) << faces[i];
  }
}

TEST_F(PdfPages, DrawsAnnotationsAndFormFields) {
  // A widget whose appearance stream is a filled black box.
  RawPdf pdf;
  // The page is reserved along with catalog and tree, because the widget points to its page and
  // the page lists the widget.
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  const int page = pdf.reserve();
  // The appearance's own box is 50 × 50, the size of the widget's rectangle, so it lands on the
  // page from 10 to 60 without scaling.
  const int ap = pdf.add(varno::testing::form_object("0 0 0 rg 0 0 50 50 re f", "", "[0 0 50 50]"));
  const int widget = pdf.add(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (ad) /Rect [10 10 60 60] "
                                         "/P {} 0 R /AP << /N {} 0 R >> /F 4 >>",
                                         page, ap));
  // The page's own content is empty, so black on the rendering can come only from the widget's
  // appearance.
  const int content = pdf.add(RawPdf::stream("", ""));
  pdf.set(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 100 100] /Contents {} 0 R "
                            "/Annots [{} 0 R] >>",
                            tree, content, widget));
  // The widget is listed twice on purpose: here as a field of the form and in the page's /Annots
  // as something to draw.
  pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R /AcroForm << /Fields [{} 0 R] >> >>", tree, widget));
  pdf.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  auto path = dir.write("form.pdf", pdf.build(catalog));
  auto image = render_pdf_page(lib, path, 0, 72, 0);
  ASSERT_TRUE(image) << image.error();
  auto px = [&](std::uint32_t x, std::uint32_t y) { return image->pixels[(y * image->width + x) * 3 + 1]; };
  EXPECT_EQ(px(35, 65), 0);   // inside the widget (PDF y 35)
  EXPECT_EQ(px(80, 20), 255); // outside
}

TEST_F(PdfPages, BadInputGetsThePdfLibrarysError) {
  // One sound page of text, used three ways: cut to 12 bytes in the table, cut at many lengths
  // further down, and whole at the end.
  const std::string good = make_pdf({{.content = text_op(72, 700, 12, "Merhaba")}});
  const std::string encrypted = varno::testing::encrypted_pdf();

  struct Case {
    const char *name;
    std::string bytes;
    const char *expected;
  };
  // The number in the message is PDFium's own error code: 3 for data that is no readable PDF, 4
  // for a document that wants a password. An empty file counts as bad data, not as a missing file.
  const Case cases[] = {
      {"not_pdf.pdf", "Bu bir PDF değil, düz metin.\n", "PDFium hata 3"},
      {"empty.pdf", "", "PDFium hata 3"},
      {"cut.pdf", good.substr(0, 12), "PDFium hata 3"},
      {"encrypted.pdf", encrypted, "PDFium hata 4"},
  };
  for (const auto &c : cases) {
    auto path = dir.write(c.name, c.bytes);
    auto sizes = pdf_page_size(lib, path);
    ASSERT_FALSE(sizes) << c.name;
    // Only the part with the code is compared, since the rest of the message may differ from file
    // to file.
    EXPECT_NE(sizes.error().find(c.expected), std::string::npos) << c.name << ": " << sizes.error();
    // The remaining entry points must refuse the same file too, rather than return an empty result
    // that looks like a document without content.
    EXPECT_FALSE(render_pdf_page(lib, path, 0, 150, 4000)) << c.name;
    EXPECT_FALSE(extract_pdf_page_chars(lib, path, varno::base::log_to_stderr)) << c.name;
    EXPECT_FALSE(extract_pdf_page_text(lib, path)) << c.name;
    EXPECT_FALSE(extract_pdf_vector_lines(lib, path)) << c.name;
    EXPECT_FALSE(extract_pdf_embedded_images(lib, path, true)) << c.name;
  }
  // A path that does not exist gives code 2, the file error, as the folder and the FIFO do below.
  auto missing = pdf_page_size(lib, dir.path / "yok.pdf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("PDFium hata 2"), std::string::npos) << missing.error();
  // A folder or a FIFO is no PDF file: the reason says so (not a reason left over from an earlier call), and a
  // FIFO without a writer does not block.
  ASSERT_EQ(::mkfifo((dir.path / "fifo.pdf").c_str(), 0600), 0);
  for (const auto &not_file : {dir.path, dir.path / "fifo.pdf"}) {
    // Plants a false reason: if the message were built from errno without a fresh failure behind
    // it, it would speak of denied permission and the check below would fail.
    errno = EACCES;
    auto folder = pdf_page_size(lib, not_file);
    ASSERT_FALSE(folder) << not_file;
    EXPECT_TRUE(folder.error().ends_with("(PDFium hata 2): normal bir dosya değil")) << folder.error();
    EXPECT_FALSE(render_pdf_page(lib, not_file, 0, 72, 0)) << not_file;
  }

  // A file cut short anywhere never crashes: it either opens (PDFium rebuilds what it can) or fails with text.
  for (std::size_t cut = 0; cut < good.size(); cut += 37) {
    auto path = dir.write("partial.pdf", good.substr(0, cut));
    auto text = extract_pdf_page_text(lib, path);
    if (!text) {
      EXPECT_FALSE(text.error().empty());
    }
  }

  // The document itself is fine but the page cannot be rendered.
  auto ok = dir.write("good.pdf", good);
  // The document has one page, so index 5 lies past its end; the failure still has to bring a
  // message.
  auto past_end = render_pdf_page(lib, ok, 5, 150, 4000);
  ASSERT_FALSE(past_end);
  EXPECT_FALSE(past_end.error().empty());
  // 200000 × 200000 is 40 thousand million pixels, more than a 32-bit count can hold. The refusal
  // must name the size that was asked for.
  auto huge = render_pdf_page_to_size(lib, ok, 0, 200000, 200000);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("200000"), std::string::npos) << huge.error();
  // A zero or negative side is refused as an error; it is not raised to one pixel as
  // pixel_size_at_dpi does.
  EXPECT_FALSE(render_pdf_page_to_size(lib, ok, 0, 0, 10));
  EXPECT_FALSE(render_pdf_page_to_size(lib, ok, 0, -5, 10));
  // The binding stays usable after all of that.
  auto again = render_pdf_page(lib, ok, 0, 10, 0);
  ASSERT_TRUE(again) << again.error();
}

// ---- vector lines ----

class PdfVectors : public PdfPages {};

TEST_F(PdfVectors, MapsPointsOntoTheDisplayedPage) {
  struct Case {
    const char *name;
    PageSetup page;
    LineSegment expected;
  };
  // Results are in points from the displayed page's top-left corner, y downwards. On a 612 × 792
  // page y 700 becomes 92. Turned by 90, a point (x, y) lands on (y, x); by 180, on (612 - x, y);
  // by 270, on (792 - y, 612 - x). The crop box moves the origin first: 36 - 36 = 0 and 756 - 36 =
  // 720.
  const Case cases[] = {
      {"plain", {.content = "0 0 0 RG 72 700 m 300 700 l S\n"}, {72, 92, 300, 92}},
      {"rotate90", {.content = "0 0 0 RG 72 700 m 300 700 l S\n", .extra = "/Rotate 90"}, {700, 72, 700, 300}},
      {"rotate180", {.content = "0 0 0 RG 72 700 m 300 700 l S\n", .extra = "/Rotate 180"}, {540, 700, 312, 700}},
      {"rotate270", {.content = "0 0 0 RG 72 700 m 300 700 l S\n", .extra = "/Rotate 270"}, {92, 540, 92, 312}},
      {"cropbox",
       {.content = "0 0 0 RG 36 36 m 136 36 l S\n", .extra = "/CropBox [36 36 576 756]"},
       {0, 720, 100, 720}},
      {"matrix", {.content = "q 1 0 0 1 100 50 cm 0 0 0 RG 0 0 m 10 0 l S Q\n"}, {100, 742, 110, 742}},
  };
  for (const auto &c : cases) {
    auto path = dir.write(std::string(c.name) + ".pdf", make_pdf({c.page}));
    auto pages = extract_pdf_vector_lines(lib, path);
    ASSERT_TRUE(pages) << c.name << ": " << pages.error();
    ASSERT_EQ(pages->size(), 1u) << c.name;
    ASSERT_EQ((*pages)[0].size(), 1u) << c.name;
    const VectorPath &p = (*pages)[0][0];
    ASSERT_EQ(p.segments.size(), 1u) << c.name;
    // The ends are compared in drawing order, so a turned line may run backwards: at 180 degrees
    // it goes from 540 to 312.
    const LineSegment &s = p.segments[0];
    EXPECT_NEAR(s.x1, c.expected.x1, 0.01) << c.name;
    EXPECT_NEAR(s.y1, c.expected.y1, 0.01) << c.name;
    EXPECT_NEAR(s.x2, c.expected.x2, 0.01) << c.name;
    EXPECT_NEAR(s.y2, c.expected.y2, 0.01) << c.name;
    EXPECT_TRUE(p.has_stroke) << c.name;
    EXPECT_FALSE(p.has_fill) << c.name;
    // The bounds need only enclose the line; being wider, for instance by the stroke, is allowed.
    EXPECT_LE(p.bounds.x1, std::min(s.x1, s.x2) + 0.01f) << c.name;
    EXPECT_GE(p.bounds.x2, std::max(s.x1, s.x2) - 0.01f) << c.name;
  }
}

TEST_F(PdfVectors, ClosingSegmentsCurvesAndColours) {
  struct Case {
    const char *name;
    std::string content;
    std::size_t segments;
    bool fill;
    bool stroke;
  };
  // Segments count straight lines alone. The triangle that returns exactly to its start has three
  // and closing adds none. A curve adds no segment, yet its path is still reported with its fill.
  // A fill made fully transparent keeps its four sides but does not count as filled.
  const Case cases[] = {
      {"rectangle", "0 0 0 RG 10 10 100 50 re S\n", 4, false, true},
      {"closed_exact", "0 0 0 RG 10 10 m 100 10 l 100 60 l 10 10 l h S\n", 3, false, true},
      // PDFium itself closes a figure that ends off its start with a line of its own, which then ends exactly on
      // the start, so no second closing segment appears.
      {"closed_near", "0 0 0 RG 10 10 m 100 10 l 100 60 l 10 10.005 l h S\n", 4, false, true},
      {"closed_gap", "0 0 0 RG 10 10 m 100 10 l 100 60 l 10 10.02 l h S\n", 4, false, true},
      {"curves_only", "0.5 0.5 0.5 rg 10 10 m 20 40 40 40 50 10 c f\n", 0, true, false},
      {"filled_bar", "0.2 0.4 0.6 rg 10 10 200 2 re f\n", 4, true, false},
      {"invisible_fill", "/Clear gs 0 0 0 rg 10 10 200 2 re f\n", 4, false, false},
      {"fill_and_stroke", "1 0 0 rg 0 0 1 RG 10 10 50 50 re B\n", 4, true, true},
  };
  for (const auto &c : cases) {
    // /Clear sets the fill opacity to 0; it is offered to every case but takes effect only where
    // the content calls for it.
    PageSetup setup{.content = c.content, .ext_gstate = "/Clear << /ca 0 >>"};
    auto path = dir.write(std::string(c.name) + ".pdf", make_pdf({setup}));
    auto pages = extract_pdf_vector_lines(lib, path);
    ASSERT_TRUE(pages) << c.name;
    ASSERT_EQ((*pages)[0].size(), 1u) << c.name;
    const VectorPath &p = (*pages)[0][0];
    EXPECT_EQ(p.segments.size(), c.segments) << c.name;
    EXPECT_EQ(p.has_fill, c.fill) << c.name;
    EXPECT_EQ(p.has_stroke, c.stroke) << c.name;
    // Holds for the curve as well, so the bounds do not depend on there being segments.
    EXPECT_LT(p.bounds.x1, p.bounds.x2) << c.name;
  }
  auto path = dir.write("bar.pdf", make_pdf({{.content = "0.2 0.4 0.6 rg 10 10 200 2 re f\n"}}));
  auto pages = extract_pdf_vector_lines(lib, path);
  ASSERT_TRUE(pages);
  const VectorPath &bar = (*pages)[0][0];
  // Colours are reported from 0 to 1. They pass through 8-bit levels, 0.2 being 51 of 255, and the
  // tolerance is about half such a level.
  EXPECT_NEAR(bar.fill_r, 51 / 255.0, 0.002);
  EXPECT_NEAR(bar.fill_g, 102 / 255.0, 0.002);
  EXPECT_NEAR(bar.fill_b, 153 / 255.0, 0.002);
  // The bar spans 10 to 12 points from the bottom, so 792 - 12 = 780 is its upper edge and y1 the
  // smaller value.
  EXPECT_NEAR(bar.bounds.y1, 780, 0.01);
  EXPECT_NEAR(bar.bounds.y2, 782, 0.01);
}

TEST_F(PdfVectors, FormsContributeTheirOwnPathsOnly) {
  auto pdf = make_pdf({{.content = "/Fm1 Do\n", .xobjects = "/Fm1 5 0 R"}}, [](RawPdf &raw, std::vector<PageSetup> &) {
    // The page refers to the outer form as object 5 before it exists. That works as long as
    // exactly three objects come before this callback and the two forms are reserved in this
    // order.
    const int inner = raw.reserve(); // 4
    const int outer = raw.reserve(); // 5
    raw.set(inner, varno::testing::form_object("0 0 0 RG 0 0 m 50 0 l S\n", ""));
    raw.set(outer, varno::testing::form_object("0 0 0 RG 10 100 m 300 100 l S 10 200 m 300 200 l S /Fm2 Do\n",
                                               fmt::format("/XObject << /Fm2 {} 0 R >>", inner)));
  });
  auto path = dir.write("forms.pdf", pdf);
  auto pages = extract_pdf_vector_lines(lib, path);
  ASSERT_TRUE(pages) << pages.error();
  // The outer form's two lines count, the line of the form nested inside it does not; with it
  // there would be three paths. Their order is the drawing order: 792 - 100 = 692, then 792 - 200
  // = 592.
  ASSERT_EQ((*pages)[0].size(), 2u);
  EXPECT_NEAR((*pages)[0][0].segments.at(0).y1, 692, 0.01);
  EXPECT_NEAR((*pages)[0][1].segments.at(0).y1, 592, 0.01);
}

// ---- embedded images ----

class PdfImages : public PdfPages {};

// A page placing image objects (XObject names Im0, Im1 ...) with the given placements "w 0 0 h x y".
std::string image_page_pdf(const std::vector<std::pair<int, std::string>> &placements,
                           const std::vector<std::string> &images, const std::string &extra = "") {
  // Image object numbers exist only once the callback has added them, so both the resources and
  // the content are filled in there. A placement may name an image already used, which draws one
  // object several times.
  return make_pdf({{.content = "", .extra = extra}}, [&](RawPdf &raw, std::vector<PageSetup> &pages) {
    std::string xobjects;
    for (std::size_t i = 0; i < images.size(); ++i)
      xobjects += fmt::format("/Im{} {} 0 R ", i, raw.add(images[i]));
    pages[0].xobjects = xobjects;
    for (const auto &[index, matrix] : placements)
      pages[0].content += fmt::format("q {} cm /Im{} Do Q\n", matrix, index);
  });
}

TEST_F(PdfImages, KeepsOnlyImagesLargeEnoughToMatter) {
  struct Case {
    const char *name;
    int pw, ph;
    std::string matrix;
    bool kept;
  };
  // The rows stand close to each limit. An image needs 64 pixels: 63 is dropped. A side ratio of
  // 10 passes (30 × 300) and 13.3 does not (30 × 400). The area on the page counts as well: on A4,
  // 45 × 45 = 2025 square points is kept and 40 × 45 = 1800 is dropped, although its narrower side
  // is longer than 30.
  const Case cases[] = {
      {"63px_wide", 63, 500, "100 0 0 300 100 100", false}, {"64px", 64, 64, "100 0 0 100 100 100", true},
      {"20x300pt", 100, 100, "20 0 0 300 100 100", false},  {"30x400pt", 100, 100, "30 0 0 400 100 100", false},
      {"30x300pt", 100, 100, "30 0 0 300 100 100", true},   {"40x45pt_a4", 100, 100, "40 0 0 45 100 100", false},
      {"45x45pt_a4", 100, 100, "45 0 0 45 100 100", true},
  };
  for (const auto &c : cases) {
    auto pdf = make_pdf({{.content = fmt::format("q {} cm /Im0 Do Q\n", c.matrix), .media = "[0 0 595 842]"}},
                        [&](RawPdf &raw, std::vector<PageSetup> &pages) {
                          // Pixel size and placed size are set apart, so a case can fail on one
                          // while the other is ample.
                          pages[0].xobjects = fmt::format("/Im0 {} 0 R", raw.add(image_object(c.pw, c.ph, 3, 1)));
                        });
    auto path = dir.write(std::string(c.name) + ".pdf", pdf);
    auto pages = extract_pdf_embedded_images(lib, path, false);
    ASSERT_TRUE(pages) << c.name << ": " << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST_F(PdfImages, RectanglesDedupAndPngData) {
  // 81 pixels of three bytes make rows of 243 bytes, not a multiple of four, so reading padded
  // rows as if they were packed would skew the picture. The two images differ only in the last
  // argument, which shifts their byte pattern.
  const std::string logo = image_object(81, 70, 3, 5);
  const std::string other = image_object(81, 70, 3, 6);
  // The same logo twice on one page, and a different image.
  auto path = dir.write(
      "dedup.pdf", image_page_pdf({{0, "100 0 0 100 50 600"}, {0, "100 0 0 100 300 600"}, {1, "200 0 0 100 50 100"}},
                                  {logo, other}));
  auto pages = extract_pdf_embedded_images(lib, path, true);
  ASSERT_TRUE(pages) << pages.error();
  // Three placements, two records: the second logo is dropped and the first placement's rectangle
  // stands.
  ASSERT_EQ((*pages)[0].size(), 2u);
  const EmbeddedImage &first = (*pages)[0][0];
  EXPECT_EQ(first.box.x, 50);
  // 792 - 600 - 100 = 92: the box is measured from the top of the page to the image's upper edge.
  EXPECT_EQ(first.box.y, 92);
  EXPECT_EQ(first.box.w, 100);
  EXPECT_EQ(first.box.h, 100);
  EXPECT_EQ(first.pixel_width, 81u);
  EXPECT_EQ(first.pixel_height, 70u);
  EXPECT_FALSE(first.text.has_value());
  // The PNG holds the image's own pixels (81 px rows are padded inside PDFium).
  cv::Mat decoded = cv::imdecode(first.png, cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.cols, 81);
  ASSERT_EQ(decoded.rows, 70);
  for (int y : {0, 33, 69}) {
    for (int x : {0, 40, 80}) {
      // Index of the pixel's first byte in the packed samples; the sampled rows and columns
      // include the first and last ones, where an error in row length would show most.
      const std::size_t i = (static_cast<std::size_t>(y) * 81 + static_cast<std::size_t>(x)) * 3;
      // Repeats the fixture's byte pattern for the last argument 5: byte 0 is 5 × 31 = 155 and
      // byte 1 is 162, wrapping at 256.
      const auto expected = [&](std::size_t k) { return static_cast<int>((k * 7 + 5 * 31) & 0xFF); };
      const auto &bgr = decoded.at<cv::Vec3b>(y, x);
      EXPECT_EQ(bgr[2], expected(i)) << x << "," << y;
      EXPECT_EQ(bgr[1], expected(i + 1)) << x << "," << y;
      EXPECT_EQ(bgr[0], expected(i + 2)) << x << "," << y;
    }
  }
  const EmbeddedImage &second = (*pages)[0][1];
  EXPECT_EQ(second.box.y, 592);
  EXPECT_EQ(second.box.w, 200);

  // The key is taken before the size checks: a copy after a placement too narrow to keep is skipped as well.
  auto narrow_first = extract_pdf_embedded_images(
      lib,
      dir.write("narrow_first.pdf", image_page_pdf({{0, "20 0 0 300 50 400"}, {0, "100 0 0 100 300 600"}}, {logo})),
      false);
  // An empty page here is a success, not an error.
  ASSERT_TRUE(narrow_first);
  EXPECT_TRUE((*narrow_first)[0].empty());

  // The same logo once on each of two pages: one record per page.
  auto two =
      make_pdf({{.content = "q 100 0 0 100 50 600 cm /Im0 Do Q\n"}, {.content = "q 100 0 0 100 50 600 cm /Im0 Do Q\n"}},
               [&](RawPdf &raw, std::vector<PageSetup> &pages) {
                 // Added once and shared by both pages, so what is already seen must be forgotten
                 // between pages, or the second one would come out empty.
                 const int im = raw.add(logo);
                 for (auto &p : pages)
                   p.xobjects = fmt::format("/Im0 {} 0 R", im);
               });
  auto per_page = extract_pdf_embedded_images(lib, dir.write("two.pdf", two), false);
  ASSERT_TRUE(per_page);
  ASSERT_EQ(per_page->size(), 2u);
  EXPECT_EQ((*per_page)[0].size(), 1u);
  EXPECT_EQ((*per_page)[1].size(), 1u);
  // Without the request for image data the record still has its place and size but no PNG.
  EXPECT_TRUE((*per_page)[0][0].png.empty());
}

TEST_F(PdfImages, RotatedPageAndGreyImages) {
  auto rotated = image_page_pdf({{0, "200 0 0 200 100 500"}}, {image_object(100, 100, 3, 2)}, "/Rotate 90");
  auto pages = extract_pdf_embedded_images(lib, dir.write("rot.pdf", rotated), false);
  ASSERT_TRUE(pages);
  ASSERT_EQ((*pages)[0].size(), 1u);
  const auto &r = (*pages)[0][0];
  // The quarter turn swaps the axes: the corner at (100, 500) shows at x 500, y 100.
  EXPECT_EQ(std::make_tuple(r.box.x, r.box.y, r.box.w, r.box.h), std::make_tuple(500, 100, 200, 200));

  auto grey = image_page_pdf({{0, "200 0 0 200 100 500"}}, {image_object(100, 100, 1, 3)});
  auto path = dir.write("grey.pdf", grey);
  // The same grey file is read both ways: it is listed when only places and sizes are wanted, and
  // left out when PNG data is asked for.
  auto without = extract_pdf_embedded_images(lib, path, false);
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)[0].size(), 1u);
  auto with = extract_pdf_embedded_images(lib, path, true);
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)[0].size(), 0u);
}

TEST_F(PdfImages, FormsAreEnteredUpToSixteenDeep) {
  // One shallow depth, the deepest that is still entered, and the first beyond it.
  for (int depth : {2, 16, 17}) {
    auto pdf = make_pdf({{.content = "/Fm0 Do\n"}}, [&](RawPdf &raw, std::vector<PageSetup> &pages) {
      const int image = raw.add(image_object(100, 100, 3, 4));
      // Form k draws form k+1; the innermost draws the image.
      int inner = raw.add(varno::testing::form_object("q 200 0 0 200 100 100 cm /Im0 Do Q\n",
                                                      fmt::format("/XObject << /Im0 {} 0 R >>", image)));
      // Wraps the innermost form depth - 1 times, so depth counts every form: for 2 the loop runs
      // once. Each level can reuse the name Fm0 because a form looks it up in its own resources.
      for (int k = depth - 1; k > 0; --k)
        inner = raw.add(varno::testing::form_object("/Fm0 Do\n", fmt::format("/XObject << /Fm0 {} 0 R >>", inner)));
      pages[0].xobjects = fmt::format("/Fm0 {} 0 R", inner);
    });
    auto pages = extract_pdf_embedded_images(lib, dir.write("nested.pdf", pdf), false);
    ASSERT_TRUE(pages) << depth;
    // Too deep a nesting drops the image without failing the page or the document.
    EXPECT_EQ((*pages)[0].size(), depth <= 16 ? 1u : 0u) << "forms nested " << depth << " deep";
  }
}

TEST_F(PdfImages, DebugLinesOnlyWithTheSwitch) {
  auto path = dir.write("dbg.pdf", image_page_pdf({{0, "100 0 0 100 50 600"}, {0, "100 0 0 100 300 600"}},
                                                  {image_object(100, 100, 3, 9)}));
  ::testing::internal::CaptureStderr();
  // No log function is passed, so nothing at all may reach stderr, even though this file has a
  // duplicate to report.
  ASSERT_TRUE(extract_pdf_embedded_images(lib, path, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string out;
  {
    ::testing::internal::CaptureStderr();
    // The same call with a log function as its last argument; the output is taken before the
    // checks run, so their own messages do not mix with it.
    ASSERT_TRUE(extract_pdf_embedded_images(lib, path, false, varno::base::log_to_stderr));
    out = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(out.find("DBG obj tür: 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DBG img 100x100\n"), std::string::npos) << out;
  // The debug line gives the rectangle in the PDF's own coordinates, y upwards from the bottom:
  // 600 to 700, not the 92 to 192 a reported box would have.
  EXPECT_NE(out.find("DBG bounds: (50.0,600.0)-(150.0,700.0)\n"), std::string::npos) << out;
  // The second placement of the image is what triggers this line.
  EXPECT_NE(out.find("DBG dedup atladı\n"), std::string::npos) << out;
}

} // namespace
