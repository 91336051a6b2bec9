/*
 * Writes a run's counters as one JSON object, keyed by the shared name table, zeros included.
 */
#include "doclayer/src/model/counters.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// Keeps every listed value below the table's size, which also sizes the array `RunCounters`
// indexes.
static_assert([] {
  for (std::size_t i = 0; i < run_counter_names.size(); ++i)
    if (static_cast<std::size_t>(run_counter_names[i].first) != i)
      return false;
  return true;
}());

nlohmann::json run_counters_json(const RunCounters &counters) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto &[counter, name] : run_counter_names)
    out[std::string(name)] = counters[counter];
  return out;
}

} // namespace varno::doclayer
