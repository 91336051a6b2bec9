#include "ocr/src/result_json.hpp"

#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using P = cv::Point2f;

TEST(OcrJsonEscape, ByteTable) {
  struct Case {
    std::string in, out;
  };
  for (const Case &c :
       {Case{"plain", "plain"}, Case{"a\tb", "a\\tb"}, Case{"a\nb", "a\\nb"}, Case{"a\r\nb", "a\\nb"},
        Case{"say \"hi\"", "say \\\"hi\\\""}, Case{"C:\\x\\y.png", "C:\\\\x\\\\y.png"}, Case{"çğış ÜÖ", "çğış ÜÖ"},
        Case{std::string("\x01\x1f", 2), "\\u0001\\u001f"}, Case{std::string("a\0b", 3), "a\\u0000b"}, Case{"", ""}}) {
    EXPECT_EQ(json_escape(c.in), c.out) << c.in;
  }
}

TEST(OcrScore, SixSignificantDigitsLikeTheGeneralFormat) {
  struct Case {
    float value;
    std::string text;
  };
  for (const Case &c : {Case{0.98765432f, "0.987654"}, Case{1.0f, "1"}, Case{0.5f, "0.5"}, Case{0.000032f, "3.2e-05"},
                        Case{0.0f, "0"}, Case{0.1f, "0.1"}, Case{0.0001f, "0.0001"}, Case{0.00001f, "1e-05"},
                        Case{0.9999999f, "1"}, Case{0.123456789f, "0.123457"}}) {
    EXPECT_EQ(format_score(c.value), c.text) << c.value;
  }
}

TextRegion region(Quad box, std::string text = "t", float score = 1.0f) {
  return make_text_region(box, std::move(text), score);
}

std::string region_json(const TextRegion &r) {
  std::string out;
  append_region_json(out, r);
  return out;
}

TEST(OcrRegionJson, AxisAlignedBoxIsTruncatedAndHasNoPolygon) {
  EXPECT_EQ(region_json(region({P(10.7f, 20.2f), P(110.9f, 20.2f), P(110.9f, 40.6f), P(10.7f, 40.6f)}, "a\"b\r", 0.5f)),
            R"({"text":"a\"b","score":0.5,"x":10,"y":20,"w":100,"h":20})");
  EXPECT_EQ(region_json(region({P(-3.5f, 2), P(50, 2), P(50, 12.9f), P(-3.5f, 12.9f)})),
            R"({"text":"t","score":1,"x":-3,"y":2,"w":53,"h":10})");
}

TEST(OcrRegionJson, TiltedLineCarriesItsCornersInStoredOrder) {
  const cv::RotatedRect rect(cv::Point2f(200, 100), cv::Size2f(200, 30), 10);
  Quad box;
  rect.points(box.data());
  const std::string json = region_json(region(box, "eğik", 0.875f));
  std::string poly = ",\"poly\":[";
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0)
      poly += ',';
    poly += "[" + std::to_string(static_cast<int>(box[i].x)) + "," + std::to_string(static_cast<int>(box[i].y)) + "]";
  }
  poly += "]}";
  const std::string head = R"({"text":"eğik","score":0.875,"x":)";
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_EQ(json.substr(json.size() - poly.size()), poly);
}

TEST(OcrPolygon, OnlyWhenTheQuadrilateralFillsLessThanNineTenths) {
  struct Case {
    const char *name;
    Quad box;
    bool poly;
  };
  const Case cases[] = {
      {"axis aligned", {P(0, 0), P(100, 0), P(100, 20), P(0, 20)}, false},
      {"slightly sheared, fills 95%", {P(0, 0), P(95, 0), P(100, 20), P(5, 20)}, false},
      {"sheared, fills 80%", {P(0, 0), P(80, 0), P(100, 20), P(20, 20)}, true},
      {"box area of 1", {P(0, 0), P(1, 0), P(1, 1), P(0, 1)}, false},
      {"degenerate line", {P(0, 0), P(50, 10), P(100, 20), P(50, 10)}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(region_needs_polygon(c.box), c.poly) << c.name;
}

TEST(OcrPageJson, ReadableAndUnreadableForms) {
  std::string out;
  append_page_json(
      out, "C:\\p\\a.png", 12, 640, 480,
      {region({P(0, 0), P(10, 0), P(10, 5), P(0, 5)}, "x"), region({P(0, 9), P(10, 9), P(10, 14), P(0, 14)}, "y")});
  EXPECT_EQ(out,
            R"({"file": "C:\\p\\a.png", "run_ms": 12, "w": 640, "h": 480, "regions": [)"
            R"({"text":"x","score":1,"x":0,"y":0,"w":10,"h":5},{"text":"y","score":1,"x":0,"y":9,"w":10,"h":5}]})");
  std::string empty;
  append_page_json(empty, "a.png", 0, 1, 2, {});
  EXPECT_EQ(empty, R"({"file": "a.png", "run_ms": 0, "w": 1, "h": 2, "regions": []})");
  std::string unreadable;
  append_unreadable_page_json(unreadable, "yok\t.png");
  EXPECT_EQ(unreadable, R"({"file": "yok\t.png", "w": 0, "h": 0, "regions": []})");
}

TEST(OcrWritePageJson, ReadsRecognisesAndReportsOnStandardError) {
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "dark_det.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  config.dict_path = "/nonexistent";
  std::ostringstream build_err;
  auto engine = create_ocr_engine(config, build_err);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  testing::TempDir tmp;
  const std::string white = tmp.file("beyaz sayfa.png");
  cv::imwrite(white, cv::Mat(64, 96, CV_8UC3, cv::Scalar(255, 255, 255)));

  std::string out;
  std::ostringstream err;
  ASSERT_TRUE(write_page_json(**engine, white, out, err).has_value());
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(\{"file": "[^"]+beyaz sayfa\.png", "run_ms": \d+, "w": 96, "h": 64, "regions": \[\]\})")))
      << out;
  EXPECT_TRUE(std::regex_match(err.str(), std::regex("  \\[.*beyaz sayfa\\.png run=\\d+ms lines=0\\]\n"))) << err.str();

  std::string missing;
  std::ostringstream missing_err;
  ASSERT_TRUE(write_page_json(**engine, tmp.file("yok.png"), missing, missing_err).has_value());
  EXPECT_EQ(missing, "{\"file\": \"" + tmp.file("yok.png") + "\", \"w\": 0, \"h\": 0, \"regions\": []}");
  EXPECT_EQ(missing_err.str(), "[HATA] Görsel okunamadı: " + tmp.file("yok.png") + "\n");
}

std::string without_times(const std::string &text) {
  return std::regex_replace(std::regex_replace(text, std::regex(R"("run_ms": \d+)"), "\"run_ms\": 0"),
                            std::regex(R"(run=\d+ms)"), "run=0ms");
}

// What writing a request's pages gives: the page objects and the lines on standard error, both without times, and
// the result.
struct Written {
  std::string pages;
  std::string err;
  std::expected<void, std::string> result;
};

// Page by page, each alone, stopping at the first failure as a request stops.
Written one_page_at_a_time(OcrEngine &engine, const std::vector<std::string> &paths) {
  std::string pages;
  std::ostringstream err;
  std::expected<void, std::string> result;
  for (size_t i = 0; i < paths.size() && result; ++i) {
    if (i > 0)
      pages += ',';
    result = write_page_json(engine, paths[i], pages, err);
  }
  return {without_times(pages), without_times(err.str()), result};
}

Written in_one_request(OcrEngine &engine, const std::vector<std::string> &paths) {
  std::string pages;
  std::ostringstream err;
  auto result = write_pages_json(engine, paths, pages, err);
  return {without_times(pages), without_times(err.str()), result};
}

// Writes the pages in one request and page by page, expects the same from both and gives the page-by-page writing.
Written expect_one_request_as_page_by_page(OcrEngine &engine, const std::vector<std::string> &paths) {
  Written alone = one_page_at_a_time(engine, paths);
  const Written together = in_one_request(engine, paths);
  EXPECT_EQ(together.result.has_value(), alone.result.has_value());
  if (!together.result && !alone.result) {
    EXPECT_EQ(together.result.error(), alone.result.error());
  }
  EXPECT_EQ(together.pages, alone.pages);
  EXPECT_EQ(together.err, alone.err);
  return alone;
}

// Several pages of one request are read and detected ahead while the page before is recognised; what comes out,
// and in which order, is what page-by-page writing gives.
TEST(OcrWritePageJson, OverlappedPagesMatchPageByPageAndStopAtAFailure) {
  testing::TempDir tmp;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    cv::Mat page(120, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int bar = 0; bar <= i; ++bar)
      page(cv::Rect(20 + 16 * bar, 40 + 10 * i, 8, 30)).setTo(cv::Scalar(0, 0, 0));
    paths.push_back(tmp.file("sayfa " + std::to_string(i) + ".png"));
    cv::imwrite(paths.back(), page);
  }
  paths.insert(paths.begin() + 2, tmp.file("yok.png"));

  auto engine = testing::synthetic_engine();
  const Written serial = expect_one_request_as_page_by_page(*engine, paths);
  ASSERT_TRUE(serial.result.has_value()) << serial.result.error();
  // Every bar of every page read, each in its own crop: 1 + 2 + 3 + 4.
  size_t bars = 0;
  for (size_t at = serial.pages.find("\"text\":\"X\""); at != std::string::npos;
       at = serial.pages.find("\"text\":\"X\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, 10u) << serial.pages;

  const Written none = in_one_request(*engine, {});
  ASSERT_TRUE(none.result.has_value());
  EXPECT_EQ(none.pages, "");

  auto bad = testing::synthetic_engine("bad_rec.onnx");
  std::string partial;
  std::ostringstream bad_err;
  auto failed = write_pages_json(*bad, paths, partial, bad_err);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("tanıma modelinin çıktısı"), std::string::npos) << failed.error();
  EXPECT_EQ(bad_err.str(), "");
}

// With the models as they ship, a request of printed pages gives, byte for byte, what one page at a time gives:
// the pages overlap and their lines are recognised side by side, yet every page reads as if alone. The pages are
// set from the line images of the fixture scripts: an A4 page at 300 dpi, the same page leaning, a missing file,
// a blank page, an A4 page at 200 dpi as JPEG with its lines against the right margin, and lone lines; more than
// one request keeps in flight.
TEST(OcrWritePageJson, ARequestOfPrintedPagesGivesTheBytesOfOnePageAtATime) {
  const std::string data = testing::source_dir() + "/ocr/tests/data/";
  auto lines_of = [&](const std::string &folder, int dpi) {
    std::vector<cv::Mat> lines;
    for (const auto &row : nlohmann::json::parse(testing::read_file(data + folder + "/lines.json")))
      if (row.value("dpi", dpi) == dpi && !row.value("degraded", false))
        lines.push_back(cv::imread(data + folder + "/" + row["image"].get<std::string>(), cv::IMREAD_COLOR));
    return lines;
  };
  auto a4_page = [](int dpi, const std::vector<cv::Mat> &lines, bool against_right) {
    cv::Mat page(static_cast<int>(11.69 * dpi), static_cast<int>(8.27 * dpi), CV_8UC3, cv::Scalar(255, 255, 255));
    const int margin = dpi * 8 / 10;
    int y = margin;
    for (size_t i = 0; i < lines.size(); ++i) {
      const cv::Mat &line = lines[i];
      const bool right = against_right || i % 2 == 1;
      line.copyTo(page(cv::Rect(right ? page.cols - margin - line.cols : margin, y, line.cols, line.rows)));
      y += line.rows + dpi / 6;
    }
    return page;
  };
  testing::TempDir tmp;
  const cv::Mat page300 = a4_page(300, lines_of("turkish_lines", 0), false);
  cv::Mat leaning;
  cv::warpAffine(page300, leaning,
                 cv::getRotationMatrix2D(cv::Point2f(page300.cols / 2.0f, page300.rows / 2.0f), 2.5, 1.0),
                 page300.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  std::vector<std::string> paths{tmp.file("sayfa 300.png"), tmp.file("eğik.png"), tmp.file("yok.png"),
                                 tmp.file("boş.png"), tmp.file("sayfa 200.jpg")};
  for (const char *line : {"amount", "case", "names", "english"})
    paths.push_back(data + "turkish_lines/" + line + ".png");
  cv::imwrite(paths[0], page300);
  cv::imwrite(paths[1], leaning);
  cv::imwrite(paths[3], cv::Mat(1400, 1000, CV_8UC3, cv::Scalar(255, 255, 255)));
  cv::imwrite(paths[4], a4_page(200, lines_of("line_ends", 200), true));
  ASSERT_GT(paths.size(), kPagesInFlight);

  auto engine = testing::shipped_engine();
  const Written alone = expect_one_request_as_page_by_page(*engine, paths);
  ASSERT_TRUE(alone.result.has_value()) << alone.result.error();
  // The pages hold what the comparison is about: many lines, leaning ones among them.
  const std::regex text_member("\"text\":");
  EXPECT_GE(
      std::distance(std::sregex_iterator(alone.pages.begin(), alone.pages.end(), text_member), std::sregex_iterator()),
      20)
      << alone.pages;
  EXPECT_NE(alone.pages.find("\"poly\""), std::string::npos) << alone.pages;
}

// A page whose recognition fails ends the request there: the pages before it are written, with their lines on
// standard error, as page by page; the pages after it are not.
TEST(OcrWritePageJson, PagesBeforeAFailureAreWrittenAndNoneAfterIt) {
  testing::TempDir tmp;
  const cv::Mat white(120, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::Mat bars = white.clone();
  bars(cv::Rect(20, 40, 8, 30)).setTo(cv::Scalar(0, 0, 0));
  std::vector<std::string> paths;
  for (const auto &[name, image] : std::vector<std::pair<std::string, cv::Mat>>{
           {"boş 0.png", white}, {"yok.png", {}}, {"boş 1.png", white}, {"çubuk.png", bars}, {"boş 2.png", white}}) {
    paths.push_back(tmp.file(name));
    if (!image.empty())
      cv::imwrite(paths.back(), image);
  }

  // No crop reaches the broken recognition model before the page with the bar.
  auto bad = testing::synthetic_engine("bad_rec.onnx");
  const Written alone = expect_one_request_as_page_by_page(*bad, paths);
  ASSERT_FALSE(alone.result.has_value());
  EXPECT_EQ(std::count(alone.pages.begin(), alone.pages.end(), '{'), 3) << alone.pages;
  EXPECT_TRUE(alone.pages.ends_with("]},")) << alone.pages;
}

} // namespace
} // namespace varno::ocr
