#pragma once

// The user's choices from the configuration screen, as the scan, analysis and quick-processing requests send
// them: fixed defaults, a clamped resolution and a normalised zone mode.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varno::doclayer {

struct JobOptions {
  std::optional<std::vector<std::string>> file_types;
  std::optional<std::string> input;
  float dpi = 150.0f;
  bool use_digital = true;
  bool use_dedup = true;
  bool dedup_byte_verify = true;
  bool use_archives = true;
  std::string zone_mode = "full";
};

inline constexpr double min_dpi = 50.0;
inline constexpr double max_dpi = 600.0;

// Never fails: values of the wrong type fall back to their defaults silently; an out-of-range resolution and
// an unknown zone mode are corrected with a warning line on standard error.
JobOptions parse_job_options(const nlohmann::json &body);

// Shortest plain decimal form of a number: 30, 72.5, 1200 (no exponent, no ".0").
std::string plain_decimal(double value);

} // namespace varno::doclayer
