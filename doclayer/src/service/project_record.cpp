#include "doclayer/src/service/project_record.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/textutil.hpp"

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

} // namespace varno::doclayer
