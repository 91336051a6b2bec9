#pragma once

// The project record `varno_proje.json` of an output folder: what the jobs write into it and how it is read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/service/options.hpp"

namespace varno::doclayer {

// The parsed record, or nothing when it cannot be read or is no valid JSON.
std::optional<nlohmann::json> read_project_record(const std::filesystem::path &output);

// The record file's bytes as they are, nothing without a readable file: what a job that may have to give the
// folder back as it was keeps before it writes.
std::optional<std::string> project_record_bytes(const std::filesystem::path &output);
// Puts those bytes back through the atomic write; with nothing, removes the record the job made.
[[nodiscard]] std::expected<void, std::error_code> restore_project_record(const std::filesystem::path &output,
                                                                          const std::optional<std::string> &bytes);

// UTC time as "YYYY-MM-DDTHH:MM:SSZ" (exposed for tests).
std::string utc_stamp(std::int64_t unix_seconds);

// Merges the fields into the record (schema and creation time set once, update time every time) and writes it
// pretty-printed through the atomic write. A record that is not an object is started afresh.
[[nodiscard]] std::expected<void, std::error_code> write_project_record(const std::filesystem::path &output,
                                                                        const nlohmann::json &fields);

// The project name the jobs write: the output folder's last name, "Proje" when it has none.
std::string project_name_for(const std::filesystem::path &output);

// The program version the jobs write into the record.
inline constexpr std::string_view app_version = "0.14.6";

// The fields each job writes through `write_project_record`, at the points of its run named here. `input` and
// `output` are the folders as the job was started with them.

// A quick run that wrote its outputs: name, folders, status "recognized", mode "fast", version and the run's
// statistics.
nlohmann::json quick_run_fields(const std::string &input, const std::string &output, const nlohmann::json &stats);
// An analysis that starts on its documents: name, folders, status "analyzing", version and, under "opts", the
// options it runs with (resolution, digital text, zone mode, duplicate filter, archives, file types or null).
nlohmann::json analysis_start_fields(const std::string &input, const std::string &output, const JobOptions &options);
// An analysis under way: status "analyzing" and the pages analysed so far.
nlohmann::json analysis_interim_fields(std::size_t pages);
// An analysis that ended: status "analyzed" and the documents and pages it holds.
nlohmann::json analysis_end_fields(std::size_t documents, std::size_t pages);
// A recognition that wrote its outputs: status "recognized" ("cancelled" when it was cancelled meanwhile), its
// statistics and the documents and pages it holds.
nlohmann::json recognition_end_fields(bool cancelled, const nlohmann::json &stats, std::size_t documents,
                                      std::size_t pages);
// A recognition cancelled before it wrote anything: status "cancelled" only.
nlohmann::json recognition_cancelled_fields();

} // namespace varno::doclayer
