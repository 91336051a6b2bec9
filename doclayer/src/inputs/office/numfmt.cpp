// Spreadsheet number formats: the digits, decimals, grouping, percent and literal text of a cell's format applied
// to its value, written with Turkish separators.

#include <charconv>
#include <cmath>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {

namespace {

// The value's digits rounded half away from zero at `decimals` places, as a spreadsheet shows them: the value is
// first taken to 15 significant digits, so 2.675 rounds to 2.68. Gives the integer digits without leading zeros
// and exactly `decimals` fraction digits.
std::pair<std::string, std::string> round_decimal(double magnitude, int decimals) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 14);
  if (ec != std::errc())
    return {"0", std::string(static_cast<std::size_t>(decimals), '0')};
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9')
      digits += c;
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // digits = d0 d1 d2 ... with the point after d0, moved by `exponent`: integer part has exponent + 1 digits.
  int point = exponent + 1;
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  const auto keep = static_cast<std::size_t>(point + decimals);
  if (digits.size() < keep)
    digits.append(keep - digits.size(), '0');
  const bool up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  if (up) {
    std::size_t i = digits.size();
    for (; i > 0; --i) {
      if (digits[i - 1] == '9') {
        digits[i - 1] = '0';
      } else {
        ++digits[i - 1];
        break;
      }
    }
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      ++point;
    }
  }
  std::string integer = digits.substr(0, static_cast<std::size_t>(point));
  std::string fraction = digits.substr(static_cast<std::size_t>(point));
  const std::size_t nonzero = integer.find_first_not_of('0');
  integer = nonzero == std::string::npos ? std::string() : integer.substr(nonzero);
  return {integer, fraction};
}

// The sections of a format code, cut at its ';' separators outside quotes, brackets and escapes.
std::vector<std::string> format_sections(std::string_view code) {
  std::vector<std::string> sections(1);
  bool quoted = false, bracketed = false, escaped = false;
  for (char c : code) {
    if (escaped) {
      escaped = false;
    } else if (c == '\\' && !quoted) {
      escaped = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      bracketed = true;
    } else if (!quoted && c == ']') {
      bracketed = false;
    } else if (!quoted && !bracketed && c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// The pattern of one section; nothing for a section this writer does not handle.
std::optional<NumberPattern> parse_section(std::string_view section) {
  NumberPattern p;
  p.min_integer = 0;
  bool in_number = false, after_point = false, number_done = false;
  bool any_digit = false;
  std::string *literal = &p.prefix;
  // Literal text after the number's digits goes behind it.
  const auto leave_number = [&] {
    if (in_number) {
      number_done = true;
      literal = &p.suffix;
    }
  };
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      const std::size_t close = section.find('"', i + 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      leave_number();
      *literal += section.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '\\' && i + 1 < section.size()) {
      leave_number();
      // The escaped character may be one byte of a longer UTF-8 sequence: the sequence's other bytes follow.
      *literal += section[++i];
    } else if (c == '[') {
      const std::size_t close = section.find(']', i + 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      const std::string_view tag = section.substr(i + 1, close - i - 1);
      // "[$₺-41F]": a currency symbol and a locale; "[$-41F]" a locale alone; colours and conditions draw nothing.
      if (tag.starts_with('$')) {
        const std::string_view symbol =
            tag.substr(1, tag.find('-') == std::string_view::npos ? std::string_view::npos : tag.find('-') - 1);
        leave_number();
        *literal += symbol;
      }
      i = close;
    } else if ((c == '_' || c == '*') && i + 1 < section.size()) {
      // '_' leaves room the width of the next character (an alignment), '*' repeats it to fill the cell: neither
      // writes anything into text. The character may take several bytes.
      ++i;
      while (i + 1 < section.size() && (static_cast<unsigned char>(section[i + 1]) & 0xC0) == 0x80)
        ++i;
      if (c == '_')
        leave_number();
    } else if (c == '0' || c == '#' || c == '?') {
      if (number_done)
        return std::nullopt; // digits after literal text (phone numbers, fractions): not a plain number
      in_number = true;
      any_digit = true;
      literal = &p.suffix;
      // Only '0' writes a digit that is not significant ('?' writes a space there, '#' nothing).
      if (after_point) {
        ++p.max_decimals;
        if (c == '0')
          p.min_decimals = p.max_decimals;
      } else if (c == '0') {
        ++p.min_integer;
      }
    } else if (c == '.' && !after_point && !number_done) {
      after_point = true;
      in_number = true;
      literal = &p.suffix;
    } else if (c == ',' && in_number && !after_point && !number_done) {
      // Between integer digits it groups thousands; after the last digit it scales by a thousand.
      const std::size_t next = std::min(section.find_first_not_of(',', i), section.size());
      if (next < section.size() && (section[next] == '0' || section[next] == '#' || section[next] == '?')) {
        p.grouping = true;
      } else {
        p.scale_thousands += static_cast<int>(next - i);
        i = next - 1;
      }
    } else if (c == '%') {
      p.percent = true;
      leave_number();
      *literal += '%';
    } else if (c == 'E' || c == 'e' || c == '/' || c == '@') {
      return std::nullopt; // scientific, fractions and text sections are left to the plain writing
    } else if (std::string_view("dmyhsDMYHSAaPp").find(c) != std::string_view::npos) {
      return std::nullopt; // date and time letters
    } else {
      leave_number();
      *literal += c;
    }
  }
  // A section of literal text alone (a dash for zero) writes that text in place of the number.
  p.digits = any_digit;
  return p;
}

} // namespace

std::string render_number_pattern(double value, const NumberPattern &p) {
  if (!p.digits)
    return p.prefix;
  double magnitude = std::fabs(value);
  if (p.percent)
    magnitude *= 100.0;
  for (int k = 0; k < p.scale_thousands; ++k)
    magnitude /= 1000.0;
  auto [integer, fraction] = round_decimal(magnitude, p.max_decimals);
  while (fraction.size() > static_cast<std::size_t>(p.min_decimals) && fraction.back() == '0')
    fraction.pop_back();
  if (integer.size() < static_cast<std::size_t>(p.min_integer))
    integer.insert(0, static_cast<std::size_t>(p.min_integer) - integer.size(), '0');
  if (p.grouping && integer.size() > 3) {
    std::string grouped;
    const std::size_t head = integer.size() % 3;
    for (std::size_t i = 0; i < integer.size(); ++i) {
      if (i != 0 && (i - head) % 3 == 0)
        grouped += '.';
      grouped += integer[i];
    }
    integer = std::move(grouped);
  }
  std::string text = integer;
  if (!fraction.empty())
    text += ',' + fraction;
  // A value that rounds to zero shows no sign.
  const bool shown_nonzero =
      (integer.find_first_not_of("0.") != std::string::npos) || (fraction.find_first_not_of('0') != std::string::npos);
  const bool sign = value < 0 && !p.sign_in_text && shown_nonzero;
  return (sign ? "-" : "") + p.prefix + text + p.suffix;
}

std::optional<std::string> format_with_number_code(double value, std::string_view code) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e15)
    return std::nullopt;
  const auto sections = format_sections(code);
  std::size_t index = 0;
  if (value < 0 && sections.size() >= 2)
    index = 1;
  else if (value == 0 && sections.size() >= 3)
    index = 2;
  const std::string &section = sections[index];
  if (base::ascii_lower(base::trim_unicode_space(section)) == "general")
    return std::nullopt;
  auto pattern = parse_section(section);
  if (!pattern)
    return std::nullopt;
  // The negative section writes its own sign (or parentheses).
  pattern->sign_in_text = index == 1;
  // Spaces a format keeps for alignment mean nothing in text.
  return base::trim_unicode_space(render_number_pattern(value, *pattern));
}

std::optional<std::string> builtin_number_code(std::uint64_t id) {
  switch (id) {
  case 1:
    return "0";
  case 2:
    return "0.00";
  case 3:
    return "#,##0";
  case 4:
    return "#,##0.00";
  case 9:
    return "0%";
  case 10:
    return "0.00%";
  case 37:
    return "#,##0 ;(#,##0)";
  case 38:
    return "#,##0 ;[Red](#,##0)";
  case 39:
    return "#,##0.00;(#,##0.00)";
  case 40:
    return "#,##0.00;[Red](#,##0.00)";
  default:
    return std::nullopt;
  }
}

} // namespace varno::doclayer
