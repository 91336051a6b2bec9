#include "doclayer/src/structure/rmqr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "doclayer/src/structure/codes.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/zint_symbols.hpp"

namespace varno::doclayer {
namespace {

using testing::zint_dump;
using testing::zint_picture;

struct Size {
  int height, width;
};
// zint's size numbers 1 … 32 in order.
constexpr Size kSizes[32] = {{7, 43},  {7, 59},  {7, 77},   {7, 99},  {7, 139}, {9, 43},   {9, 59},  {9, 77},
                             {9, 99},  {9, 139}, {11, 27},  {11, 43}, {11, 59}, {11, 77},  {11, 99}, {11, 139},
                             {13, 27}, {13, 43}, {13, 59},  {13, 77}, {13, 99}, {13, 139}, {15, 43}, {15, 59},
                             {15, 77}, {15, 99}, {15, 139}, {17, 43}, {17, 59}, {17, 77},  {17, 99}, {17, 139}};

// zint's arguments for an rMQR symbol of size number `size` (1 … 32) at level M or H.
std::string rmqr_arguments(const std::string &data, int size, char level, const std::string &more = "") {
  return "-b 145 --vers=" + std::to_string(size) + " --secure=" + (level == 'H' ? "4" : "2") + " " + more + " -d '" +
         data + "'";
}

RmqrModules modules_of(const std::string &data, int size, char level, const std::string &more = "") {
  const auto [height, width] = kSizes[size - 1];
  const auto rows = zint_dump(rmqr_arguments(data, size, level, more), width);
  RmqrModules m{height, width, {}};
  EXPECT_EQ(static_cast<int>(rows.size()), height);
  for (const auto &row : rows)
    m.dark.insert(m.dark.end(), row.begin(), row.end());
  return m;
}

void flip(RmqrModules &m, int row, int column) {
  const std::size_t i = static_cast<std::size_t>(row) * m.width + column;
  m.dark[i] = !m.dark[i];
}

TEST(Rmqr, EverySizeAtBothLevels) {
  for (int size = 1; size <= 32; ++size)
    for (const char level : {'M', 'H'}) {
      // The smallest sizes hold only digits: R7x43 at level H five of them.
      const bool digits_only = size == 1 || size == 11 || (level == 'H' && (size == 2 || size == 6 || size == 17));
      const std::string data = size == 1 && level == 'H' ? "12345" : digits_only ? "2024123" : "2024/123 ESAS";
      const auto text = rmqr_text(modules_of(data, size, level));
      ASSERT_TRUE(text.has_value()) << "size " << size << " level " << level;
      EXPECT_EQ(*text, data) << "size " << size << " level " << level;
    }
}

TEST(Rmqr, EveryModeWithItsCountLengthAndEci) {
  struct Case {
    std::string data;
    std::string more; // further zint arguments
    std::string read;
  };
  const Case cases[] = {
      {"0123456789012", "", "0123456789012"},                 // numeric
      {"ESAS 2024/123 K:5", "", "ESAS 2024/123 K:5"},         // alphanumeric
      {"dosya no. 17-b", "", "dosya no. 17-b"},               // bytes
      {"漢字の鑑定", "", "漢字の鑑定"},                       // kanji
      {"Şahin Ödemiş", "--eci=26", "Şahin Ödemiş"},           // bytes under ECI 26 (UTF-8)
      {"Şığ", "", "Şığ"},                                     // zint picks a one-byte set by an ECI of its own
      {"Müdür çok", "", "Müdür çok"},                         // Latin-1 bytes without an ECI
      {"ABC123abc漢字12345678", "", "ABC123abc漢字12345678"}, // segments of four modes in one symbol
  };
  for (const int size : {20, 22, 27, 32})
    for (const char level : {'M', 'H'})
      for (const auto &c : cases) {
        const auto text = rmqr_text(modules_of(c.data, size, level, c.more));
        ASSERT_TRUE(text.has_value()) << c.data << " size " << size << level;
        EXPECT_EQ(*text, c.read) << " size " << size << level;
      }
  // Full symbols: their character counts use the whole count field of the size.
  const struct {
    int size;
    char level;
    std::string data;
  } full[] = {{1, 'M', std::string(12, '7')},
              {32, 'M', std::string(361, '3')},
              {22, 'H', std::string(126, '1')},
              {10, 'M', std::string(89, 'A')},
              {16, 'H', std::string(40, 'q')}};
  for (const auto &f : full)
    EXPECT_EQ(rmqr_text(modules_of(f.data, f.size, f.level)), f.data) << "size " << f.size;
}

TEST(Rmqr, FormatInformationFromEitherCopy) {
  const RmqrModules clean = modules_of("2024/123 ESAS", 22, 'M');
  const auto [height, width] = kSizes[21];
  // The left copy sits right of the finder (columns 8-11), the right one left of and above the small finder.
  auto left_copy_broken = clean;
  for (int r = 1; r <= 5; ++r)
    for (int c = 8; c <= 10; ++c)
      flip(left_copy_broken, r, c);
  EXPECT_EQ(rmqr_text(left_copy_broken), "2024/123 ESAS");
  auto right_copy_broken = clean;
  for (int r = height - 6; r <= height - 2; ++r)
    for (int c = width - 8; c <= width - 6; ++c)
      flip(right_copy_broken, r, c);
  EXPECT_EQ(rmqr_text(right_copy_broken), "2024/123 ESAS");
  // Three wrong bits in one copy are corrected, also with the other copy gone.
  auto three_wrong = right_copy_broken;
  flip(three_wrong, 1, 8);
  flip(three_wrong, 3, 9);
  flip(three_wrong, 2, 11);
  EXPECT_EQ(rmqr_text(three_wrong), "2024/123 ESAS");
  auto both_broken = left_copy_broken;
  for (int r = height - 6; r <= height - 2; ++r)
    for (int c = width - 8; c <= width - 6; ++c)
      flip(both_broken, r, c);
  EXPECT_EQ(rmqr_text(both_broken), std::nullopt);
  // A grid of another size, or one that is no rMQR size at all, is refused.
  RmqrModules wrong{clean.height, clean.width - 2, {}};
  wrong.dark.assign(static_cast<std::size_t>(wrong.height) * wrong.width, false);
  EXPECT_EQ(rmqr_text(wrong), std::nullopt);
  RmqrModules short_buffer = clean;
  short_buffer.dark.pop_back();
  EXPECT_EQ(rmqr_text(short_buffer), std::nullopt);
}

// Check codewords of a block as an encoder makes them: the remainder of data × x^ec by the generator
// (x - α^0)(x - α^1)…(x - α^(ec-1)) over GF(256) with the polynomial 0x11D.
std::vector<std::uint8_t> encoded_block(const std::vector<std::uint8_t> &data, int ec) {
  std::array<int, 256> log{};
  std::array<int, 255> exp{};
  for (int i = 0, x = 1; i < 255; ++i, x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0)) {
    exp[i] = x;
    log[x] = i;
  }
  auto mul = [&](int a, int b) { return a == 0 || b == 0 ? 0 : exp[(log[a] + log[b]) % 255]; };
  std::vector<int> generator{1}; // highest degree first
  for (int i = 0; i < ec; ++i) {
    std::vector<int> next(generator.size() + 1, 0);
    for (std::size_t k = 0; k < generator.size(); ++k) {
      next[k] ^= generator[k];
      next[k + 1] ^= mul(generator[k], exp[i]);
    }
    generator = next;
  }
  std::vector<int> rest(data.begin(), data.end());
  rest.resize(data.size() + static_cast<std::size_t>(ec), 0);
  for (std::size_t i = 0; i < data.size(); ++i)
    if (const int factor = rest[i]; factor != 0)
      for (std::size_t k = 0; k < generator.size(); ++k)
        rest[i + k] ^= mul(generator[k], factor);
  std::vector<std::uint8_t> block = data;
  for (std::size_t i = data.size(); i < rest.size(); ++i)
    block.push_back(static_cast<std::uint8_t>(rest[i]));
  return block;
}

TEST(Rmqr, ErrorsUpToTheLevelsCapacityAreCorrectedBeyondItRefused) {
  std::mt19937 random(2024);
  // Blocks of the shapes the sizes use: R7x43 at M and H, R13x77 at M, R17x139 at H.
  const struct { int data, ec; } shapes[] = {{6, 7}, {3, 10}, {26, 16}, {12, 26}};
  for (const auto shape : shapes)
    for (int round = 0; round < 20; ++round) {
      std::vector<std::uint8_t> data(static_cast<std::size_t>(shape.data));
      for (auto &b : data)
        b = static_cast<std::uint8_t>(random());
      const auto sent = encoded_block(data, shape.ec);
      auto received = sent;
      ASSERT_TRUE(rmqr_correct_block(received, shape.ec));
      ASSERT_EQ(received, sent);
      std::vector<std::size_t> order(sent.size());
      for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      const int capacity = shape.ec / 2;
      for (int k = 0; k < capacity; ++k)
        received[order[k]] ^= static_cast<std::uint8_t>(1 + random() % 255);
      EXPECT_TRUE(rmqr_correct_block(received, shape.ec)) << shape.ec << " check codewords, " << capacity << " errors";
      EXPECT_EQ(received, sent);
      auto beyond = sent;
      for (int k = 0; k <= capacity; ++k)
        beyond[order[k]] ^= static_cast<std::uint8_t>(1 + random() % 255);
      auto attempt = beyond;
      // One error too many is refused, never turned into another block silently (for these seeds).
      EXPECT_FALSE(rmqr_correct_block(attempt, shape.ec)) << shape.ec << " check codewords, " << capacity + 1;
    }
}

TEST(Rmqr, DamagedSymbolIsReadUpToItsLevelAndRefusedBeyond) {
  // A stain across 30 columns of an R17x139 spoils about 55 codewords: 8 to 10 in each of its six blocks at level
  // H, which correct 13 each, but 13 or 14 in each of its four blocks at level M, which correct 10.
  const auto [height, width] = kSizes[31];
  for (const char level : {'M', 'H'}) {
    auto m = modules_of("2024/123 ESAS", 32, level);
    for (int r = 1; r < height - 1; ++r)
      for (int c = width - 45; c <= width - 16; ++c)
        flip(m, r, c);
    if (level == 'H')
      EXPECT_EQ(rmqr_text(m), "2024/123 ESAS");
    else
      EXPECT_EQ(rmqr_text(m), std::nullopt);
  }
}

// The symbol drawn on a grey A4 page at 200 dpi with dark grey ink, turned about the page centre, then blurred,
// grained and saved as a JPEG: what a scanner hands over.
// `picture_module` is the module size of zint's picture, `module_pixels` the one on the page.
cv::Mat scanned_page(const cv::Mat &symbol, double picture_module, double module_pixels, double degrees,
                     std::uint32_t seed) {
  cv::Mat page(2339, 1654, CV_8UC1, cv::Scalar(232));
  cv::Mat small;
  const double factor = module_pixels / picture_module;
  cv::resize(symbol, small, cv::Size(), factor, factor, factor < 1.0 ? cv::INTER_AREA : cv::INTER_NEAREST);
  small.convertTo(small, CV_8UC1, 192.0 / 255.0, 40.0);
  small.copyTo(page(cv::Rect(400, 1000, small.cols, small.rows)));
  if (std::fmod(degrees, 90.0) == 0.0) {
    for (int k = 0; k < static_cast<int>(degrees / 90.0) % 4; ++k)
      cv::rotate(page, page, cv::ROTATE_90_CLOCKWISE);
  } else {
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(827, 1169), degrees, 1.0);
    cv::warpAffine(page, page, turn, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(232));
  }
  cv::GaussianBlur(page, page, cv::Size(0, 0), 0.8);
  std::mt19937 random(seed);
  std::normal_distribution<double> grain(0.0, 6.0);
  for (auto it = page.begin<std::uint8_t>(); it != page.end<std::uint8_t>(); ++it)
    *it = cv::saturate_cast<std::uint8_t>(*it + grain(random));
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", page, jpeg, {cv::IMWRITE_JPEG_QUALITY, 50});
  return cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
}

std::vector<std::uint8_t> bytes_of(const cv::Mat &grey) { return {grey.data, grey.data + grey.total()}; }

TEST(Rmqr, FoundOnAScannedPageAtAnyTurn) {
  const struct {
    int size;
    char level;
    std::string data;
  } symbols[] = {{1, 'M', "2024123"}, {11, 'H', "2024123"}, {20, 'M', "2024/123 ESAS"}, {32, 'H', "2024/123 ESAS"}};
  for (const auto &s : symbols) {
    const cv::Mat symbol = zint_picture(rmqr_arguments(s.data, s.size, s.level, "--scale=4"));
    for (const double degrees : {0.0, 90.0, 180.0, 270.0, 3.0, -5.0})
      for (const double module : {3.0, 4.5}) {
        const cv::Mat page =
            scanned_page(symbol, 8.0, module, degrees, static_cast<std::uint32_t>(s.size * 7 + module));
        const auto hits =
            read_rmqr(bytes_of(page), static_cast<std::uint32_t>(page.cols), static_cast<std::uint32_t>(page.rows));
        ASSERT_EQ(hits.size(), 1u) << "size " << s.size << " at " << degrees << "° and " << module << " px";
        EXPECT_EQ(hits[0].text, s.data);
        // The corners go round the symbol as it reads: top left to top right is its length.
        const PointF a = hits[0].corners[0], b = hits[0].corners[1], d = hits[0].corners[3];
        const double length = std::hypot(b.x - a.x, b.y - a.y), side = std::hypot(d.x - a.x, d.y - a.y);
        EXPECT_NEAR(length / side, static_cast<double>(kSizes[s.size - 1].width) / kSizes[s.size - 1].height, 0.05);
      }
  }
}

RgbImage rgb_of(const cv::Mat &grey) {
  RgbImage image;
  image.width = static_cast<std::uint32_t>(grey.cols);
  image.height = static_cast<std::uint32_t>(grey.rows);
  for (auto it = grey.begin<std::uint8_t>(); it != grey.end<std::uint8_t>(); ++it)
    image.pixels.insert(image.pixels.end(), 3, *it);
  return image;
}

TEST(Rmqr, PageScanReportsItAsAQrCode) {
  const cv::Mat symbol = zint_picture(rmqr_arguments("2024/123 ESAS", 22, 'M', "--scale=4"));
  const RgbImage page = rgb_of(scanned_page(symbol, 8.0, 4.0, 2.0, 5));
  const auto raw = decode_codes_multi_try(code_gray(page).pixels, page.width, page.height, {});
  const auto found = std::find_if(raw.begin(), raw.end(),
                                  [](const ReaderResult &r) { return r.format == CodeFormat::RectangularMicroQrCode; });
  ASSERT_NE(found, raw.end());
  EXPECT_EQ(found->text, "2024/123 ESAS");
  EXPECT_EQ(found->points.size(), 4u);
  const auto codes = find_codes_in_image(page, read_code_formats(current_settings()));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].type, "qr");
  EXPECT_EQ(codes[0].text, "2024/123 ESAS");
  // The symbol is 139 × 13 modules of 4 pixels at about (400, 1000) before a turn of 2° about the page centre.
  EXPECT_NEAR(codes[0].box.w, 139 * 4, 40);
  // Without it in the format set it is not looked for.
  const auto qr_only = decode_codes_multi_try(code_gray(page).pixels, page.width, page.height, {CodeFormat::QrCode});
  EXPECT_TRUE(std::none_of(qr_only.begin(), qr_only.end(),
                           [](const ReaderResult &r) { return r.format == CodeFormat::RectangularMicroQrCode; }));
}

TEST(Rmqr, FoundInsideASealZone) {
  // The page scan looks only for EAN-13 here; the seal zone is searched for the QR family all the same.
  testing::SettingGuard formats(&Settings::code_formats, "EAN_13");
  const cv::Mat symbol = zint_picture(rmqr_arguments("MUHUR 17", 11, 'M', "--scale=4"));
  const RgbImage page = rgb_of(scanned_page(symbol, 8.0, 4.0, 0.0, 9));
  // An R11x27 of 4-pixel modules at (400, 1000): 108 × 44 pixels inside a square seal zone.
  ZoneRecord seal;
  seal.type = "seal";
  seal.box = {380, 950, 150, 150};
  const auto zones = scan_page_codes({seal}, page, 1, 1, read_code_formats(current_settings()));
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].type, "qr");
  EXPECT_EQ(zones[0].code_text, "MUHUR 17");
}

TEST(Telepen, BothFormsZintWrites) {
  // The ASCII form reads as written. The numeric form has the same bars as the ASCII characters of its digit
  // pairs (no DLE in it), so it reads as those characters: "1234" is the pairs 12 and 34, values 39 and 61.
  const struct {
    std::string arguments;
    std::string read;
  } cases[] = {{"-b 32 -d 'DOSYA-2024/17'", "DOSYA-2024/17"}, {"-b 87 -d '1234'", "'="}, {"-b 32 -d \"'=\"", "'="}};
  for (const auto &c : cases) {
    const cv::Mat symbol = zint_picture(c.arguments + " --scale=2");
    const RgbImage page = rgb_of(scanned_page(symbol, 4.0, 3.0, 0.0, 3));
    const auto found = decode_codes_multi_try(code_gray(page).pixels, page.width, page.height, {CodeFormat::Telepen});
    ASSERT_EQ(found.size(), 1u) << c.arguments;
    EXPECT_EQ(found[0].text, c.read) << c.arguments;
    EXPECT_EQ(found[0].format, CodeFormat::Telepen);
  }
}

} // namespace
} // namespace varno::doclayer
