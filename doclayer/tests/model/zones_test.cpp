/*
 * Checks the JSON forms of OCR regions, zones and code results, and the overlap area of two boxes.
 * The round-trip test parses each stored text, writes it again and compares the bytes, so key
 * order and the integer or floating form of each number count. The lenient test feeds the same
 * parsers members of the wrong type and values that are no objects, and expects defaults instead
 * of a failure. The geometry test needs no JSON and works on plain boxes.
 */
#include "doclayer/src/model/zones.hpp"

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

using nlohmann::json;

TEST(ZoneModelJson, RecordsTheSystemWritesReadBackToTheSameBytes) {
  // The keys stand in alphabetical order because nlohmann::json writes objects sorted; a literal
  // in another order could never match its own dump.
  const char *regions[] = {
      R"({"h":18,"score":0.987654,"text":"Dava dilekçesi","w":240,"x":-3,"y":40})",
      R"({"h":20,"poly":[[10,12],[60,8],[61,28],[11,32]],"score":3.2e-05,"text":"eğik","w":51,"x":10,"y":8})",
      R"({"h":0,"text":"","w":0,"x":0,"y":0})",
  };
  for (const char *text : regions)
    EXPECT_EQ(ocr_region_json(parse_ocr_region(json::parse(text))).dump(), text);

  // Optional members must keep the difference between null and missing: "poly":null and
  // "score":null come back as null, while zones without these keys gain none.
  const char *zones[] = {
      R"({"h":300,"label":"paragraph_title","score":0.93,"type":"title","w":1200,"x":100,"y":80})",
      R"({"code_text":"https://örnek","h":90,"label":"qr","poly":[[5,6],[95,6],[95,96],[5,96]],"score":1.0,)"
      R"("type":"qr","w":90,"x":5,"y":6})",
      R"({"h":10.5,"label":"seal","learned":{"rule":"r7","was":"figure"},"score":0.6,"type":"seal","w":20,)"
      R"("x":1,"y":2})",
      R"({"h":4,"label":"text","new_key":[1,{"a":null}],"poly":null,"text":"el ile","type":"text","w":3,"x":1,"y":2})",
      // Page points of a mixed page keep their floating form, whole values and negative zero too.
      R"({"h":20.0,"label":"dijital","type":"dijital","w":200.5,"x":72.0,"y":-0.0})",
      // A code zone found on a scaled image: whole box, the code's floating outline.
      R"({"code_text":"Q","h":25,"label":"qr","poly":[[50.5,15.0],[75.5,15.0],[75.5,27.5],[50.5,27.5]],"score":1.0,)"
      R"("type":"qr","w":25,"x":50,"y":15})",
      R"({"h":7,"label":"figure","score":null,"type":"figure","w":5.25,"x":0.5,"y":3})",
  };
  for (const char *text : zones)
    EXPECT_EQ(zone_record_json(parse_zone_record(json::parse(text))).dump(), text);

  const char *code = R"({"h":40,"label":"barcode","poly":[[12,30],[132,30],[132,70],[12,70]],"score":1.0,)"
                     R"("text":"8690000000001","type":"barcode","w":120,"x":12,"y":30})";
  EXPECT_EQ(code_result_json(parse_code_result(json::parse(code))).dump(), code);
  // The same members as in the case above, now floating: 60.0 must not shrink to 60, nor 120 grow
  // to 120.0 there, so the number form is kept per value.
  const char *scaled = R"({"h":12.5,"label":"barcode","poly":[[6.0,15.0],[66.0,15.0],[66.0,27.5],[6.0,27.5]],)"
                       R"("score":1.0,"text":"8690000000001","type":"barcode","w":60.0,"x":6.0,"y":15.0})";
  EXPECT_EQ(code_result_json(parse_code_result(json::parse(scaled))).dump(), scaled);
}

TEST(ZoneModelJson, ForeignShapesReadLeniently) {
  const ZoneRecord zone =
      parse_zone_record(json::parse(R"({"type":3,"x":"12","y":2.5,"w":1e3,"score":"iyi","learned":"evet"})"));
  EXPECT_EQ(zone.type, "");
  // The text "12" is not converted, so x is 0, and the missing h is 0 too; 1e3 is a number and
  // gives 1000.
  EXPECT_EQ(zone.box, (Box{0.0, 2.5, 1000.0, 0.0}));
  EXPECT_FALSE(zone.score.has_value());
  EXPECT_FALSE(zone.learned.has_value());
  // An optional member with an unusable value stays unset and its raw value is kept in extra. The
  // unusable type and x are not listed there.
  EXPECT_EQ(zone.extra, json::parse(R"({"learned":"evet","score":"iyi"})"));

  // A point that is no array reads as [0, 0]; a coordinate that is missing or no number as 0.
  const OcrRegion region = parse_ocr_region(json::parse(R"({"text":5,"poly":[[1,2],"x",[3],[true,4]]})"));
  EXPECT_EQ(region.text, "");
  EXPECT_FALSE(region.score.has_value());
  ASSERT_TRUE(region.poly.has_value());
  // Bad points are filled in, not dropped, so four stored points stay four and keep their order.
  // In [true,4] the boolean is no number, which gives {0, 4}.
  EXPECT_EQ(*region.poly, (std::vector<Point>{{1, 2}, {0, 0}, {3, 0}, {0, 4}}));

  // A code result without a score counts as 1.0, unlike a region or zone, whose score stays empty.
  EXPECT_EQ(parse_code_result(json("kod")).score, 1.0);
  // The box members and text are written even when nothing was read, with zeros in integer form;
  // score and poly are left out.
  EXPECT_EQ(ocr_region_json(parse_ocr_region(json::array())).dump(), R"({"h":0,"text":"","w":0,"x":0,"y":0})");
}

TEST(Geometry, IntersectionArea) {
  const Box a{0, 0, 10, 10};
  // Both axes overlap from 5 to 10, so the area is 5 * 5 = 25.
  EXPECT_EQ(intersection_area(a, Box{5, 5, 10, 10}), 25.0);
  // The boxes share only the edge at x = 10, which has no width.
  EXPECT_EQ(intersection_area(a, Box{10, 0, 5, 5}), 0.0);
  // The boxes are 10 apart on both axes. Multiplying the two negative overlaps, -10 * -10, would
  // give 100, so each axis has to be cut off at 0 first.
  EXPECT_EQ(intersection_area(a, Box{20, 20, 1, 1}), 0.0);
  EXPECT_EQ(intersection_area(a, Box{2, 3, 1, 1}), 1.0);
}

} // namespace
} // namespace varno::doclayer
