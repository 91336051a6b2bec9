// Telepen symbols for the decoder's tests, built from the symbology's rules rather than from any decoder: each
// character is its 7-bit value with an even-parity bit, sent least significant bit first; the bits are drawn as
// narrow (1 module) and wide (3 modules) bar-space pairs: 1 as narrow-narrow, 00 as wide-narrow, 010 as
// wide-wide, and a longer run 0 1...1 0 as narrow-wide, narrow-narrow for each inner 1 but the outer two, and
// narrow-wide again. The start character is '_', the stop character 'z', and the check character makes the sum
// of the data values and itself a multiple of 127.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace varno::testing {

// Widths in modules of one character's bars and spaces, bar first.
inline std::vector<int> telepen_character(std::uint8_t value) {
  std::uint8_t byte = value & 0x7F;
  if (__builtin_popcount(byte) % 2)
    byte |= 0x80;
  std::vector<int> bits;
  for (int k = 0; k < 8; ++k)
    bits.push_back((byte >> k) & 1);
  std::vector<int> widths;
  for (std::size_t i = 0; i < bits.size();) {
    if (bits[i] == 1) {
      widths.insert(widths.end(), {1, 1});
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (bits[j] == 1) // even parity: every 0 has a partner
      ++j;
    const std::size_t ones = j - i - 1;
    if (ones == 0) {
      widths.insert(widths.end(), {3, 1});
    } else if (ones == 1) {
      widths.insert(widths.end(), {3, 3});
    } else {
      widths.insert(widths.end(), {1, 3});
      for (std::size_t k = 0; k + 2 < ones; ++k)
        widths.insert(widths.end(), {1, 1});
      widths.insert(widths.end(), {1, 3});
    }
    i = j + 1;
  }
  return widths;
}

// The 7-bit values of a text: full ASCII, then after `numeric_from` characters a DLE and the rest as digit pairs
// (value 27 + the pair), an odd last digit as digit + 17 (read back as the digit and 'X').
inline std::vector<std::uint8_t> telepen_values(const std::string &text, std::size_t numeric_from = std::string::npos) {
  std::vector<std::uint8_t> values;
  for (std::size_t i = 0; i < text.size() && i < numeric_from; ++i)
    values.push_back(static_cast<std::uint8_t>(text[i]));
  if (numeric_from < text.size()) {
    values.push_back(0x10);
    for (std::size_t i = numeric_from; i < text.size(); i += 2) {
      const int d = text[i] - '0';
      values.push_back(static_cast<std::uint8_t>(i + 1 < text.size() ? 27 + d * 10 + (text[i + 1] - '0') : 17 + d));
    }
  }
  return values;
}

// Start, data, check and stop characters as module widths; `check_offset` spoils the check character.
inline std::vector<int> telepen_symbol(const std::vector<std::uint8_t> &values, int check_offset = 0) {
  std::vector<int> widths = telepen_character('_');
  unsigned sum = 0;
  for (const std::uint8_t v : values) {
    const auto c = telepen_character(v);
    widths.insert(widths.end(), c.begin(), c.end());
    sum += v;
  }
  const auto check = static_cast<std::uint8_t>((127 - sum % 127) % 127 + check_offset);
  for (const std::uint8_t v : {check, static_cast<std::uint8_t>('z')}) {
    const auto c = telepen_character(v);
    widths.insert(widths.end(), c.begin(), c.end());
  }
  return widths;
}

// Draws the symbol's bars into a grey raster from (x, y), `module` pixels per module (a fraction spreads the
// rounding over the symbol), bars `height` pixels tall; its width in pixels.
inline int draw_telepen(std::vector<std::uint8_t> &grey, int width, const std::vector<int> &widths, int x, int y,
                        double module, int height, std::uint8_t ink = 0) {
  double at = 0.0;
  bool bar = true;
  for (const int w : widths) {
    const int from = x + static_cast<int>(at * module + 0.5);
    at += w;
    const int to = x + static_cast<int>(at * module + 0.5);
    if (bar)
      for (int r = y; r < y + height; ++r)
        for (int c = from; c < to; ++c) {
          if (c >= width || static_cast<std::size_t>(r) * width + c >= grey.size())
            throw std::out_of_range("symbol outside the raster");
          grey[static_cast<std::size_t>(r) * width + c] = ink;
        }
    bar = !bar;
  }
  return static_cast<int>(at * module + 0.5);
}

// Gaussian pixel noise of the given spread, the same on every run.
inline void add_noise(std::vector<std::uint8_t> &grey, double sigma, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (auto &p : grey)
    p = static_cast<std::uint8_t>(std::clamp(p + noise(rng), 0.0, 255.0));
}

} // namespace varno::testing
