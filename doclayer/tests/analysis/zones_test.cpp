#include "doclayer/src/analysis/zones.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

ZoneCandidate cand(const std::string &type, double x1, double y1, double x2, double y2, double score = 0.9) {
  return ZoneCandidate{type, type, x1, y1, x2, y2, score};
}

struct Box4 {
  std::string type;
  std::int64_t x, y, w, h;
  bool operator==(const Box4 &) const = default;
};

std::vector<Box4> boxes(const std::vector<ZoneRecord> &zones) {
  std::vector<Box4> out;
  for (const auto &z : zones)
    out.push_back(Box4{z.type, static_cast<std::int64_t>(z.box.x), static_cast<std::int64_t>(z.box.y),
                       static_cast<std::int64_t>(z.box.w), static_cast<std::int64_t>(z.box.h)});
  return out;
}

std::vector<ZoneRecord> zones_of(std::vector<ZoneCandidate> candidates, double w = 1000, double h = 1000) {
  return detect_page_zones(std::move(candidates), w, h, false, nullptr, std::nullopt, current_settings());
}

// A light page 1000 × 800 to draw dark ink on: blocks, and letters as rings 14 wide, 5 apart, 20 high.
struct InkedPage {
  RgbImage page{1000, 800, std::vector<std::uint8_t>(std::size_t{1000} * 800 * 3, 240)};
  void ink(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c)
          page.pixels[(static_cast<std::size_t>(y) * page.width + static_cast<std::size_t>(x)) * 3 +
                      static_cast<std::size_t>(c)] = 20;
  }
  void letters(int x0, int x1, int top) {
    for (int x = x0; x + 14 <= x1; x += 19) {
      ink(x, top + 5, x + 14, top + 8);
      ink(x, top + 22, x + 14, top + 25);
      ink(x, top + 5, x + 3, top + 25);
      ink(x + 11, top + 5, x + 14, top + 25);
    }
  }
};

class AutomaticZones : public ::testing::Test {
  // Learned rules of the developer's own machine must not leak into the tables.
  testing::SettingGuard learn{&Settings::learn, false};
};

TEST_F(AutomaticZones, ContainerNeedsThreeContainedBoxes) {
  const auto frame = cand("figure", 0, 0, 840, 1000); // 84 % of the page
  const auto a = cand("text", 10, 10, 300, 100);
  const auto b = cand("text", 10, 400, 300, 500);
  const auto c = cand("table", 400, 600, 800, 900);
  EXPECT_EQ(zones_of({frame, a, b, c}).size(), 3u);
  // With two the frame stays, and the small boxes inside it go as nested boxes.
  const auto two = zones_of({frame, a, b});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].type, "figure");
  // Without a page size nothing is a container and nested small boxes survive the nesting rule.
  EXPECT_EQ(zones_of({frame, a, b, c}, 0, 1000).size(), 4u);
}

TEST_F(AutomaticZones, DuplicatesKeepTheLargerOrTheFirst) {
  const auto z = zones_of({cand("text", 0, 0, 100, 100), cand("text", 0, 0, 100, 110)});
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].box.h, 110 + 6 + 0); // bottom margin 6, top 0
  const auto first = zones_of({cand("text", 0, 0, 100, 100, 0.7), cand("text", 5, 0, 105, 100, 0.8)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_DOUBLE_EQ(first[0].score.value_or(0.0), 0.7);
}

TEST_F(AutomaticZones, TitleInsideTextIsDroppedMergedOrKept) {
  // 80 % of the title inside the text zone: dropped by the nested text rule.
  EXPECT_EQ(zones_of({cand("text", 100, 100, 600, 400), cand("title", 100, 80, 200, 180)}).size(), 1u);
  // 60 % inside: merged into one text zone.
  const auto merged = zones_of({cand("text", 100, 100, 600, 400), cand("title", 100, 60, 200, 160)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].type, "text");
  EXPECT_EQ(merged[0].label, "text");
  EXPECT_EQ(merged[0].box.y, 58);
  // Exactly half inside: kept apart; the title then cuts the text zone (it spans the whole title width).
  const auto half = zones_of({cand("text", 100, 100, 600, 400), cand("title", 100, 50, 200, 150)});
  EXPECT_EQ(half.size(), 3u);
}

TEST_F(AutomaticZones, DifferentKindsNeverMergeByOverlap) {
  const auto z = zones_of({cand("table", 0, 0, 500, 500), cand("figure", 0, 0, 400, 500)}, 0, 0);
  EXPECT_EQ(z.size(), 2u);
}

TEST_F(AutomaticZones, TextLinesOneAboveTheOtherMerge) {
  // A block of three 20 px lines and a line under it with 60 % horizontal overlap: 10 px apart they join, 20 px
  // apart (over 0.8 of the line) they don't.
  const auto near = zones_of({cand("text", 0, 60, 100, 120), cand("text", 40, 130, 140, 150)});
  EXPECT_EQ(near.size(), 1u);
  const auto far = zones_of({cand("text", 0, 60, 100, 120), cand("text", 40, 140, 140, 160)});
  EXPECT_EQ(far.size(), 2u);
}

TEST_F(AutomaticZones, ParagraphsAndStackedLinesStayApartWhileASplitLineJoinsItsBlock) {
  // Three paragraphs of three lines (75 px) with 20 px between them, as a layout model gives them, and a stray
  // line fragment 10 px under the last one.
  const auto zones = zones_of({cand("text", 100, 100, 1100, 175), cand("text", 100, 195, 1100, 270),
                               cand("text", 100, 290, 1000, 365), cand("text", 100, 375, 700, 400)});
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0].box.y, 98);
  EXPECT_EQ(zones[1].box.y, 193);
  EXPECT_EQ(zones[2].box.y, 288);
  EXPECT_EQ(zones[2].box.h, 400 + 6 - 288); // the fragment joined the paragraph above it
  // Stacked one-line blocks (label lines of a minute, 25 to 34 px high with the letters they hold, and a small
  // page number lower on the page) stay one zone each, however narrow the gaps between them; a line under them
  // still joins the taller block above it.
  std::vector<ZoneCandidate> lines;
  for (int i = 0; i < 6; ++i)
    lines.push_back(cand("text", 100, 100 + 40.0 * i, 600 + 20.0 * i, 125 + 40.0 * i + 9.0 * (i % 2)));
  lines.push_back(cand("text", 600, 1600, 630, 1618));
  EXPECT_EQ(zones_of(lines).size(), 7u);
  lines.push_back(cand("text", 100, 355, 1000, 430));
  lines.push_back(cand("text", 100, 440, 500, 465));
  EXPECT_EQ(zones_of(std::move(lines)).size(), 8u);
}

TEST_F(AutomaticZones, ALabelStackDoesNotRunIntoATwoLineEntryOneLineAfterTheOther) {
  // Four one-line entries (28 px, 2 px apart), a two-line entry, four more, and a page number that gives the
  // page's line height. Only the line right below joins the two-line entry (the label line right above it is
  // narrower than the entry and stays apart): a block that took in a line does not grow into a taller block that
  // takes the next.
  std::vector<ZoneCandidate> stack;
  for (int i = 0; i < 4; ++i)
    stack.push_back(cand("text", 100, 100 + 30.0 * i, 500, 128 + 30.0 * i));
  stack.push_back(cand("text", 100, 220, 900, 278));
  for (int i = 0; i < 4; ++i)
    stack.push_back(cand("text", 100, 280 + 30.0 * i, 520, 308 + 30.0 * i));
  stack.push_back(cand("text", 480, 1600, 520, 1624));
  const auto zones = zones_of(stack, 1000, 1700);
  ASSERT_EQ(zones.size(), 9u);
  EXPECT_EQ(zones[3].box.y, 188); // 190 less the top margin
  EXPECT_EQ(zones[3].box.h, 218 + 6 - 188);
  EXPECT_EQ(zones[4].box.y, 218);
  EXPECT_EQ(zones[4].box.h, 308 + 6 - 218);
  EXPECT_EQ(zones[2].box.y, 158);
  // Boxes of a model that overlap a little: the line two above the entry is near enough to it, but the line
  // between them keeps it out; that line, half as wide as the entry, stays apart as well.
  const auto overlapping = zones_of({cand("text", 228, 547, 750, 582), cand("text", 226, 580, 827, 612),
                                     cand("text", 213, 604, 1438, 675), cand("text", 600, 1600, 630, 1624)},
                                    1654, 2340);
  ASSERT_EQ(overlapping.size(), 4u);
  EXPECT_EQ(overlapping[0].box.y + overlapping[0].box.h, 582 + 6); // alone, with its bottom margin
}

TEST_F(AutomaticZones, ALineOverABlockJoinsItOnlyWhenAsWideAsTheBlock) {
  // One line (30 px) over a block of two lines, 5 px apart, beside a page number that gives the line height.
  struct Case {
    const char *what;
    ZoneCandidate line;
    ZoneCandidate block;
    std::size_t zones;
  };
  const std::vector<Case> cases{
      {"KATİP over the clerk's name and signature", cand("text", 930, 1500, 1040, 1530),
       cand("text", 850, 1535, 1150, 1600), 3},
      {"a label line over a two-line entry", cand("text", 100, 400, 520, 430), cand("text", 100, 435, 1100, 500), 3},
      {"a paragraph's first line the model split off", cand("text", 160, 400, 1100, 430),
       cand("text", 100, 435, 1100, 500), 2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zones_of({c.line, c.block, cand("text", 600, 2000, 640, 2030)}, 1654, 2340).size(), c.zones) << c.what;
}

TEST_F(AutomaticZones, TitleCutsTextIntoBelowLeftAndRight) {
  // Half of the title lies inside the text zone: kept and not merged, so it cuts the text zone into the pieces
  // below, left and right of it (none above: the title starts above the text). Margins stop at neighbours.
  const auto z = zones_of({cand("text", 0, 100, 400, 400), cand("title", 100, 80, 300, 120)}, 2000, 2000);
  EXPECT_EQ(boxes(z), (std::vector<Box4>{
                          {"title", 97, 78, 203, 48},
                          {"text", 0, 98, 100, 28},
                          {"text", 297, 98, 119, 28},
                          {"text", 0, 118, 416, 288},
                      }));
}

TEST_F(AutomaticZones, MarginsAndPageEdges) {
  struct Case {
    double page_width;
    std::vector<ZoneCandidate> candidates;
    std::int64_t expected_w; // of the first zone in reading order
  };
  const std::vector<Case> cases = {
      {2000, {cand("figure", 100, 100, 200, 200)}, 103 + 16},                                  // 0.008 × 2000 = 16
      {500, {cand("figure", 100, 100, 200, 200)}, 103 + 6},                                    // trunc(4) is below 7
      {2000, {cand("figure", 100, 100, 200, 200), cand("seal", 204, 100, 300, 200)}, 103 + 3}, // neighbour 4 px away
      {2000, {cand("figure", 100, 100, 200, 200), cand("seal", 200, 100, 300, 200)}, 103},     // touching
  };
  for (const auto &c : cases) {
    const auto z = zones_of(c.candidates, c.page_width, 1000);
    ASSERT_FALSE(z.empty());
    EXPECT_EQ(z[0].box.w, c.expected_w) << c.page_width;
  }
  const auto edge = zones_of({cand("figure", 1, 900, 100, 998)}, 1000, 1000);
  EXPECT_EQ(edge[0].box.x, 0);
  EXPECT_EQ(edge[0].box.h, 1000 - 898);
}

TEST_F(AutomaticZones, RecordBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ZoneCandidate candidate;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The padded corner and size each cut toward zero, written as JSON integers.
      {cand("text", 10.9, 20.9, 110.2, 40.7, 0.912),
       R"({"h":27,"label":"text","score":0.912,"type":"text","w":110,"x":7,"y":18})"},
      // A score that is no number is null, in memory as in the file.
      {cand("figure", 100, 100, 200, 200, nan),
       R"({"h":108,"label":"figure","score":null,"type":"figure","w":111,"x":97,"y":98})"},
  };
  for (const auto &c : cases) {
    const auto z = zones_of({c.candidate});
    ASSERT_EQ(z.size(), 1u);
    const json written = zone_record_json(z[0]);
    EXPECT_EQ(written.dump(), c.expected);
    EXPECT_EQ(written, json::parse(c.expected));
  }
}

// A scanned page drawn as letter marks (the line box 30 pixels high): a paragraph the model boxed, a heading, a label
// line and a two-line entry it did not box, a line whose box the model ended early, and what is no text: a scan's
// specks, a rule, a picture and a scanner's dark border.
TEST_F(AutomaticZones, LinesNoZoneCoversBecomeZonesOrWidenTheirZone) {
  InkedPage drawn;
  RgbImage &page = drawn.page;
  const auto ink = [&](int x0, int y0, int x1, int y1) { drawn.ink(x0, y0, x1, y1); };
  const auto letters = [&](int x0, int x1, int top) { drawn.letters(x0, x1, top); };
  letters(400, 600, 60);  // a heading
  letters(100, 300, 130); // a label line
  for (int top : {200, 240, 280})
    letters(100, 800, top); // the paragraph
  letters(100, 700, 340);   // a line the model boxed up to x 450
  letters(100, 300, 730);   // an entry over two lines, neither boxed
  letters(100, 220, 754);
  for (int i = 0; i < 400; ++i)
    ink(50 + (i * 37) % 900, 420 + (i * 53) % 300, 51 + (i * 37) % 900, 421 + (i * 53) % 300); // specks
  ink(100, 450, 900, 452);                                                                     // a rule
  ink(600, 500, 800, 700);                                                                     // a picture
  ink(0, 0, 1000, 10);                                                                         // the border
  const std::vector<ZoneCandidate> model = {cand("text", 100, 200, 800, 310), cand("text", 100, 340, 450, 370),
                                            cand("text", 100, 600, 300, 630)};
  const auto zones = detect_page_zones(model, 1000, 800, false, &page, std::vector<CodeResult>{}, current_settings());
  std::vector<std::tuple<std::string, double, double, double>> found; // type, x, y, right
  for (const auto &z : zones)
    found.emplace_back(z.type, z.box.x, z.box.y, z.box.right());
  ASSERT_EQ(zones.size(), 6u) << ::testing::PrintToString(found);
  EXPECT_EQ(zones[0].type, "text");
  EXPECT_NEAR(zones[0].box.x, 400, 4) << "the heading";
  EXPECT_NEAR(zones[0].box.y, 63, 4);
  EXPECT_NEAR(zones[1].box.x, 100, 4) << "the label line";
  EXPECT_NEAR(zones[1].box.y, 133, 4);
  EXPECT_NEAR(zones[2].box.y, 198, 1) << "the paragraph as the model boxed it";
  EXPECT_NEAR(zones[3].box.y, 338, 1);
  EXPECT_GE(zones[3].box.right(), 690) << "the line's zone reaches its last letter";
  EXPECT_NEAR(zones[4].box.y, 598, 1);
  EXPECT_NEAR(zones[5].box.y, 733, 4) << "the two lines of one entry, one zone";
  EXPECT_NEAR(zones[5].box.bottom(), 785, 4);
}

// Lines no zone covers, one under the other: a double-spaced address (its lines a line's height apart on the ink, as
// the engine's looser boxes stand 0.6 of theirs apart) is one zone; lines a line and a half apart, or a date two
// lines above, stay zones of their own.
TEST_F(AutomaticZones, UncoveredLinesALineApartAreOneZone) {
  for (const auto &[pitch, expected] : {std::pair{41, 3u}, std::pair{50, 5u}}) {
    InkedPage drawn;
    RgbImage &page = drawn.page;
    const auto letters = [&](int x0, int x1, int top) { drawn.letters(x0, x1, top); };
    letters(100, 300, 230); // the date
    for (int row = 0; row < 3; ++row)
      letters(100, 500 - 60 * row, 300 + pitch * row); // the address
    const auto zones = detect_page_zones({cand("text", 100, 700, 300, 730)}, 1000, 800, false, &page,
                                         std::vector<CodeResult>{}, current_settings());
    EXPECT_EQ(zones.size(), expected) << "rows " << pitch << " px apart";
  }
}

// An unruled claims table whose amounts stand flush right, the layout model's box ending in them (a composed page
// at 150 dpi): the letters past the box's side are that column's, and the table's zone takes them in instead of
// each amount becoming a text zone of its own. A line a column's gap past the table stays a zone of its own.
TEST_F(AutomaticZones, AnAmountColumnPastATablesBoxWidensTheTable) {
  RgbImage page{1240, 800, std::vector<std::uint8_t>(std::size_t{1240} * 800 * 3, 240)};
  const auto ink = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c)
          page.pixels[(static_cast<std::size_t>(y) * page.width + static_cast<std::size_t>(x)) * 3 +
                      static_cast<std::size_t>(c)] = 20;
  };
  const auto letters = [&](int x0, int x1, int top) { // letters as rings 10 wide, 3 apart, 16 high
    for (int x = x0; x + 10 <= x1; x += 13) {
      ink(x, top, x + 10, top + 2);
      ink(x, top + 14, x + 10, top + 16);
      ink(x, top, x + 2, top + 16);
      ink(x + 8, top, x + 10, top + 16);
    }
  };
  for (int row = 0; row < 4; ++row) {
    const int top = 340 + 22 * row;
    letters(133, 233, top);
    letters(448, 540, top);
    letters(773, 823, top);
    letters(1037, 1152, top);
  }
  letters(133, 1100, 200); // a line over the table, to give the page's line height
  letters(700, 800, 500);  // a lone line well under the table
  const std::vector<ZoneCandidate> model = {cand("text", 133, 198, 1100, 218), cand("table", 131, 330, 1080, 430)};
  const auto zones = detect_page_zones(model, 1240, 800, false, &page, std::vector<CodeResult>{}, current_settings());
  std::vector<std::tuple<std::string, double, double, double>> found; // type, x, y, right
  for (const auto &z : zones)
    found.emplace_back(z.type, z.box.x, z.box.y, z.box.right());
  ASSERT_EQ(zones.size(), 3u) << ::testing::PrintToString(found);
  EXPECT_EQ(zones[1].type, "table");
  EXPECT_GE(zones[1].box.right(), 1150) << "the table's zone reaches the amounts' last letters";
  EXPECT_EQ(zones[2].type, "text");
  EXPECT_NEAR(zones[2].box.y, 500, 4) << "the lone line";
}

TEST_F(AutomaticZones, NoCandidatesNoImageNoZones) { EXPECT_TRUE(zones_of({}).empty()); }

TEST(MixedZones, NearRegionsMergeWithinEightPoints) {
  EXPECT_EQ(merge_near_regions({{0, 0, 100, 20}, {108, 5, 92, 20}}).size(), 1u);
  EXPECT_EQ(merge_near_regions({{0, 0, 100, 20}, {108.5, 5, 91.5, 20}}).size(), 2u);
  // Chains: the first and third are far apart but both near the second.
  const auto chain = merge_near_regions({{0, 0, 100, 20}, {300, 0, 100, 20}, {105, 0, 190, 20}});
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], (Box{0, 0, 400, 20}));
}

TEST(MixedZones, MergedWidthIsRightEdgeLessLeftEdge) {
  // 0.1 + 0.2 is not 0.3 in binary: the merged box's width is taken from its edges, as the zone writer always did.
  const auto merged = merge_near_regions({{0.1, 0, 0.2, 1}, {0.1, 0, 0.2, 1}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].w, (0.1 + 0.2) - 0.1);
}

TEST(MixedZones, SmallImageInsideLargerTextGoes) {
  const double page = 612.0 * 792.0;
  const std::vector<Box> text = {{100, 100, 100, 100}};
  EXPECT_FALSE(keep_image_zone({110, 110, 10, 10}, text, page));
  EXPECT_TRUE(keep_image_zone({195, 110, 10, 10}, text, page));   // 50 of 100 inside
  EXPECT_TRUE(keep_image_zone({100, 100, 100, 100}, text, page)); // the text zone is not larger
  const std::vector<Box> big = {{0, 0, 400, 400}};
  EXPECT_TRUE(keep_image_zone({10, 10, 130, 120}, big, page)); // 15600 is not below 3 % of the page
  EXPECT_TRUE(keep_image_zone({10, 10, 10, 10}, {}, page));
}

BlockRecord text_block(const std::string &type, const std::string &text, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h) {
  BlockRecord block;
  block.type = type;
  block.label = type;
  block.text = text;
  block.box = to_box(PixelBox{x, y, w, h});
  return block;
}

// The zones as the page record holds them.
json written(const std::vector<ZoneRecord> &zones) { return json(zone_records_json(zones)); }

EmbeddedImage embedded_image(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  EmbeddedImage image;
  image.box = {x, y, w, h};
  return image;
}

TEST(MixedZones, TextRegionsImagesAndTextBarcodes) {
  testing::SettingGuard learn(&Settings::learn, false);
  const std::vector<BlockRecord> blocks = {
      text_block("text", "a", 50, 50, 200, 20),
      text_block("table", "", 50, 300, 200, 100),
      text_block("text", "", 400, 400, 50, 50),
      text_block("text", "b", 400, 600, 0, 50),
  };
  const EmbeddedImage picture = embedded_image(300, 50, 200, 200);
  const json zones = written(mixed_page_zones(blocks, {picture}, 612, 792, nullptr, "/nonexistent/work.png",
                                              current_settings(), base::log_to_stderr));
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0]["type"], "dijital");
  EXPECT_EQ(zones[1]["type"], "dijital");
  EXPECT_EQ(zones[2]["type"], "figure");
  EXPECT_EQ(zones[2]["label"], "gömülü görsel");
  EXPECT_TRUE(zones[2]["x"].is_number_integer());
  // Text regions keep the floating form they have always been written in ("50.0").
  EXPECT_TRUE(zones[0]["x"].is_number_float());
  EXPECT_EQ(zones[0].dump(), R"({"h":20.0,"label":"dijital","type":"dijital","w":200.0,"x":50.0,"y":50.0})");
}

TEST(MixedZones, CodeScanKeepsTheZonesBytes) {
  testing::SettingGuard learn(&Settings::learn, false);
  // Text regions in page points, written as floating numbers though whole (72.0), and an image in whole points; a
  // blank page image at two scales scans for codes and finds none, which must leave every zone's bytes as they were
  // without a scan.
  const std::vector<BlockRecord> blocks = {
      text_block("text", "a", 72, 90, 200, 20),
      text_block("text", "b", 72, 500, 101, 31),
  };
  const EmbeddedImage picture = embedded_image(300, 50, 120, 120);
  const json unscanned = written(mixed_page_zones(blocks, {picture}, 612, 792, nullptr, "/nonexistent/work.png",
                                                  current_settings(), base::log_to_stderr));
  ASSERT_EQ(unscanned.size(), 3u);
  EXPECT_TRUE(unscanned[0]["x"].is_number_float());
  for (const std::uint32_t width : {612u, 1224u}) {
    RgbImage page;
    page.width = width;
    page.height = width * 792 / 612;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height * 3, 255);
    EXPECT_EQ(written(mixed_page_zones(blocks, {picture}, 612, 792, &page, "/nonexistent/work.png", current_settings(),
                                       base::log_to_stderr))
                  .dump(),
              unscanned.dump())
        << width;
  }
}

// A white page with a Code 128 symbol whose bars are `module` pixels wide and `height` tall, drawn at (x, y).
RgbImage page_with_barcode(std::uint32_t width, std::uint32_t height, int x, int y, int module, int bar_height) {
  RgbImage page;
  page.width = width;
  page.height = height;
  page.pixels.assign(static_cast<std::size_t>(width) * height * 3, 255);
  const auto bars = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(0).encode("ABC-12345", 0, 1);
  for (int b = 0; b < bars.width(); ++b)
    if (bars.get(b, 0))
      for (int r = y; r < y + bar_height; ++r)
        for (int c = x + b * module; c < x + (b + 1) * module; ++c)
          std::fill_n(page.pixels.begin() + (static_cast<std::ptrdiff_t>(r) * width + c) * 3, 3, std::uint8_t{0});
  return page;
}

// A barcode read inside a text region is dropped with an "[BİLGİ]" line; the line goes to the job's log, whether the
// page image is at hand or read again from its file.
TEST(MixedZones, DroppedTextBarcodeIsToldToTheLog) {
  testing::SettingGuard learn(&Settings::learn, false);
  testing::SettingGuard formats(&Settings::code_formats, nullptr);
  const RgbImage page = page_with_barcode(612, 792, 100, 150, 2, 60);
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("varno_zones_test_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(write_png(work, page));
  const std::vector<BlockRecord> blocks = {text_block("text", "metin", 50, 100, 500, 200)};
  const struct {
    const char *what;
    const RgbImage *image;
  } cases[] = {{"image at hand", &page}, {"image file", nullptr}};
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    const auto zones = mixed_page_zones(blocks, {}, 612, 792, c.image, work, current_settings(),
                                        [&lines](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(
        lines,
        std::vector<std::string>{"[BİLGİ] karma: dijital metin bölgesindeki barkod adayı elendi (yanlış-pozitif)"})
        << c.what;
    EXPECT_EQ(boxes(zones), (std::vector<Box4>{{"dijital", 50, 100, 500, 200}})) << c.what;
  }
  std::filesystem::remove(work);
}

} // namespace
} // namespace varno::doclayer
