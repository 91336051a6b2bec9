// Rules of decoded code results.

#include "doclayer/src/structure/code_rules.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

using json = nlohmann::json;

TEST(CodeResults, KeepCodesWithText) {
  std::vector<json> results = {
      {{"type", "qr"}, {"text", ""}},
      {{"type", "barcode"}, {"text", " \t "}},
      {{"text", "12"}},
      {{"type", "QR"}, {"text", "\u3000"}},
      {{"type", 5}, {"text", "x"}},
      {{"type", "barcode"}},
      {{"type", "qr"}},
  };
  keep_codes_with_text(results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["type"], "qr");
  EXPECT_EQ(results[1]["text"], "12");
  EXPECT_EQ(results[2]["text"], "x");
  EXPECT_FALSE(results[3].contains("text"));
}

TEST(CodeResults, OrderQrFirstThenLargerArea) {
  std::vector<json> results = {
      {{"type", "qr"}, {"w", 10}, {"h", 10}},   {{"type", "barcode"}, {"w", 100}, {"h", 30}, {"id", 1}},
      {{"type", "qr"}, {"w", 20}, {"h", 20}},   {{"type", "barcode"}, {"w", 50}, {"h", 70}},
      {{"type", "QR"}, {"w", 500}, {"h", 500}}, {{"type", "barcode"}, {"w", 50}, {"h", 60}, {"id", 2}},
      {{"type", "qr"}, {"w", "9"}, {"h", 9}},
  };
  std::stable_sort(results.begin(), results.end(), code_result_precedes);
  const std::vector<std::pair<std::string, double>> expected = {
      {"qr", 400}, {"qr", 100}, {"qr", 0}, {"QR", 250000}, {"barcode", 3500}, {"barcode", 3000}, {"barcode", 3000}};
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i]["type"], expected[i].first) << i;
    const double area = results[i]["w"].is_number() ? results[i]["w"].get<double>() * results[i]["h"].get<double>() : 0;
    EXPECT_EQ(area, expected[i].second) << i;
  }
  EXPECT_EQ(results[5]["id"], 1);
  EXPECT_EQ(results[6]["id"], 2);
  EXPECT_FALSE(code_result_precedes(results[5], results[6]));
  EXPECT_FALSE(code_result_precedes(results[6], results[5]));
}

TEST(CodeResults, ScalePolygon) {
  auto scaled = scale_code_polygon(json::parse(R"([[10, 20], [30, 40], [7], "x", [1.5, "y"], []])"), 2.0, 0.5);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(*scaled, json::parse("[[20.0, 10.0], [60.0, 20.0], [14.0, 0.0], [0.0, 0.0], [3.0, 0.0], [0.0, 0.0]]"));
  EXPECT_TRUE((*scaled)[0][0].is_number_float());
  EXPECT_FALSE(scale_code_polygon(json::parse("[[1e308, 1]]"), 10.0, 1.0));
  EXPECT_FALSE(scale_code_polygon(json::parse("[[1, 1]]"), std::nan(""), 1.0));
  EXPECT_EQ(*scale_code_polygon(json::parse("[]"), 2.0, 2.0), json::array());
  EXPECT_EQ(*scale_code_polygon(json(nullptr), 2.0, 2.0), json::array());
}

TEST(CodeResults, DropZonesUnderCode) {
  const json code = {{"x", 10}, {"y", 10}, {"w", 40}, {"h", 40}};
  std::vector<json> zones = {
      {{"type", "text"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "figure"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "Figure"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "seal"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "text"}, {"x", 20}, {"y", 20}, {"w", 10}, {"h", 10}},
      {{"type", "text"}, {"x", 45}, {"y", 10}, {"w", 10}, {"h", 40}},
      {{"type", "text"}, {"x", 200}, {"y", 200}},
  };
  drop_zones_under_code(zones, code, 1600.0);
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_EQ(zones[0]["type"], "text");
  EXPECT_EQ(zones[1]["type"], "Figure");
  EXPECT_EQ(zones[2]["x"], 45); // half of it under the code: not more than half
  EXPECT_EQ(zones[3]["x"], 200);
}

} // namespace
} // namespace varno::doclayer
