#include "doclayer/src/service/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/text.hpp"

namespace varno::doclayer {
namespace {

void warn(const std::string &line) {
  std::string out = line + '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

bool bool_or_true(const nlohmann::json &body, const char *key) {
  auto it = body.find(key);
  if (it != body.end() && it->is_boolean()) {
    return it->get<bool>();
  }
  return true;
}

} // namespace

std::string plain_decimal(double value) {
  // The shortest digits that read back as the same number, then written out without an exponent.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (result.ec != std::errc()) {
    return fmt::format("{}", value);
  }
  std::string_view text(buffer, result.ptr);
  std::string out;
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  if (e == std::string_view::npos) {
    return out + std::string(text); // inf or nan
  }
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  auto exponent_text = text.substr(e + 1);
  if (exponent_text.starts_with('+')) {
    exponent_text.remove_prefix(1);
  }
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  long point = 1L + exponent; // digits before the decimal point
  auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

JobOptions parse_job_options(const nlohmann::json &body) {
  JobOptions options;
  if (!body.is_object()) {
    return options;
  }
  if (auto it = body.find("file_types"); it != body.end() && it->is_array()) {
    std::vector<std::string> types;
    for (const auto &element : *it) {
      if (element.is_string()) {
        types.push_back(element.get<std::string>());
      }
    }
    options.file_types = std::move(types);
  }
  if (auto it = body.find("input"); it != body.end() && it->is_string()) {
    options.input = it->get<std::string>();
  }
  options.use_digital = bool_or_true(body, "use_digital");
  options.use_dedup = bool_or_true(body, "use_dedup");
  options.dedup_byte_verify = bool_or_true(body, "dedup_byte_verify");
  options.use_archives = bool_or_true(body, "use_archives");

  double given = 150.0;
  if (auto it = body.find("dpi"); it != body.end() && it->is_number()) {
    given = it->get<double>();
  }
  double used = std::clamp(given, min_dpi, max_dpi);
  if (std::fabs(used - given) > 0.01) {
    warn(fmt::format("[UYARI] dpi={} makul aralık dışı → {} kullanıldı (50-600)", plain_decimal(given),
                     plain_decimal(used)));
  }
  options.dpi = static_cast<float>(used);

  if (auto it = body.find("zone_mode"); it != body.end() && it->is_string()) {
    const auto &mode = it->get_ref<const std::string &>();
    if (mode == "full" || mode == "strict") {
      options.zone_mode = mode;
    } else {
      warn(fmt::format("[UYARI] bilinmeyen zone_mode={} → 'full' kullanıldı", base::debug_quoted(mode)));
    }
  }
  return options;
}

} // namespace varno::doclayer
