#pragma once

// The counters of a quick-processing run and of a recognition run: documents by kind, pages by treatment and
// failures. Code counts with the enum; the one table below holds the names the counters are written under (the
// "stats" of the finish event, of the result reply, of the session file and of the project record).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/kinds.hpp"

namespace varno::doclayer {

enum class RunCounter { Pdf, Udf, Img, Office, DigitalPages, OcrPages, Hata };

// In the enum's order, so that a counter's position in the table is its value.
inline constexpr EnumNames<RunCounter, 7> run_counter_names = {{
    {RunCounter::Pdf, "pdf"},
    {RunCounter::Udf, "udf"},
    {RunCounter::Img, "img"},
    {RunCounter::Office, "office"},
    {RunCounter::DigitalPages, "digital_pages"},
    {RunCounter::OcrPages, "ocr_pages"},
    {RunCounter::Hata, "hata"},
}};

constexpr std::string_view to_string(RunCounter counter) { return enum_name(run_counter_names, counter); }

// Every counter of a run, each from 0.
class RunCounters {
public:
  std::uint64_t operator[](RunCounter counter) const { return values_[index(counter)]; }
  std::uint64_t &operator[](RunCounter counter) { return values_[index(counter)]; }
  bool operator==(const RunCounters &) const = default;
  RunCounters &operator+=(const RunCounters &other) {
    for (std::size_t i = 0; i < values_.size(); ++i)
      values_[i] += other.values_[i];
    return *this;
  }

private:
  static constexpr std::size_t index(RunCounter counter) { return static_cast<std::size_t>(counter); }
  std::array<std::uint64_t, run_counter_names.size()> values_{};
};

// Every counter under its name, as an unsigned number.
nlohmann::json run_counters_json(const RunCounters &counters);

} // namespace varno::doclayer
