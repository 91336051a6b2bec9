#include "doclayer/src/structure/rmqr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string_view>

#include <opencv2/imgproc.hpp>
#include <unicode/ucnv.h>

#include "base/src/utf8.hpp"

namespace varno::doclayer {
namespace {

// ---- Sizes ----

struct Level {
  int blocks;
  int ec_per_block;
};

struct SymbolSize {
  int height;
  int width;
  int codewords;
  Level m;
  Level h;
  std::array<int, 4> count_bits; // numeric, alphanumeric, byte, kanji
};

// In the order of the size number that the format information carries (R7x43 is 0, R17x139 is 31).
constexpr SymbolSize kSizes[32] = {
    {7, 43, 13, {1, 7}, {1, 10}, {4, 3, 3, 2}},     {7, 59, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},
    {7, 77, 32, {1, 12}, {1, 22}, {6, 5, 5, 4}},    {7, 99, 44, {1, 16}, {1, 30}, {7, 6, 5, 5}},
    {7, 139, 68, {1, 24}, {2, 22}, {7, 6, 6, 5}},   {9, 43, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},
    {9, 59, 33, {1, 12}, {1, 22}, {6, 5, 5, 4}},    {9, 77, 49, {1, 18}, {2, 16}, {7, 6, 5, 5}},
    {9, 99, 66, {1, 24}, {2, 22}, {7, 6, 6, 5}},    {9, 139, 99, {2, 18}, {3, 22}, {8, 7, 6, 6}},
    {11, 27, 15, {1, 8}, {1, 10}, {4, 4, 3, 2}},    {11, 43, 31, {1, 12}, {1, 20}, {6, 5, 5, 4}},
    {11, 59, 47, {1, 16}, {2, 16}, {7, 6, 5, 5}},   {11, 77, 67, {1, 24}, {2, 22}, {7, 6, 6, 5}},
    {11, 99, 89, {2, 16}, {2, 30}, {8, 7, 6, 6}},   {11, 139, 132, {2, 24}, {3, 30}, {8, 7, 7, 6}},
    {13, 27, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},    {13, 43, 41, {1, 14}, {1, 28}, {6, 6, 5, 5}},
    {13, 59, 60, {1, 22}, {2, 20}, {7, 6, 6, 5}},   {13, 77, 85, {2, 16}, {2, 28}, {7, 7, 6, 6}},
    {13, 99, 113, {2, 20}, {3, 26}, {8, 7, 7, 6}},  {13, 139, 166, {3, 20}, {4, 28}, {8, 8, 7, 7}},
    {15, 43, 51, {1, 18}, {2, 18}, {7, 6, 6, 5}},   {15, 59, 74, {1, 26}, {2, 24}, {7, 7, 6, 5}},
    {15, 77, 103, {2, 18}, {3, 24}, {8, 7, 7, 6}},  {15, 99, 136, {2, 24}, {4, 22}, {8, 7, 7, 6}},
    {15, 139, 199, {3, 24}, {5, 26}, {9, 8, 7, 7}}, {17, 43, 61, {1, 22}, {2, 20}, {7, 6, 6, 5}},
    {17, 59, 88, {2, 16}, {2, 30}, {8, 7, 6, 6}},   {17, 77, 122, {2, 22}, {3, 28}, {8, 7, 7, 6}},
    {17, 99, 160, {3, 20}, {4, 26}, {8, 8, 7, 6}},  {17, 139, 232, {4, 20}, {6, 26}, {9, 8, 8, 7}},
};

std::optional<int> size_number(int height, int width) {
  for (int i = 0; i < 32; ++i)
    if (kSizes[i].height == height && kSizes[i].width == width)
      return i;
  return std::nullopt;
}

// The columns of the alignment patterns, which carry a vertical timing pattern between them.
std::span<const int> alignment_columns(int width) {
  static constexpr int w43[] = {21}, w59[] = {19, 39}, w77[] = {25, 51}, w99[] = {23, 49, 75},
                       w139[] = {27, 55, 83, 111};
  switch (width) {
  case 43:
    return w43;
  case 59:
    return w59;
  case 77:
    return w77;
  case 99:
    return w99;
  case 139:
    return w139;
  default:
    return {};
  }
}

// Both copies of the format information, bit 0 first.
std::array<std::pair<int, int>, 18> format_positions(int height, int width, bool left) {
  std::array<std::pair<int, int>, 18> at{};
  std::size_t i = 0;
  if (left) {
    for (int c = 8; c <= 10; ++c)
      for (int r = 1; r <= 5; ++r)
        at[i++] = {r, c};
    for (int r = 1; r <= 3; ++r)
      at[i++] = {r, 11};
  } else {
    for (int c = width - 8; c <= width - 6; ++c)
      for (int r = height - 6; r <= height - 2; ++r)
        at[i++] = {r, c};
    for (int c = width - 5; c <= width - 3; ++c)
      at[i++] = {height - 6, c};
  }
  return at;
}

// Finder, separators, timing patterns on all four edges, corner patterns, alignment columns, the small finder
// and both format copies: everything that is not data.
std::vector<bool> function_modules(int height, int width) {
  std::vector<bool> f(static_cast<std::size_t>(height) * width, false);
  auto set = [&](int r, int c) {
    if (r >= 0 && r < height && c >= 0 && c < width)
      f[static_cast<std::size_t>(r) * width + c] = true;
  };
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      set(r, c);
  for (int c = 0; c < width; ++c) {
    set(0, c);
    set(height - 1, c);
  }
  for (int r = 0; r < height; ++r) {
    set(r, width - 1);
    if (r >= 8)
      set(r, 0);
  }
  for (const int column : alignment_columns(width)) {
    for (int r = 0; r < height; ++r)
      set(r, column);
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        set(1 + dr, column + dc);
        set(height - 2 + dr, column + dc);
      }
  }
  for (int r = height - 5; r < height; ++r)
    for (int c = width - 5; c < width; ++c)
      set(r, c);
  set(1, width - 2);
  set(height - 2, 1);
  for (const bool left : {true, false})
    for (const auto &[r, c] : format_positions(height, width, left))
      set(r, c);
  return f;
}

// ---- Format information: 6 bits (level, size) and 12 bits of a BCH code, masked differently on each side ----

constexpr std::uint32_t kLeftMask = 0x1FAB2;
constexpr std::uint32_t kRightMask = 0x20A7B;

constexpr std::uint32_t format_word(std::uint32_t data) {
  std::uint32_t v = data << 12;
  for (int i = 17; i >= 12; --i)
    if ((v >> i) & 1u)
      v ^= 0x1F25u << (i - 12);
  return (data << 12) | v;
}

struct FormatRead {
  int data = -1;
  int distance = 99;
};

// The nearest format word, within the three errors the code corrects.
FormatRead read_format(const RmqrModules &m, bool left) {
  std::uint32_t word = 0;
  const auto at = format_positions(m.height, m.width, left);
  for (std::size_t i = 0; i < at.size(); ++i)
    if (m.at(at[i].first, at[i].second))
      word |= 1u << i;
  word ^= left ? kLeftMask : kRightMask;
  FormatRead best;
  for (std::uint32_t data = 0; data < 64; ++data) {
    const int d = std::popcount(word ^ format_word(data));
    if (d < best.distance)
      best = {static_cast<int>(data), d};
  }
  if (best.distance > 3)
    best.data = -1;
  return best;
}

// ---- Reed-Solomon over GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1, roots α^0 … α^(n-1) ----

struct Galois {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  constexpr Galois() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100)
        x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i)
      exp[i] = exp[i - 255];
  }
  constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
    return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
  }
  constexpr std::uint8_t div(std::uint8_t a, std::uint8_t b) const { return a == 0 ? 0 : exp[log[a] + 255 - log[b]]; }
};
constexpr Galois kGf;

// Polynomials lowest degree first.
std::uint8_t poly_eval(const std::vector<std::uint8_t> &p, std::uint8_t x) {
  std::uint8_t y = 0;
  for (std::size_t i = p.size(); i-- > 0;)
    y = static_cast<std::uint8_t>(kGf.mul(y, x) ^ p[i]);
  return y;
}

// ---- The bit stream ----

class BitStream {
public:
  explicit BitStream(const std::vector<std::uint8_t> &bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() * 8 - position_; }
  std::optional<std::uint32_t> read(int bits) {
    if (bits < 0 || static_cast<std::size_t>(bits) > left())
      return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++position_)
      v = (v << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    return v;
  }

private:
  const std::vector<std::uint8_t> &bytes_;
  std::size_t position_ = 0;
};

std::optional<std::string> converted(std::string_view bytes, const char *charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(bytes.size() * 4 + 4, '\0');
  const int32_t n = ucnv_convert("UTF-8", charset, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || n < 0)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The character set an ECI names; nothing for the ones this reader does not know.
const char *eci_charset(std::uint32_t eci) {
  switch (eci) {
  case 0:
  case 2:
    return "IBM437";
  case 1:
  case 3:
  case 899:
    return "ISO-8859-1";
  case 20:
    return "Shift_JIS";
  case 21:
    return "windows-1250";
  case 22:
    return "windows-1251";
  case 23:
    return "windows-1252";
  case 24:
    return "windows-1256";
  case 25:
    return "UTF-16BE";
  case 26:
    return "UTF-8";
  case 27:
  case 170:
    return "US-ASCII";
  case 28:
    return "Big5";
  case 29:
    return "GBK";
  case 30:
    return "EUC-KR";
  case 32:
    return "GB18030";
  case 33:
    return "UTF-16LE";
  case 34:
    return "UTF-32BE";
  case 35:
    return "UTF-32LE";
  default:
    break;
  }
  static constexpr const char *iso8859[] = {"ISO-8859-2", "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",
                                            "ISO-8859-7", "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11",
                                            nullptr,      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
  if (eci >= 4 && eci <= 18)
    return iso8859[eci - 4];
  return nullptr;
}

// Bytes without an ECI that read as Shift JIS with at least one double byte led by 0x81-0x9F, which no Latin-1
// text holds: what Japanese writers (and zint, for kanji outside a kanji segment) put there.
bool looks_like_shift_jis(std::string_view bytes) {
  bool double_byte = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF))
      continue;
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
    if (!lead || i + 1 >= bytes.size())
      return false;
    const auto trail = static_cast<unsigned char>(bytes[++i]);
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
      return false;
    double_byte = double_byte || c <= 0x9F;
  }
  return double_byte;
}

// Text made of segments: bytes wait in the character set the last ECI named and are converted when it changes.
class TextBuilder {
public:
  void set_charset(const char *charset) {
    flush();
    charset_ = charset;
  }
  void bytes(std::string_view b) { pending_ += b; }
  void text(std::string_view utf8) {
    flush();
    out_ += utf8;
  }
  std::string finish() {
    flush();
    return std::move(out_);
  }

private:
  void flush() {
    if (pending_.empty())
      return;
    std::optional<std::string> text;
    if (charset_ != nullptr)
      text = converted(pending_, charset_);
    else if (base::is_valid_utf8(pending_))
      text = pending_; // no ECI: writers that know no ECI put UTF-8 here
    else if (looks_like_shift_jis(pending_))
      text = converted(pending_, "Shift_JIS");
    if (!text)
      text = converted(pending_, "ISO-8859-1"); // the default character set of the QR family
    out_ += text.value_or(std::string());
    pending_.clear();
  }
  const char *charset_ = nullptr;
  std::string pending_;
  std::string out_;
};

constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

std::optional<std::string> parse_segments(const std::vector<std::uint8_t> &data, const SymbolSize &size) {
  BitStream in(data);
  TextBuilder text;
  bool gs1 = false;
  while (in.left() >= 3) {
    const std::uint32_t mode = *in.read(3);
    if (mode == 0)
      break;
    if (mode == 7) { // ECI: one, two or three bytes by their leading bits
      auto first = in.read(8);
      if (!first)
        return std::nullopt;
      std::uint32_t eci = *first;
      if ((eci & 0x80u) == 0) {
      } else if ((eci & 0xC0u) == 0x80u) {
        auto more = in.read(8);
        if (!more)
          return std::nullopt;
        eci = ((eci & 0x3Fu) << 8) | *more;
      } else if ((eci & 0xE0u) == 0xC0u) {
        auto more = in.read(16);
        if (!more)
          return std::nullopt;
        eci = ((eci & 0x1Fu) << 16) | *more;
      } else {
        return std::nullopt;
      }
      text.set_charset(eci_charset(eci));
      continue;
    }
    if (mode == 5) { // FNC1 in first position: GS1 data, '%' stands for the group separator
      gs1 = true;
      continue;
    }
    if (mode == 6) { // FNC1 in second position, with its application indicator
      if (!in.read(8))
        return std::nullopt;
      gs1 = true;
      continue;
    }
    const auto count = in.read(size.count_bits[mode - 1]);
    if (!count)
      return std::nullopt;
    std::string chars;
    switch (mode) {
    case 1: // numeric: three digits in 10 bits, the last one or two in 4 or 7
      for (std::uint32_t done = 0; done < *count;) {
        const std::uint32_t digits = std::min<std::uint32_t>(3, *count - done);
        const auto v = in.read(digits == 3 ? 10 : digits == 2 ? 7 : 4);
        if (!v || *v >= (digits == 3 ? 1000u : digits == 2 ? 100u : 10u))
          return std::nullopt;
        std::string group = std::to_string(*v);
        chars += std::string(digits - group.size(), '0') + group;
        done += digits;
      }
      text.bytes(chars);
      break;
    case 2: { // alphanumeric: two characters in 11 bits, a last one in 6
      for (std::uint32_t done = 0; done < *count;) {
        if (*count - done >= 2) {
          const auto v = in.read(11);
          if (!v || *v >= 45 * 45)
            return std::nullopt;
          chars += kAlphanumeric[*v / 45];
          chars += kAlphanumeric[*v % 45];
          done += 2;
        } else {
          const auto v = in.read(6);
          if (!v || *v >= 45)
            return std::nullopt;
          chars += kAlphanumeric[*v];
          ++done;
        }
      }
      if (gs1) {
        std::string unescaped;
        for (std::size_t i = 0; i < chars.size(); ++i) {
          if (chars[i] == '%' && i + 1 < chars.size() && chars[i + 1] == '%') {
            unescaped += '%';
            ++i;
          } else {
            unescaped += chars[i] == '%' ? '\x1D' : chars[i];
          }
        }
        chars = std::move(unescaped);
      }
      text.bytes(chars);
      break;
    }
    case 3: // bytes
      for (std::uint32_t i = 0; i < *count; ++i) {
        const auto v = in.read(8);
        if (!v)
          return std::nullopt;
        chars += static_cast<char>(*v);
      }
      text.bytes(chars);
      break;
    case 4: { // kanji: a Shift JIS double byte in 13 bits
      for (std::uint32_t i = 0; i < *count; ++i) {
        const auto v = in.read(13);
        if (!v)
          return std::nullopt;
        std::uint32_t code = ((*v / 0xC0) << 8) | (*v % 0xC0);
        code += code < 0x1F00 ? 0x8140 : 0xC140;
        chars += static_cast<char>(code >> 8);
        chars += static_cast<char>(code & 0xFF);
      }
      auto utf8 = converted(chars, "Shift_JIS");
      if (!utf8)
        return std::nullopt;
      text.text(*utf8);
      break;
    }
    default:
      return std::nullopt;
    }
  }
  return text.finish();
}

// ---- Finding symbols on a raster ----

struct Pattern {
  cv::Point2d center;
  double module = 0; // module size in pixels
  double angle = 0;  // of its sides, in degrees modulo 90
};

double angle_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 90.0);
  return std::min(d, 90.0 - d);
}

// Pixels inside a contour and on it: a contour's polygon runs through the centres of its boundary pixels, so its
// area leaves out half a pixel along the boundary (a blob of one pixel has none at all).
double pixel_area(const std::vector<cv::Point> &contour) {
  return cv::contourArea(contour) + cv::arcLength(contour, true) / 2.0 + 1.0;
}

// The finder (a 5 × 5 light square around a 3 × 3 dark one) and the small finder (3 × 3 around 1 × 1) are found as
// light holes of a dark ring holding one dark blob; holes and blobs are clean even where the ring touches data.
void find_patterns(const cv::Mat &dark, std::vector<Pattern> &finders, std::vector<Pattern> &small) {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> tree;
  cv::findContours(dark, contours, tree, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  for (std::size_t j = 0; j < contours.size(); ++j) {
    const int parent = tree[j][3];
    const int child = tree[j][2];
    // A hole of a dark blob (an odd depth in the tree) holding exactly one dark blob without holes of its own.
    if (parent < 0 || child < 0 || tree[child][0] >= 0 || tree[child][2] >= 0)
      continue;
    int depth = 0;
    for (int p = parent; p >= 0; p = tree[p][3])
      ++depth;
    if (depth % 2 != 1)
      continue;
    const double hole = pixel_area(contours[j]);
    const double blob = pixel_area(contours[child]);
    if (hole < 16)
      continue;
    const cv::RotatedRect rect = cv::minAreaRect(contours[j]);
    const double longer = std::max(rect.size.width, rect.size.height);
    const double shorter = std::min(rect.size.width, rect.size.height);
    if (shorter <= 0 || longer / shorter > 1.4 || cv::contourArea(contours[j]) < 0.7 * rect.size.area())
      continue;
    // Contour points are pixel indices; the centre is kept on the raster's continuous plane, where pixel i spans
    // [i, i + 1). A centre of one or two pixels has no area to take moments of.
    cv::Point2d center(0, 0);
    if (const cv::Moments mo = cv::moments(contours[child]); mo.m00 > 0) {
      center = {mo.m10 / mo.m00, mo.m01 / mo.m00};
    } else {
      for (const cv::Point &p : contours[child])
        center += cv::Point2d(p.x, p.y);
      center *= 1.0 / static_cast<double>(contours[child].size());
    }
    if (std::hypot(center.x - rect.center.x, center.y - rect.center.y) > 0.25 * shorter)
      continue;
    center += cv::Point2d(0.5, 0.5);
    const double ratio = blob / hole;
    // The hole's polygon runs through the centres of the ring's inner pixels, one pixel wider than the light square.
    const double side = std::sqrt(cv::contourArea(contours[j])) - 1.0;
    if (ratio >= 0.2 && ratio <= 0.6)
      finders.push_back({center, side / 5.0, std::fmod(rect.angle + 360.0, 90.0)});
    else if (ratio >= 0.008 && ratio < 0.2)
      small.push_back({center, side / 3.0, std::fmod(rect.angle + 360.0, 90.0)});
  }
}

// Dark pixels by a local threshold: the mean of each 8 × 8 block that has contrast, carried over from the
// neighbours into flat blocks (inside a large dark module or on empty paper), averaged over 5 × 5 blocks. A page
// that is almost all paper keeps its grain out of the picture, where one threshold for the whole page would not.
cv::Mat dark_modules(const cv::Mat &grey) {
  constexpr int kBlock = 8, kMinContrast = 48;
  const int columns = (grey.cols + kBlock - 1) / kBlock, rows = (grey.rows + kBlock - 1) / kBlock;
  std::vector<int> level(static_cast<std::size_t>(columns) * rows);
  auto at = [&](int by, int bx) -> int & { return level[static_cast<std::size_t>(by) * columns + bx]; };
  for (int by = 0; by < rows; ++by)
    for (int bx = 0; bx < columns; ++bx) {
      int lo = 255, hi = 0, sum = 0, count = 0;
      for (int y = by * kBlock; y < std::min(grey.rows, (by + 1) * kBlock); ++y) {
        const std::uint8_t *row = grey.ptr<std::uint8_t>(y);
        for (int x = bx * kBlock; x < std::min(grey.cols, (bx + 1) * kBlock); ++x) {
          lo = std::min<int>(lo, row[x]);
          hi = std::max<int>(hi, row[x]);
          sum += row[x];
          ++count;
        }
      }
      int t = sum / std::max(count, 1);
      if (hi - lo <= kMinContrast) {
        t = lo / 2; // paper, unless the neighbours already found ink darker than it
        if (by > 0 && bx > 0) {
          const int around = (at(by - 1, bx) + 2 * at(by, bx - 1) + at(by - 1, bx - 1)) / 4;
          if (lo < around)
            t = around;
        }
      }
      at(by, bx) = t;
    }
  cv::Mat dark(grey.size(), CV_8UC1, cv::Scalar(0));
  for (int by = 0; by < rows; ++by)
    for (int bx = 0; bx < columns; ++bx) {
      int sum = 0, count = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int yy = std::clamp(by + dy, 0, rows - 1), xx = std::clamp(bx + dx, 0, columns - 1);
          sum += at(yy, xx);
          ++count;
        }
      const int t = sum / count;
      for (int y = by * kBlock; y < std::min(grey.rows, (by + 1) * kBlock); ++y) {
        const std::uint8_t *in = grey.ptr<std::uint8_t>(y);
        std::uint8_t *out = dark.ptr<std::uint8_t>(y);
        for (int x = bx * kBlock; x < std::min(grey.cols, (bx + 1) * kBlock); ++x)
          out[x] = in[x] <= t ? 255 : 0;
      }
    }
  return dark;
}

class Sampler {
public:
  Sampler(const cv::Mat &dark, double module) : dark_(dark), reach_(module >= 4.0 ? 1 : 0) {}
  bool at(cv::Point2d p) const {
    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
    int votes = 0, total = 0;
    for (int dy = -reach_; dy <= reach_; ++dy)
      for (int dx = -reach_; dx <= reach_; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= dark_.cols || yy >= dark_.rows)
          continue;
        ++total;
        votes += dark_.at<std::uint8_t>(yy, xx) != 0 ? 1 : 0;
      }
    return total > 0 && 2 * votes > total;
  }

private:
  const cv::Mat &dark_;
  int reach_;
};

bool near_hit(const std::vector<RmqrHit> &hits, const RmqrHit &hit) {
  for (const auto &h : hits) {
    const PointF a = h.corners[0], b = hit.corners[0];
    if (h.text == hit.text && std::hypot(a.x - b.x, a.y - b.y) < 8.0)
      return true;
  }
  return false;
}

void read_pass(const cv::Mat &dark, std::vector<RmqrHit> &hits) {
  std::vector<Pattern> finders, small;
  find_patterns(dark, finders, small);
  // A page of text holds few of either; a cap keeps a picture full of rings cheap.
  if (finders.size() > 200)
    finders.resize(200);
  if (small.size() > 400)
    small.resize(400);
  for (const Pattern &f : finders)
    for (const Pattern &s : small) {
      if (std::fabs(s.module / f.module - 1.0) > 0.35)
        continue;
      const cv::Point2d d = s.center - f.center;
      const double distance = std::hypot(d.x, d.y);
      for (const SymbolSize &size : kSizes) {
        // From the finder's centre (module 3.5, 3.5) to the small finder's (width - 2.5, height - 2.5): the width
        // direction u and the height direction v, v being u turned a quarter clockwise on the raster.
        const double a = size.width - 6, b = size.height - 6;
        const double expected = f.module * std::hypot(a, b);
        if (std::fabs(distance / expected - 1.0) > 0.25)
          continue;
        const double norm = a * a + b * b;
        const cv::Point2d u((a * d.x + b * d.y) / norm, (-b * d.x + a * d.y) / norm);
        const cv::Point2d v(-u.y, u.x);
        const double module = std::hypot(u.x, u.y);
        if (std::fabs(module / f.module - 1.0) > 0.25)
          continue;
        const double angle = std::fmod(std::atan2(u.y, u.x) * 180.0 / M_PI + 360.0, 90.0);
        if (angle_gap(angle, f.angle) > 12.0)
          continue;
        auto place = [&](double column, double row) { return f.center + (column - 3.5) * u + (row - 3.5) * v; };
        RmqrModules modules{size.height, size.width, {}};
        modules.dark.resize(static_cast<std::size_t>(size.height) * size.width);
        const Sampler sampler(dark, module);
        for (int r = 0; r < size.height; ++r)
          for (int c = 0; c < size.width; ++c)
            modules.dark[static_cast<std::size_t>(r) * size.width + c] = sampler.at(place(c + 0.5, r + 0.5));
        auto text = rmqr_text(modules);
        if (!text)
          continue;
        RmqrHit hit;
        hit.text = std::move(*text);
        const cv::Point2d corners[4] = {place(0, 0), place(size.width, 0), place(size.width, size.height),
                                        place(0, size.height)};
        for (int k = 0; k < 4; ++k)
          hit.corners[k] = {static_cast<float>(corners[k].x), static_cast<float>(corners[k].y)};
        if (!near_hit(hits, hit))
          hits.push_back(std::move(hit));
        break;
      }
    }
}

} // namespace

bool rmqr_correct_block(std::vector<std::uint8_t> &block, int ec) {
  const int n = static_cast<int>(block.size());
  std::vector<std::uint8_t> syndromes(static_cast<std::size_t>(ec));
  bool clean = true;
  for (int j = 0; j < ec; ++j) {
    std::uint8_t s = 0;
    for (const std::uint8_t c : block)
      s = static_cast<std::uint8_t>(kGf.mul(s, kGf.exp[j]) ^ c);
    syndromes[j] = s;
    clean = clean && s == 0;
  }
  if (clean)
    return true;
  // Berlekamp-Massey: the error locator Λ.
  std::vector<std::uint8_t> lambda{1}, prior{1};
  int errors = 0, shift = 1;
  std::uint8_t prior_discrepancy = 1;
  for (int k = 0; k < ec; ++k) {
    std::uint8_t d = syndromes[k];
    for (int i = 1; i <= errors && i < static_cast<int>(lambda.size()); ++i)
      d ^= kGf.mul(lambda[i], syndromes[k - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    const std::uint8_t factor = kGf.div(d, prior_discrepancy);
    std::vector<std::uint8_t> next = lambda;
    if (next.size() < prior.size() + shift)
      next.resize(prior.size() + shift, 0);
    for (std::size_t i = 0; i < prior.size(); ++i)
      next[i + shift] ^= kGf.mul(factor, prior[i]);
    if (2 * errors <= k) {
      prior = lambda;
      errors = k + 1 - errors;
      prior_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
    lambda = std::move(next);
  }
  while (lambda.size() > 1 && lambda.back() == 0)
    lambda.pop_back();
  const int degree = static_cast<int>(lambda.size()) - 1;
  if (degree != errors || 2 * errors > ec)
    return false;
  // Ω = S·Λ mod x^ec, and Λ' for Forney's formula.
  std::vector<std::uint8_t> omega(static_cast<std::size_t>(ec), 0);
  for (int i = 0; i < ec; ++i)
    for (int j = 0; j <= std::min(i, degree); ++j)
      omega[i] ^= kGf.mul(lambda[j], syndromes[i - j]);
  std::vector<std::uint8_t> derivative(static_cast<std::size_t>(std::max(degree, 1)), 0);
  for (int i = 1; i <= degree; i += 2)
    derivative[i - 1] = lambda[i];
  int found = 0;
  for (int position = 0; position < n; ++position) {
    // The codeword at `position` stands at degree n-1-position; its locator is X = α^(n-1-position).
    const int power = n - 1 - position;
    const std::uint8_t x_inverse = kGf.exp[(255 - power % 255) % 255];
    if (poly_eval(lambda, x_inverse) != 0)
      continue;
    const std::uint8_t denominator = poly_eval(derivative, x_inverse);
    if (denominator == 0)
      return false;
    const std::uint8_t x = kGf.exp[power % 255];
    block[position] ^= kGf.mul(x, kGf.div(poly_eval(omega, x_inverse), denominator));
    ++found;
  }
  if (found != errors)
    return false;
  for (int j = 0; j < ec; ++j) {
    std::uint8_t s = 0;
    for (const std::uint8_t c : block)
      s = static_cast<std::uint8_t>(kGf.mul(s, kGf.exp[j]) ^ c);
    if (s != 0)
      return false;
  }
  return true;
}

std::optional<std::string> rmqr_text(const RmqrModules &m) {
  if (m.dark.size() != static_cast<std::size_t>(m.height) * static_cast<std::size_t>(m.width))
    return std::nullopt;
  const auto number = size_number(m.height, m.width);
  if (!number)
    return std::nullopt;
  // The copy nearer to a format word wins; a copy naming another size is no copy of this symbol.
  FormatRead format;
  for (const bool left : {true, false}) {
    const FormatRead read = read_format(m, left);
    if (read.data >= 0 && (read.data & 31) == *number && read.distance < format.distance)
      format = read;
  }
  if (format.data < 0)
    return std::nullopt;
  const SymbolSize &size = kSizes[*number];
  const Level level = (format.data >> 5) != 0 ? size.h : size.m;

  const auto function = function_modules(m.height, m.width);
  std::vector<std::uint8_t> codewords;
  codewords.reserve(static_cast<std::size_t>(size.codewords));
  std::uint8_t current = 0;
  int bits = 0;
  bool upward = true;
  for (int x = m.width - 2; x >= 1 && static_cast<int>(codewords.size()) < size.codewords; x -= 2) {
    for (int i = 0; i < m.height; ++i) {
      const int r = upward ? m.height - 1 - i : i;
      for (const int c : {x, x - 1}) {
        if (function[static_cast<std::size_t>(r) * m.width + c])
          continue;
        const bool masked = ((r / 2 + c / 3) % 2) == 0;
        current = static_cast<std::uint8_t>((current << 1) | ((m.at(r, c) != masked) ? 1 : 0));
        if (++bits == 8) {
          if (static_cast<int>(codewords.size()) < size.codewords)
            codewords.push_back(current);
          current = 0;
          bits = 0;
        }
      }
    }
    upward = !upward;
  }
  if (static_cast<int>(codewords.size()) != size.codewords)
    return std::nullopt;

  // Blocks: the shorter ones first, data codewords interleaved, then the check codewords.
  const int data_total = size.codewords - level.blocks * level.ec_per_block;
  const int shorter = data_total / level.blocks;
  const int longer_blocks = data_total % level.blocks;
  std::vector<std::vector<std::uint8_t>> blocks(static_cast<std::size_t>(level.blocks));
  std::size_t next = 0;
  for (int k = 0; k <= shorter; ++k)
    for (int b = 0; b < level.blocks; ++b) {
      const int data_here = shorter + (b >= level.blocks - longer_blocks ? 1 : 0);
      if (k < data_here)
        blocks[b].push_back(codewords[next++]);
    }
  for (int k = 0; k < level.ec_per_block; ++k)
    for (int b = 0; b < level.blocks; ++b)
      blocks[b].push_back(codewords[next++]);
  std::vector<std::uint8_t> data;
  for (int b = 0; b < level.blocks; ++b) {
    if (!rmqr_correct_block(blocks[b], level.ec_per_block))
      return std::nullopt;
    blocks[b].resize(blocks[b].size() - static_cast<std::size_t>(level.ec_per_block));
    data.insert(data.end(), blocks[b].begin(), blocks[b].end());
  }
  return parse_segments(data, size);
}

std::vector<RmqrHit> read_rmqr(const std::vector<std::uint8_t> &pixels, std::uint32_t width, std::uint32_t height) {
  std::vector<RmqrHit> hits;
  if (width < 16 || height < 8 || pixels.size() < static_cast<std::size_t>(width) * height || width > 1u << 15 ||
      height > 1u << 15)
    return hits;
  const cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1,
                     const_cast<std::uint8_t *>(pixels.data()));
  read_pass(dark_modules(grey), hits);
  return hits;
}

} // namespace varno::doclayer
