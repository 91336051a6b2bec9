#include "doclayer/src/service/project_record.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;

namespace {

constexpr const char *record_name = "varno_proje.json";

} // namespace

std::optional<nlohmann::json> read_project_record(const fs::path &output) {
  std::ifstream in(output / record_name, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> project_record_bytes(const fs::path &output) {
  std::ifstream in(output / record_name, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::expected<void, std::error_code> restore_project_record(const fs::path &output,
                                                            const std::optional<std::string> &bytes) {
  if (bytes) {
    return base::write_atomic(output / record_name, std::string_view(*bytes));
  }
  std::error_code ec;
  fs::remove(output / record_name, ec);
  if (ec) {
    return std::unexpected(ec);
  }
  return {};
}

std::string utc_stamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds instant{seconds(unix_seconds < 0 ? 0 : unix_seconds)};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

[[nodiscard]] std::expected<void, std::error_code> write_project_record(const fs::path &output,
                                                                        const nlohmann::json &fields) {
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) {
    return std::unexpected(ec);
  }
  auto record = read_project_record(output).value_or(nlohmann::json::object());
  if (!record.is_object()) {
    record = nlohmann::json::object();
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto stamp = utc_stamp(now);
  if (!record.contains("schema")) {
    record["schema"] = 1u;
  }
  if (!record.contains("created")) {
    record["created"] = stamp;
  }
  record["updated"] = stamp;
  if (fields.is_object()) {
    for (const auto &[key, value] : fields.items()) {
      record[key] = value;
    }
  }
  auto text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto written = base::write_atomic(output / record_name, std::string_view(text)); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

std::string project_name_for(const fs::path &output) {
  auto name = output.filename();
  if (name.empty()) {
    // "out/" names its folder in the component before the trailing separator.
    name = output.parent_path().filename();
  }
  return name.empty() ? std::string("Proje") : base::path_text(name);
}

namespace {

nlohmann::json counts(std::size_t documents, std::size_t pages) { return {{"docs", documents}, {"pages", pages}}; }

} // namespace

nlohmann::json quick_run_fields(const std::string &input, const std::string &output, const nlohmann::json &stats) {
  return {{"name", project_name_for(output)},
          {"input", input},
          {"output", output},
          {"status", "recognized"},
          {"mode", "fast"},
          {"app_version", app_version},
          {"stats", stats}};
}

nlohmann::json analysis_start_fields(const std::string &input, const std::string &output, const JobOptions &options) {
  return {
      {"name", project_name_for(output)},
      {"input", input},
      {"output", output},
      {"status", "analyzing"},
      {"app_version", app_version},
      {"opts",
       {{"dpi", options.dpi},
        {"use_digital", options.use_digital},
        {"zone_mode", options.zone_mode},
        {"use_dedup", options.use_dedup},
        {"use_archives", options.use_archives},
        {"file_types", options.file_types ? nlohmann::json(*options.file_types) : nlohmann::json(nullptr)}}},
  };
}

nlohmann::json analysis_interim_fields(std::size_t pages) {
  return {{"counts", {{"pages", pages}}}, {"status", "analyzing"}};
}

nlohmann::json analysis_end_fields(std::size_t documents, std::size_t pages) {
  return {{"status", "analyzed"}, {"counts", counts(documents, pages)}};
}

nlohmann::json recognition_end_fields(bool cancelled, const nlohmann::json &stats, std::size_t documents,
                                      std::size_t pages) {
  return {{"status", cancelled ? "cancelled" : "recognized"}, {"stats", stats}, {"counts", counts(documents, pages)}};
}

nlohmann::json recognition_cancelled_fields() { return {{"status", "cancelled"}}; }

} // namespace varno::doclayer
