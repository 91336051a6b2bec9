#include "ocr/src/result_json.hpp"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>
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
  std::string serial;
  std::ostringstream serial_err;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0)
      serial += ',';
    ASSERT_TRUE(write_page_json(*engine, paths[i], serial, serial_err).has_value());
  }
  std::string overlapped;
  std::ostringstream overlapped_err;
  ASSERT_TRUE(write_pages_json(*engine, paths, overlapped, overlapped_err).has_value());
  EXPECT_EQ(without_times(overlapped), without_times(serial));
  EXPECT_EQ(without_times(overlapped_err.str()), without_times(serial_err.str()));
  EXPECT_NE(serial.find("\"text\":\"XX\""), std::string::npos) << serial;

  std::string none;
  ASSERT_TRUE(write_pages_json(*engine, {}, none, overlapped_err).has_value());
  EXPECT_EQ(none, "");

  auto bad = testing::synthetic_engine("bad_rec.onnx");
  std::string partial;
  std::ostringstream bad_err;
  auto failed = write_pages_json(*bad, paths, partial, bad_err);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("tanıma modelinin çıktısı"), std::string::npos) << failed.error();
  EXPECT_EQ(bad_err.str(), "");
}

} // namespace
} // namespace varno::ocr
