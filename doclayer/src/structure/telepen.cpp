#include "doclayer/src/structure/telepen.hpp"

#include <algorithm>
#include <cstdlib>

namespace varno::doclayer {
namespace {

constexpr std::uint8_t kStart = 0x5F; // '_', even parity
constexpr std::uint8_t kStop = 0xFA;  // 'z' with its parity bit
constexpr std::uint8_t kDle = 0x10;
constexpr int kMinContrast = 48;

struct Run {
  bool dark = false;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// The bits of a symbol come in tokens of one bar and the space after it. Outside a block, a narrow pair is a 1, a
// wide bar with a narrow space 00, a wide pair 010, and a narrow bar with a wide space opens a block 01 that ends
// with the next narrow-wide pair as 10, with narrow pairs (1s) in between. Each byte has an even number of zeros,
// so blocks never run across a byte's end.
class BitReader {
public:
  bool token(bool wide_bar, bool wide_space) {
    if (in_block_) {
      if (wide_bar)
        return false;
      if (wide_space) {
        push(1);
        push(0);
        in_block_ = false;
      } else {
        push(1);
      }
      return true;
    }
    if (!wide_bar && !wide_space) {
      push(1);
    } else if (wide_bar && !wide_space) {
      push(0);
      push(0);
    } else if (wide_bar && wide_space) {
      push(0);
      push(1);
      push(0);
    } else {
      push(0);
      push(1);
      in_block_ = true;
    }
    return true;
  }
  bool at_byte_end() const { return !in_block_ && count_ % 8 == 0; }
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
  void push(int bit) {
    if (count_ % 8 == 0)
      bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << (count_ % 8)); // least significant bit first
    ++count_;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
  bool in_block_ = false;
};

bool even_parity(std::uint8_t byte) { return __builtin_popcount(byte) % 2 == 0; }

struct LineHit {
  std::string text;
  std::uint32_t from = 0; // first pixel of the first bar
  std::uint32_t to = 0;   // one past the last pixel of the last bar
};

// A symbol whose start character begins with the dark run `first`: five narrow pairs, then a wide bar and a wide
// space, after a quiet zone. Bars and spaces are measured against the start character's own narrow and wide
// widths, so ink spread that fattens bars and thins spaces does not matter.
std::optional<LineHit> decode_from(const std::vector<Run> &runs, std::size_t first) {
  if (first == 0 || first + 12 > runs.size())
    return std::nullopt;
  double total = 0.0, narrow_bars = 0.0, narrow_spaces = 0.0;
  for (std::size_t k = 0; k < 12; ++k)
    total += runs[first + k].length;
  for (std::size_t k = 0; k < 10; k += 2) {
    narrow_bars += runs[first + k].length;
    narrow_spaces += runs[first + k + 1].length;
  }
  const double module = total / 16.0;
  const double nb = narrow_bars / 5.0, ns = narrow_spaces / 5.0;
  const Run &quiet = runs[first - 1];
  if (quiet.length < 3.0 * module && quiet.start != 0)
    return std::nullopt;
  for (std::size_t k = 0; k < 10; ++k) {
    const double expected = k % 2 == 0 ? nb : ns;
    if (std::abs(runs[first + k].length - expected) > 0.6 * module + 0.5)
      return std::nullopt;
  }
  const double wb = runs[first + 10].length, ws = runs[first + 11].length;
  if (wb < nb + 1.2 * module || wb > nb + 3.0 * module || ws < ns + 1.2 * module || ws > ns + 3.0 * module)
    return std::nullopt;
  const double bar_split = nb + module, space_split = ns + module;
  const double quiet_space = ns + 3.0 * module;

  BitReader reader;
  for (int k = 0; k < 5; ++k)
    reader.token(false, false);
  reader.token(true, true);
  for (std::size_t k = first + 12; k < runs.size(); k += 2) {
    const double bar = runs[k].length;
    if (bar > nb + 3.5 * module)
      return std::nullopt;
    const bool last = k + 1 >= runs.size() || runs[k + 1].length >= quiet_space;
    if (!reader.token(bar > bar_split, !last && runs[k + 1].length > space_split))
      return std::nullopt;
    if (!last)
      continue;
    const auto &bytes = reader.bytes();
    if (!reader.at_byte_end() || bytes.size() < 4 || bytes.front() != kStart || bytes.back() != kStop)
      return std::nullopt;
    std::vector<std::uint8_t> values;
    for (std::size_t b = 1; b + 1 < bytes.size(); ++b) {
      if (!even_parity(bytes[b]))
        return std::nullopt;
      values.push_back(bytes[b] & 0x7F);
    }
    auto text = telepen_text(values);
    if (!text)
      return std::nullopt;
    return LineHit{std::move(*text), runs[first].start, runs[k].start + runs[k].length};
  }
  return std::nullopt;
}

// The runs of one line, dark below the midpoint of its darkest and lightest pixel; nothing on a line without
// contrast.
std::vector<Run> line_runs(const std::vector<std::uint8_t> &line) {
  std::vector<Run> runs;
  if (line.empty())
    return runs;
  const auto [lo, hi] = std::minmax_element(line.begin(), line.end());
  if (*hi - *lo < kMinContrast)
    return runs;
  const int split = (*lo + *hi + 1) / 2;
  for (std::uint32_t x = 0; x < line.size(); ++x) {
    const bool dark = line[x] < split;
    if (runs.empty() || runs.back().dark != dark)
      runs.push_back({dark, x, 0});
    ++runs.back().length;
  }
  return runs;
}

void scan_line(const std::vector<std::uint8_t> &line, std::vector<LineHit> &hits) {
  for (const bool reversed : {false, true}) {
    std::vector<std::uint8_t> pixels = line;
    if (reversed)
      std::reverse(pixels.begin(), pixels.end());
    const std::vector<Run> runs = line_runs(pixels);
    for (std::size_t i = 1; i < runs.size(); ++i) {
      if (!runs[i].dark)
        continue;
      auto hit = decode_from(runs, i);
      if (!hit)
        continue;
      const std::uint32_t end = hit->to;
      while (i + 1 < runs.size() && runs[i + 1].start < end)
        ++i;
      if (reversed) {
        const auto n = static_cast<std::uint32_t>(pixels.size());
        const std::uint32_t from = n - hit->to;
        hit->to = n - hit->from;
        hit->from = from;
      }
      hits.push_back(std::move(*hit));
    }
  }
}

// Hits of neighbouring lines with the same text over the same stretch are one symbol.
struct Cluster {
  std::string text;
  std::uint32_t from = 0, to = 0;
  std::uint32_t first_line = 0, last_line = 0;
};

void add_hit(std::vector<Cluster> &clusters, const LineHit &hit, std::uint32_t line) {
  for (auto &c : clusters) {
    if (c.text == hit.text && hit.from < c.to && c.from < hit.to && line <= c.last_line + 3) {
      c.last_line = line;
      c.from = std::min(c.from, hit.from);
      c.to = std::max(c.to, hit.to);
      return;
    }
  }
  clusters.push_back({hit.text, hit.from, hit.to, line, line});
}

// Lines are averaged over five neighbours across the bars, which keeps the bars and quiets pixel noise.
std::vector<Cluster> scan_rows(const std::vector<std::uint8_t> &pixels, std::uint32_t width, std::uint32_t height) {
  std::vector<Cluster> clusters;
  std::vector<std::uint8_t> line(width);
  std::vector<unsigned> sum(width);
  std::vector<LineHit> hits;
  for (std::uint32_t l = 0; l < height; ++l) {
    const std::uint32_t a = l >= 2 ? l - 2 : 0, b = std::min(height - 1, l + 2);
    std::fill(sum.begin(), sum.end(), 0u);
    for (std::uint32_t k = a; k <= b; ++k) {
      const std::uint8_t *row = pixels.data() + static_cast<std::size_t>(k) * width;
      for (std::uint32_t p = 0; p < width; ++p)
        sum[p] += row[p];
    }
    for (std::uint32_t p = 0; p < width; ++p)
      line[p] = static_cast<std::uint8_t>(sum[p] / (b - a + 1));
    hits.clear();
    scan_line(line, hits);
    for (const auto &hit : hits)
      add_hit(clusters, hit, l);
  }
  return clusters;
}

std::vector<std::uint8_t> transposed(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<std::uint8_t> out(pixels.size());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      out[static_cast<std::size_t>(x) * height + y] = pixels[static_cast<std::size_t>(y) * width + x];
  return out;
}

} // namespace

std::optional<std::string> telepen_text(const std::vector<std::uint8_t> &values) {
  if (values.size() < 2)
    return std::nullopt;
  unsigned sum = 0;
  for (const std::uint8_t v : values)
    sum += v;
  if (sum % 127 != 0)
    return std::nullopt;
  std::string text;
  bool numeric = false;
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const std::uint8_t v = values[i];
    if (!numeric) {
      if (v == kDle) {
        numeric = true;
        continue;
      }
      text += static_cast<char>(v);
    } else if (v >= 27 && v <= 126) {
      text += static_cast<char>('0' + (v - 27) / 10);
      text += static_cast<char>('0' + (v - 27) % 10);
    } else if (v >= 17 && v <= 26) {
      text += static_cast<char>('0' + (v - 17));
      text += 'X';
    } else {
      return std::nullopt;
    }
  }
  return text;
}

std::vector<TelepenHit> read_telepen(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<TelepenHit> out;
  if (width == 0 || height == 0 || pixels.size() < static_cast<std::size_t>(width) * height)
    return out;
  for (const bool columns : {false, true}) {
    const auto clusters =
        columns ? scan_rows(transposed(pixels, width, height), height, width) : scan_rows(pixels, width, height);
    for (const auto &c : clusters) {
      const float middle = static_cast<float>(c.first_line + c.last_line) / 2.0f;
      const auto from = static_cast<float>(c.from), to = static_cast<float>(c.to);
      if (columns)
        out.push_back({c.text, {middle, from}, {middle, to}});
      else
        out.push_back({c.text, {from, middle}, {to, middle}});
    }
  }
  return out;
}

} // namespace varno::doclayer
