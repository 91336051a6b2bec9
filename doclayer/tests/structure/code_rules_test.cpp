// Rules of decoded code results.

#include "doclayer/src/structure/code_rules.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

using json = nlohmann::json;

// Results as the rules see them once read from their JSON form.
std::vector<CodeResult> read_codes(const std::vector<json> &values) {
  std::vector<CodeResult> codes;
  for (const json &value : values)
    codes.push_back(parse_code_result(value));
  return codes;
}

TEST(CodeResults, KeepCodesWithText) {
  std::vector<CodeResult> results = read_codes({
      {{"type", "qr"}, {"text", ""}},
      {{"type", "barcode"}, {"text", " \t "}},
      {{"text", "12"}},
      {{"type", "QR"}, {"text", "\u3000"}},
      {{"type", 5}, {"text", "x"}},
      {{"type", "barcode"}},
      {{"type", "qr"}},
  });
  // Blank text is forgiven only for the exact type "qr": both barcodes without visible text go,
  // and so does "QR", whose U+3000 space counts as blank. The result without a type and the one
  // with a number as type stay because they have text.
  keep_codes_with_text(results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].type, "qr");
  EXPECT_EQ(results[1].text, "12");
  EXPECT_EQ(results[2].text, "x");
  EXPECT_EQ(results[3].type, "qr");
  EXPECT_EQ(results[3].text, "");
}

TEST(CodeResults, OrderQrFirstThenLargerArea) {
  // The text names each result so that the order of equal ones can be seen.
  std::vector<CodeResult> results = read_codes({
      {{"type", "qr"}, {"w", 10}, {"h", 10}},
      {{"type", "barcode"}, {"w", 100}, {"h", 30}, {"text", "1"}},
      {{"type", "qr"}, {"w", 20}, {"h", 20}},
      {{"type", "barcode"}, {"w", 50}, {"h", 70}},
      {{"type", "QR"}, {"w", 500}, {"h", 500}},
      {{"type", "barcode"}, {"w", 50}, {"h", 60}, {"text", "2"}},
      {{"type", "qr"}, {"w", "9"}, {"h", 9}},
  });
  // The sort must be stable: the barcodes of 100 x 30 and 50 x 60 both cover 3000 and have to keep
  // their input order, "1" before "2".
  std::stable_sort(results.begin(), results.end(), code_result_precedes);
  // "QR" ranks among the other types despite its 250000, because the match is exact. The width "9"
  // is a string and reads as 0, hence the area 0.
  const std::vector<std::pair<std::string, double>> expected = {
      {"qr", 400}, {"qr", 100}, {"qr", 0}, {"QR", 250000}, {"barcode", 3500}, {"barcode", 3000}, {"barcode", 3000}};
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i].type, expected[i].first) << i;
    EXPECT_EQ(results[i].box.area(), expected[i].second) << i;
  }
  EXPECT_EQ(results[5].text, "1");
  EXPECT_EQ(results[6].text, "2");
  // Equal results must not precede each other in either direction, as std::stable_sort needs a
  // strict weak order.
  EXPECT_FALSE(code_result_precedes(results[5], results[6]));
  EXPECT_FALSE(code_result_precedes(results[6], results[5]));
}

TEST(CodeResults, ScalePolygon) {
  // Points that are no pairs of numbers read as 0 where a coordinate is missing or no number.
  const CodeResult code = parse_code_result(json::parse(R"({"poly": [[10, 20], [30, 40], [7], "x", [1.5, "y"], []]})"));
  ASSERT_TRUE(code.poly.has_value());
  auto scaled = scale_code_polygon(*code.poly, 2.0, 0.5);
  ASSERT_TRUE(scaled);
  const json written = poly_json(*scaled, CoordinateForm::Floating);
  EXPECT_EQ(written, json::parse("[[20.0, 10.0], [60.0, 20.0], [14.0, 0.0], [0.0, 0.0], [3.0, 0.0], [0.0, 0.0]]"));
  EXPECT_TRUE(written[0][0].is_number_float());
  // A product that overflows or a NaN factor voids the whole polygon, while an empty polygon
  // scales to an empty one and a null "poly" reads as no polygon.
  EXPECT_FALSE(scale_code_polygon({{1e308, 1}}, 10.0, 1.0));
  EXPECT_FALSE(scale_code_polygon({{1, 1}}, std::nan(""), 1.0));
  EXPECT_TRUE(scale_code_polygon({}, 2.0, 2.0)->empty());
  EXPECT_FALSE(parse_code_result(json::parse(R"({"poly": null})")).poly.has_value());
}

TEST(CodeResults, DropZonesUnderCode) {
  const CodeResult code = parse_code_result({{"x", 10}, {"y", 10}, {"w", 40}, {"h", 40}});
  std::vector<ZoneRecord> zones = parse_zone_records({
      {{"type", "text"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "figure"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "Figure"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "seal"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}},
      {{"type", "text"}, {"x", 20}, {"y", 20}, {"w", 10}, {"h", 10}},
      {{"type", "text"}, {"x", 45}, {"y", 10}, {"w", 10}, {"h", 40}},
      {{"type", "text"}, {"x", 200}, {"y", 200}},
  });
  // 1600 is the code's own area, 40 x 40. The first zone stays, with 1600 of its 10000 covered;
  // the 10 x 10 zone lies wholly under the code and goes. "figure" and "seal" go although no more
  // covered than the first, but "Figure" stays, as the type must match exactly.
  drop_zones_under_code(zones, code, 1600.0);
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_EQ(zones[0].type, "text");
  EXPECT_EQ(zones[1].type, "Figure");
  EXPECT_EQ(zones[2].box.x, 45); // half of it under the code: not more than half
  EXPECT_EQ(zones[3].box.x, 200);
}

} // namespace
} // namespace varno::doclayer
