/*
 * Tests measuring and undoing page skew, turning images by quarter turns, and choosing a page's
 * orientation by asking a recogniser. The skew tests draw a page of dark bars, tilt it by a known
 * angle and expect the search to answer with the opposite angle. The orientation tests mark one
 * corner red; their fake recognisers return chosen scores, some after decoding the image and
 * finding its turn from that corner, so the vote runs without a real engine. Tests of calls that
 * rewrite a file in place save a fresh copy for each case.
 */
#include "doclayer/src/imaging/deskew.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace fs = std::filesystem;
using namespace varno::doclayer;
using nlohmann::json;

namespace {

using TempDir = varno::testing::ScratchDir;

std::vector<std::uint8_t> read_bytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A white page with lines of "words": dark bars 6 px high, 22 px apart, broken into words of random length.
RgbImage text_page(std::uint32_t w, std::uint32_t h, unsigned seed) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 255)};
  // The seed fixes the page from run to run. Another standard library may draw other words from
  // the same seed, so no test relies on exact word positions.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> word(20, 70), gap(8, 20);
  // Lines keep a margin of a tenth of the height at top and bottom. For 1000 rows the tops run
  // 100, 122, up to 892, because 892 + 6 is still below 900; for 30 rows only the line at 3 fits.
  for (std::uint32_t top = h / 10; top + 6 < h - h / 10; top += 22) {
    std::uint32_t x = w / 10;
    while (x < w - w / 10) {
      const std::uint32_t end = std::min<std::uint32_t>(x + static_cast<std::uint32_t>(word(rng)), w - w / 10);
      for (std::uint32_t y = top; y < top + 6; ++y)
        for (std::uint32_t xx = x; xx < end; ++xx)
          std::memset(&img.pixels[(static_cast<std::size_t>(y) * w + xx) * 3], 20, 3);
      x = end + static_cast<std::uint32_t>(gap(rng));
    }
  }
  return img;
}

// Turns the page about its centre on a canvas of the same size, so corners that swing out are lost
// and gaps open at the edges. The fill has to be white like the paper: dark wedges would count as
// ink in the skew search.
RgbImage tilt(const RgbImage &img, double angle) {
  const std::uint8_t white[] = {255, 255, 255};
  auto out = warp_affine(img.pixels, img.width, img.height, 3, img.width, img.height,
                         rotation_about_center(img.width * 0.5, img.height * 0.5, angle, 1.0), true, white);
  return RgbImage{img.width, img.height, std::move(*out)};
}

} // namespace

TEST(FindSkewAngle, FindsTheTurnThatStraightensThePage) {
  const RgbImage page = text_page(800, 1000, 1);
  // The tilts are multiples of 0.25, the spacing of the search's candidates, and lie within its
  // range of -5 to 5 degrees, so each has an exact candidate to find.
  for (double tilt_by : {-3.0, -1.5, 0.0, 0.75, 2.0, 4.5}) {
    const RgbImage tilted = tilt(page, tilt_by);
    auto angle = find_skew_angle(rgb_to_gray(tilted.pixels), tilted.width, tilted.height);
    ASSERT_TRUE(angle.has_value()) << angle.error();
    // The answer is the correction, not the tilt: a page tilted by 2.0 should give -2.0. The
    // tolerance lets the search land one candidate to either side.
    EXPECT_NEAR(*angle, -tilt_by, 0.25) << "tilted by " << tilt_by;
  }
}

TEST(FindSkewAngle, InkyAndBlankPagesGetNoAngle) {
  // More than 20 % ink: a dark band over a third of the page, tilted; no search is made.
  RgbImage inky = text_page(400, 600, 2);
  // A third of the bytes of a 400 by 600 page is 240000, and at 1200 bytes a row that is the top
  // 200 rows with all three channels.
  for (std::size_t i = 0; i < inky.pixels.size() / 3; ++i)
    inky.pixels[i] = 0;
  // The tilt gives the expected 0.0 its meaning: a search made on this page could answer about
  // -2.0 instead.
  inky = tilt(inky, 2.0);
  auto a = find_skew_angle(rgb_to_gray(inky.pixels), inky.width, inky.height);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 0.0);

  const std::vector<std::uint8_t> blank(400 * 600, 255);
  auto b = find_skew_angle(blank, 400, 600);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, 0.0);

  auto empty = find_skew_angle({}, 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0.0);
}

// Index 20 is 0 degrees and neighbours are 0.25 apart, so index 28 is (28 - 20) * 0.25 = 2.0 and
// index 5 is -3.75. Another angle wins only with at least 1.15 times the score at 0 degrees,
// equality included. On a blank page all scores tie at zero, yet the answer must be 0.0 and not
// the first candidate, -5.0.
TEST(PickSkewAngle, FifteenPercentRuleAndTies) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::size_t, double>> scores; // index, score; the rest are 0
    double expected;
  } cases[] = {
      {"all zero (blank page)", {}, 0.0},
      {"exactly 1.15 times the 0-degree score", {{20, 100.0}, {28, 115.0}}, 2.0},
      {"just below 1.15 times", {{20, 100.0}, {28, 114.99999}}, 0.0},
      {"0 degrees best", {{20, 100.0}, {3, 99.0}}, 0.0},
      {"first of equal scores wins", {{20, 10.0}, {5, 50.0}, {35, 50.0}}, -3.75},
      {"zero reference, any ink elsewhere", {{40, 1.0}}, 5.0},
  };
  for (const auto &c : cases) {
    std::array<double, kSkewCandidateCount> scores{};
    for (auto [i, s] : c.scores)
      scores[i] = s;
    EXPECT_EQ(pick_skew_angle(scores), c.expected) << c.name;
  }
  EXPECT_EQ(skew_candidate(0), -5.0);
  EXPECT_EQ(skew_candidate(20), 0.0);
  EXPECT_EQ(skew_candidate(40), 5.0);
}

TEST(SkewCandidateScores, ParallelScoresMatchOneByOne) {
  const RgbImage page = tilt(text_page(400, 500, 3), 1.25);
  const auto [bilevel, thr] = otsu_threshold_inverted(rgb_to_gray(page.pixels));
  // Both sides shrink by the same factor of four, which keeps the angle of the tilt.
  const auto small = resize_gray(bilevel, 400, 500, 100, 125);
  auto scores = skew_candidate_scores(small, 100, 125);
  ASSERT_TRUE(scores.has_value());
  for (std::size_t i = 0; i < kSkewCandidateCount; ++i) {
    auto one = projection_score(small, 100, 125, skew_candidate(i));
    ASSERT_TRUE(one.has_value());
    // Equality is exact: computing the candidates in parallel may not change a score by even its
    // last bit, or close choices between angles could fall differently.
    EXPECT_EQ((*scores)[i], *one) << i;
  }
  // Row profile by hand: two rows of sums 3*255 and 0 give (765)^2.
  const std::vector<std::uint8_t> two_rows{255, 255, 255, 0, 0, 0};
  EXPECT_EQ(*projection_score(two_rows, 3, 2, 0.0), 765.0 * 765.0);
  // Two of the three pixels are set, yet a single row scores zero: the score comes from change
  // between rows, not from the amount of ink.
  const std::vector<std::uint8_t> one_row{255, 0, 255};
  EXPECT_EQ(*projection_score(one_row, 3, 1, 0.0), 0.0);
}

TEST(DeskewImage, MinimumAngleAndKnownAngle) {
  TempDir dir;
  const RgbImage page = text_page(200, 150, 4);
  struct Case {
    std::optional<double> known;
    double min_angle;
    DeskewResult::Kind kind;
    double angle;
  } cases[] = {{0.3, 0.3, DeskewResult::Kind::Rotated, 0.3},
               {0.29, 0.3, DeskewResult::Kind::Unchanged, 0.0},
               {-0.3, 0.3, DeskewResult::Kind::Rotated, -0.3},
               {-2.0, 0.3, DeskewResult::Kind::Rotated, -2.0}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "page.png";
    // Written anew for each case, since a rotated case has replaced the file.
    ASSERT_TRUE(write_png(p, page).has_value());
    const auto before = read_bytes(p);
    const DeskewResult r = deskew_image(p, c.known, c.min_angle);
    ASSERT_EQ(r.kind, c.kind) << *c.known << " " << r.message;
    EXPECT_EQ(r.angle, c.angle);
    ASSERT_EQ(r.image.width, 200u);
    ASSERT_EQ(r.image.height, 150u);
    // Below the minimum the caller still gets the decoded pixels, but the file is not encoded
    // again, so its bytes must match those read before the call.
    if (c.kind == DeskewResult::Kind::Unchanged) {
      EXPECT_EQ(r.image.pixels, page.pixels);
      EXPECT_EQ(read_bytes(p), before);
      continue;
    }
    // The saved file holds the straightened image, rotated bicubically with white corners.
    const std::uint8_t white[] = {255, 255, 255};
    auto expected =
        warp_affine(page.pixels, 200, 150, 3, 200, 150, rotation_about_center(100, 75, *c.known, 1.0), true, white);
    EXPECT_EQ(r.image.pixels, *expected);
    auto back = decode_image_by_extension(p);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, r.image.pixels);
    EXPECT_EQ(back->pixels[0], 255);
  }
}

TEST(DeskewImage, FindsTheAngleWhenNoneIsKnownAndSavesJpegByExtension) {
  TempDir dir;
  // The upper-case extension checks that the choice of format ignores case.
  const fs::path p = dir.path / "scan.JPG";
  ASSERT_TRUE(save_image(p, tilt(text_page(800, 1000, 5), 2.0)).has_value());
  const DeskewResult r = deskew_image(p, std::nullopt, 0.3);
  ASSERT_EQ(r.kind, DeskewResult::Kind::Rotated) << r.message;
  EXPECT_NEAR(r.angle, -2.0, 0.25);
  // FF D8 opens a JPEG, so these bytes show that the page was saved in the format of its name.
  const auto bytes = read_bytes(p);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  // Straightened: searching again finds nothing left to do.
  auto again = find_skew_angle(rgb_to_gray(r.image.pixels), r.image.width, r.image.height);
  ASSERT_TRUE(again.has_value());
  EXPECT_NEAR(*again, 0.0, 0.25);
}

TEST(DeskewImage, UnreadableFilesAreReportedAsSuch) {
  TempDir dir;
  std::ofstream(dir.path / "bad.png") << "not an image";
  for (const fs::path &p : {dir.path / "bad.png", dir.path / "missing.png"}) {
    // The known angle of 1.0 is above the minimum, so only the failed read can stop the rotation.
    // The result then carries angle 0.0 and an empty image.
    const DeskewResult r = deskew_image(p, 1.0, 0.3);
    EXPECT_EQ(r.kind, DeskewResult::Kind::Unreadable) << p;
    EXPECT_EQ(r.angle, 0.0);
    EXPECT_EQ(r.image.width, 0u);
  }
}

TEST(RotateQuarterTurns, TurnsClockwiseAndNormalisesTheAngle) {
  TempDir dir;
  // 3 x 2, every pixel distinct.
  RgbImage img{3, 2, {}};
  for (int i = 0; i < 6; ++i)
    img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(i * 40), 0, 0});
  auto red = [](const RgbImage &im) {
    std::vector<int> v;
    for (std::size_t i = 0; i < im.pixels.size(); i += 3)
      v.push_back(im.pixels[i] / 40);
    return v;
  };
  // Source pixels by index: row 0 = 0 1 2, row 1 = 3 4 5.
  struct Case {
    // Turns are taken modulo 360, so -270 and 450 act as 90. At 90 degrees clockwise the left
    // column, read from the bottom, becomes the top row: 3 0, then 4 1, then 5 2. A turn of 45
    // leaves pixels and size as they were.
    std::int64_t turn;
    std::uint32_t w, h;
    std::vector<int> expected;
  } cases[] = {{90, 2, 3, {3, 0, 4, 1, 5, 2}},  {-270, 2, 3, {3, 0, 4, 1, 5, 2}}, {180, 3, 2, {5, 4, 3, 2, 1, 0}},
               {270, 2, 3, {2, 5, 1, 4, 0, 3}}, {-90, 2, 3, {2, 5, 1, 4, 0, 3}},  {450, 2, 3, {3, 0, 4, 1, 5, 2}},
               {45, 3, 2, {0, 1, 2, 3, 4, 5}}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "t.png";
    ASSERT_TRUE(write_png(p, img).has_value());
    ASSERT_TRUE(rotate_quarter_turns(p, c.turn).has_value()) << c.turn;
    auto back = decode_image_by_extension(p);
    ASSERT_TRUE(back.has_value()) << c.turn;
    EXPECT_EQ(back->width, c.w) << c.turn;
    EXPECT_EQ(back->height, c.h) << c.turn;
    EXPECT_EQ(red(*back), c.expected) << c.turn;
  }
}

TEST(RotateQuarterTurns, FullTurnsAndUnreadableFilesAreLeftAlone) {
  TempDir dir;
  const fs::path garbage = dir.path / "x.png";
  std::ofstream(garbage) << "garbage that no decoder reads";
  const auto before = read_bytes(garbage);
  // The first three are full turns, and 90 meets a file that cannot be decoded; all report success
  // and leave the bytes untouched.
  for (std::int64_t turn : {0, 360, -720, 90}) {
    EXPECT_TRUE(rotate_quarter_turns(garbage, turn).has_value()) << turn;
    EXPECT_EQ(read_bytes(garbage), before) << turn;
  }
  // A turn of 45 degrees re-saves the image unturned, in the format its extension names.
  const fs::path p = dir.path / "y.jpeg";
  ASSERT_TRUE(write_png(p, text_page(40, 30, 6)).has_value()); // PNG bytes under a JPEG name: unreadable
  EXPECT_TRUE(rotate_quarter_turns(p, 45).has_value());
  // 0x89 is the first byte of a PNG: the file was not replaced, although the call succeeded.
  EXPECT_EQ(read_bytes(p)[0], 0x89);
  ASSERT_TRUE(save_image(p, text_page(40, 30, 6)).has_value());
  EXPECT_TRUE(rotate_quarter_turns(p, 45).has_value());
  EXPECT_EQ(read_bytes(p)[0], 0xFF);
}

// The count takes scores that reach a bar lying above 0.25 and no higher than 0.5, while the mean
// takes each non-zero number: 0.5, 0.25, 1 and 0 give a count of 2 and a mean of 1.75 / 3.
// Strings, booleans and nulls enter neither.
TEST(OrientationFromRegions, CountsConfidentRegionsAndAveragesNonZeroScores) {
  struct Case {
    const char *name;
    json results;
    std::int64_t count;
    double mean;
  } cases[] = {
      {"empty list", json::array(), 0, 0.0},
      {"not a list", json::object(), 0, 0.0},
      {"no regions", json::array({json{{"file", "a.png"}}}), 0, 0.0},
      {"regions not a list", json::array({json{{"regions", 3}}}), 0, 0.0},
      {"scores", json::parse(R"([{"regions":[{"score":0.5},{"score":0.25},{"score":1},{"score":0}]}])"), 2, 1.75 / 3},
      {"non-numeric scores skipped",
       json::parse(R"([{"regions":[{"score":"0.9"},{"score":true},{"score":null},{"text":"x"},{"score":0.75}]}])"), 1,
       0.75},
      {"only the first page counts", json::parse(R"([{"regions":[]},{"regions":[{"score":0.9}]}])"), 0, 0.0},
  };
  for (const auto &c : cases) {
    std::vector<OcrPageResult> readings; // a reply that is no list holds none
    if (c.results.is_array())
      for (const json &result : c.results)
        readings.push_back(parse_ocr_page_result(result));
    const auto [count, mean] = orientation_from_regions(readings);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_DOUBLE_EQ(mean, c.mean) << c.name;
  }
}

namespace {

// Marks the page's top-left corner red, so that the fake recogniser can tell which turn it is shown.
RgbImage marked_page() {
  RgbImage img{8, 6, std::vector<std::uint8_t>(8 * 6 * 3, 255)};
  // White already has full red, so the zeroed green and blue set the corner apart; a check of red
  // alone would match the whole page.
  img.pixels[0] = 255;
  img.pixels[1] = 0;
  img.pixels[2] = 0;
  return img;
}

// A clockwise quarter turn carries the top-left corner to the top right, a half turn to the bottom
// right, and three quarters to the bottom left. The result is -1 when no corner is red.
std::int64_t turn_of(const RgbImage &img) {
  auto is_red = [&](std::size_t x, std::size_t y) {
    const auto *p = &img.pixels[(y * img.width + x) * 3];
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
  };
  const std::size_t w = img.width, h = img.height;
  if (is_red(0, 0))
    return 0;
  if (is_red(w - 1, 0))
    return 90;
  if (is_red(w - 1, h - 1))
    return 180;
  if (is_red(0, h - 1))
    return 270;
  return -1;
}

// Builds the reading through the real JSON parser, so the fakes hand over the same structure as a
// parsed reply.
std::vector<OcrPageResult> page_with_scores(const std::vector<double> &scores) {
  json regions = json::array();
  for (double s : scores)
    regions.push_back({{"score", s}, {"text", "x"}});
  return {parse_ocr_page_result(json{{"regions", regions}})};
}

} // namespace

TEST(DetectOrientation, VotesWithTheRecogniser) {
  TempDir dir;
  const fs::path page = dir.path / "page.png";
  ASSERT_TRUE(write_png(page, marked_page()).has_value());
  // Eighths and sixteenths are exact in binary, so these means carry no rounding: 0.5625 beats 0.5
  // by 0.0625, under the margin of 0.08, and 0.625 beats it by 0.125.
  const std::vector<double> three_good{0.625, 0.625, 0.625};
  struct Case {
    const char *name;
    std::map<std::int64_t, std::vector<double>> scores; // by turn
    std::int64_t expected;
    int calls;
  } cases[] = {
      {"upright page accepted at once", {{0, {0.8, 0.9}}}, 0, 1},
      {"turned copy better by less than the margin", {{0, {0.5, 0.5, 0.5}}, {90, {0.5625, 0.5625, 0.5625}}}, 0, 4},
      {"turned copy better by the margin", {{0, {0.5, 0.5, 0.5}}, {180, three_good}}, 180, 4},
      {"best copy has only two confident regions", {{0, {0.5}}, {270, {0.625, 0.625, 0.25}}}, 0, 4},
      {"ties keep the earlier turn", {{0, {0.25}}, {90, three_good}, {270, three_good}}, 90, 4},
  };
  for (const auto &c : cases) {
    int calls = 0;
    fs::path seen_folder;
    unsigned private_mode = 0;
    RecognitionFunction fake = [&](const fs::path &p) -> std::expected<std::vector<OcrPageResult>, std::string> {
      ++calls;
      // Turned copies are files in a temporary folder, while the upright page is the original. The
      // mode is read here, during the call, because the folder is gone once detection returns.
      if (p != page) {
        seen_folder = p.parent_path();
        struct stat st {};
        if (::stat(seen_folder.parent_path().c_str(), &st) == 0)
          private_mode = st.st_mode & 0777;
      }
      auto img = decode_image_by_extension(p);
      if (!img)
        return std::unexpected(img.error());
      const auto it = c.scores.find(turn_of(*img));
      return page_with_scores(it == c.scores.end() ? std::vector<double>{0.125} : it->second);
    };
    auto turn = detect_orientation(page, fake, 0.08, 0.8, 3, fs::temp_directory_path());
    ASSERT_TRUE(turn.has_value()) << c.name << ": " << turn.error();
    EXPECT_EQ(*turn, c.expected) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    // Still empty when the upright page was accepted at once, as no turned copy was written.
    if (!seen_folder.empty()) {
      EXPECT_EQ(seen_folder.filename().string(), "varno_orient_" + std::to_string(::getpid()));
      EXPECT_FALSE(fs::exists(seen_folder)) << "temporary folder left behind";
      EXPECT_EQ(private_mode, 0700u);
      // Nobody holds the private folder any more: it is gone, so a killed service leaves nothing in /tmp.
      EXPECT_FALSE(fs::exists(seen_folder.parent_path())) << c.name;
    }
  }
}

TEST(PrivateTempFolder, SharedWhileHeldAndRemovedWithTheLastHold) {
  fs::path first_path;
  {
    auto first = hold_private_temp_folder(fs::temp_directory_path());
    ASSERT_TRUE(first) << first.error();
    auto second = hold_private_temp_folder(fs::temp_directory_path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->path(), second->path());
    EXPECT_TRUE(first->path().filename().string().starts_with("varno_"));
    std::ofstream(second->path() / "kalinti.png") << "x";
    first_path = first->path();
    // Moving a hold must pass it on without adding or dropping one. When the block ends, the last
    // hold removes the folder together with the file left in it.
    auto moved = std::move(*second);
    EXPECT_TRUE(fs::is_directory(first_path));
  }
  EXPECT_FALSE(fs::exists(first_path));
  auto again = hold_private_temp_folder(fs::temp_directory_path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::is_directory(again->path()));
}

// The folder is made below the root the caller names, not wherever the process's environment points; a root where
// it cannot be made says so and names it.
TEST(PrivateTempFolder, MadeBelowTheRootTheCallerGives) {
  TempDir root("varno_root");
  fs::path made;
  {
    auto hold = hold_private_temp_folder(root.path);
    ASSERT_TRUE(hold) << hold.error();
    made = hold->path();
    EXPECT_EQ(made.parent_path(), root.path);
    EXPECT_TRUE(fs::is_directory(made));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_empty(root.path));

  // Never created, so a folder cannot be made inside it.
  const fs::path missing = root.path / "yok";
  auto refused = hold_private_temp_folder(missing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(missing.string()), std::string::npos) << refused.error();
}

TEST(DetectOrientation, ErrorsAndUnreadableFiles) {
  TempDir dir;
  const fs::path page = dir.path / "page.png";
  ASSERT_TRUE(write_png(page, marked_page()).has_value());

  int calls = 0;
  // The recogniser's own message must come back unchanged, and a failure on the upright page ends
  // the vote after one call.
  RecognitionFunction fails_first = [&](const fs::path &) -> std::expected<std::vector<OcrPageResult>, std::string> {
    ++calls;
    return std::unexpected(std::string("motor yanıt vermedi"));
  };
  auto r = detect_orientation(page, fails_first, 0.08, 0.8, 3, fs::temp_directory_path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "motor yanıt vermedi");
  EXPECT_EQ(calls, 1);

  calls = 0;
  RecognitionFunction fails_on_turn = [&](const fs::path &p) -> std::expected<std::vector<OcrPageResult>, std::string> {
    ++calls;
    if (p != page)
      return std::unexpected(std::string("çevrilmiş sayfa okunamadı"));
    // A mean of 0.25 is below the 0.8 that accepts a page at once, which forces the turned copies.
    return page_with_scores({0.25});
  };
  r = detect_orientation(page, fails_on_turn, 0.08, 0.8, 3, fs::temp_directory_path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "çevrilmiş sayfa okunamadı");
  EXPECT_EQ(calls, 2); // stops at the first failed turn

  // A file the decoders cannot read: only the unturned recognition runs, and the answer is 0.
  const fs::path bad = dir.path / "bad.png";
  std::ofstream(bad) << "no image";
  calls = 0;
  RecognitionFunction low = [&](const fs::path &) -> std::expected<std::vector<OcrPageResult>, std::string> {
    ++calls;
    return page_with_scores({0.25});
  };
  r = detect_orientation(bad, low, 0.08, 0.8, 3, fs::temp_directory_path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(calls, 1);
}

TEST(DetectOrientations, ReadsThePagesTogetherAndAnswersAsOneByOne) {
  TempDir dir;
  // The marked page turned four ways, and a file no decoder reads.
  std::vector<fs::path> pages;
  for (const std::int64_t turn : {0, 90, 180, 270}) {
    pages.push_back(dir.path / ("page_" + std::to_string(turn) + ".png"));
    ASSERT_TRUE(write_png(pages.back(), turn_clockwise(marked_page(), turn)).has_value());
  }
  pages.push_back(dir.path / "bad.png");
  std::ofstream(pages.back()) << "no image";
  // Read well when the marked corner is top left, poorly otherwise.
  const auto reading = [](const fs::path &p) -> OcrPageResult {
    auto img = decode_image_by_extension(p);
    // A mean of 0.9 passes the 0.8 bar and 0.5 does not. The undecodable file falls to 0.5 as
    // well, so its answer of 0 does not come from a good score.
    return page_with_scores(img && turn_of(*img) == 0 ? std::vector<double>{0.9, 0.9, 0.9}
                                                      : std::vector<double>{0.5, 0.5, 0.5})[0];
  };
  std::vector<std::size_t> requests;
  const BatchRecognitionFunction together =
      [&](const std::vector<fs::path> &paths) -> std::expected<std::vector<OcrPageResult>, std::string> {
    requests.push_back(paths.size());
    std::vector<OcrPageResult> out;
    for (const auto &p : paths)
      out.push_back(reading(p));
    return out;
  };
  const auto answers = detect_orientations(pages, together, 0.08, 0.8, 3, fs::temp_directory_path());
  ASSERT_EQ(answers.size(), pages.size());
  const RecognitionFunction one = [&](const fs::path &p) -> std::expected<std::vector<OcrPageResult>, std::string> {
    return std::vector<OcrPageResult>{reading(p)};
  };
  // Each answer completes the turn to 360: a page turned by 90 needs 270 more.
  const std::vector<std::int64_t> expected{0, 270, 180, 90, 0};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    ASSERT_TRUE(answers[i].has_value()) << i << ": " << answers[i].error();
    EXPECT_EQ(*answers[i], expected[i]) << i;
    EXPECT_EQ(detect_orientation(pages[i], one, 0.08, 0.8, 3, fs::temp_directory_path()), expected[i]) << i;
  }
  // Every page as it is, then the three turns of each turned page that could be decoded.
  EXPECT_EQ(requests, (std::vector<std::size_t>{5, 9}));

  // A request that fails, or answers for fewer images than it was given, fails the pages it was asked for.
  const BatchRecognitionFunction short_answer =
      [&](const std::vector<fs::path> &paths) -> std::expected<std::vector<OcrPageResult>, std::string> {
    std::vector<OcrPageResult> out;
    // The condition i + 1 < size leaves out the last answer and does not wrap around for an empty
    // list.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i)
      out.push_back(reading(paths[i]));
    return out;
  };
  // The first request already comes back short, so every page fails, even those that did get a
  // reading.
  for (const auto &answer : detect_orientations(pages, short_answer, 0.08, 0.8, 3, fs::temp_directory_path()))
    EXPECT_FALSE(answer.has_value());
  const BatchRecognitionFunction fails_on_turns =
      [&](const std::vector<fs::path> &paths) -> std::expected<std::vector<OcrPageResult>, std::string> {
    // Original pages lie in the scratch folder and turned copies elsewhere, so the first request
    // succeeds and the second fails.
    if (paths.front().parent_path() != dir.path)
      return std::unexpected(std::string("çevrilmiş sayfalar okunamadı"));
    return together(paths);
  };
  const auto after_failed_turns = detect_orientations(pages, fails_on_turns, 0.08, 0.8, 3, fs::temp_directory_path());
  ASSERT_EQ(after_failed_turns.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i == 0 || i == 4) {
      EXPECT_EQ(after_failed_turns[i], 0) << "no turned copy was asked for page " << i;
      continue;
    }
    ASSERT_FALSE(after_failed_turns[i].has_value()) << i;
    EXPECT_EQ(after_failed_turns[i].error(), "çevrilmiş sayfalar okunamadı");
  }
}
