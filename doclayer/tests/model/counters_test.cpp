// The counters of a run are written under fixed names in the finish event, the result reply, the session file and
// the project record: each counter must land under its own name, every counter must be written (a run that counted
// nothing writes zeros), and the values must stay unsigned numbers.

#include "doclayer/src/model/counters.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

TEST(RunCounters, EachCounterIsWrittenUnderItsOwnName) {
  const std::vector<std::pair<RunCounter, std::string>> names = {
      {RunCounter::Pdf, "pdf"},
      {RunCounter::Udf, "udf"},
      {RunCounter::Img, "img"},
      {RunCounter::Office, "office"},
      {RunCounter::DigitalPages, "digital_pages"},
      {RunCounter::OcrPages, "ocr_pages"},
      {RunCounter::Hata, "hata"},
  };
  for (const auto &[counter, name] : names) {
    EXPECT_EQ(to_string(counter), name);
    RunCounters counters;
    ++counters[counter];
    const nlohmann::json written = run_counters_json(counters);
    ASSERT_EQ(written.size(), names.size()) << name;
    for (const auto &[other, other_name] : names)
      EXPECT_EQ(written.at(other_name).dump(), other == counter ? "1" : "0") << name << " / " << other_name;
  }
}

TEST(RunCounters, WrittenBytes) {
  EXPECT_EQ(run_counters_json(RunCounters{}).dump(),
            R"({"digital_pages":0,"hata":0,"img":0,"ocr_pages":0,"office":0,"pdf":0,"udf":0})");
  RunCounters counters;
  std::uint64_t value = 1;
  for (const RunCounter counter : {RunCounter::Pdf, RunCounter::Udf, RunCounter::Img, RunCounter::Office,
                                   RunCounter::DigitalPages, RunCounter::OcrPages, RunCounter::Hata})
    counters[counter] = value++;
  counters[RunCounter::Hata] = UINT64_MAX;
  EXPECT_EQ(run_counters_json(counters).dump(), R"({"digital_pages":5,"hata":18446744073709551615,"img":3,)"
                                                R"("ocr_pages":6,"office":4,"pdf":1,"udf":2})");
}

} // namespace
} // namespace varno::doclayer
