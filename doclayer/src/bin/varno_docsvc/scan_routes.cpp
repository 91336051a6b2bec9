// POST /scan: what a job on the input folder would find, before any job runs. The scan runs inside the request,
// takes no job slot and may run beside a job; only the scan-progress value is shared, so GET /scan_progress
// can be polled meanwhile.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/mail/message.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/scan_report.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/service/scan_progress.hpp"

namespace varno::docsvc {
namespace {

namespace fs = std::filesystem;
using base::path_text;

nlohmann::json scan_file_entry(const fs::path &file, std::string_view kind, const fs::path &input) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return {{"kind", kind},
          {"path", base::path_text(file)},
          {"rel", doclayer::display_path(file, input)},
          {"size", ec ? std::uintmax_t{0} : size}};
}

nlohmann::json stage(std::string_view name, std::size_t i, std::size_t n) {
  return {{"asama", name}, {"i", i}, {"n", n}};
}

Reply scan(Request &request) {
  const nlohmann::json body = read_json_body(request);
  const doclayer::JobOptions options = doclayer::parse_job_options(body);
  const fs::path input = base::json_string(body, "input");
  if (auto listable = doclayer::check_input(input); !listable) {
    return error_response(listable.error(), 400);
  }

  doclayer::set_scan_progress({{"asama", "liste"}});
  const auto selected = doclayer::list_input_files(input, options.file_types);
  const auto all = doclayer::list_input_files_all(input);

  const std::set<fs::path> selected_set(selected.begin(), selected.end());
  std::vector<fs::path> rest;
  std::vector<std::string> own_outputs;
  for (const auto &file : all) {
    if (selected_set.contains(file)) {
      continue;
    }
    if (doclayer::is_own_output_file(file)) {
      own_outputs.push_back(base::path_text(file.filename()));
    } else {
      rest.push_back(file);
    }
  }
  auto [archives, unsupported] = doclayer::partition_archives(rest);
  if (options.use_archives) {
    const std::set<fs::path> leaving = [&] {
      std::set<fs::path> both(archives.begin(), archives.end());
      both.insert(unsupported.begin(), unsupported.end());
      return both;
    }();
    std::erase_if(rest, [&](const fs::path &file) { return leaving.contains(file); });
  }

  doclayer::set_scan_progress(stage("boyut", 0, selected.size()));
  const auto dedup = options.use_dedup ? doclayer::find_duplicate_files(
                                             selected, options.dedup_byte_verify,
                                             [](const std::string &line) { doclayer::scan_log_hook(line); },
                                             doclayer::scan_progress_hook)
                                       : doclayer::trivial_dedup_result(selected);

  auto report = doclayer::write_scan_report(selected, dedup, rest);
  nlohmann::json reply = std::move(report.summary);
  std::string markdown = std::move(report.markdown);

  nlohmann::json files = nlohmann::json::array();
  for (const auto &file : dedup.keep) {
    files.push_back(scan_file_entry(file, to_string(doclayer::document_kind(file)), input));
  }
  if (options.use_archives) {
    for (const auto &archive : archives) {
      files.push_back(scan_file_entry(archive, "arsiv", input));
    }
  }
  reply["files"] = std::move(files);

  doclayer::set_scan_progress(stage("arsiv", 0, archives.size()));
  if (options.use_archives) {
    std::vector<doclayer::ArchiveListing> listings;
    listings.reserve(archives.size());
    for (const auto &archive : archives) {
      listings.push_back(doclayer::list_archive(archive, options.file_types));
    }
    auto [section, value] = doclayer::write_archive_scan_section(listings, unsupported);
    markdown += section;
    reply["archives"] = std::move(value);
  }

  std::vector<doclayer::MailScan> mail;
  for (const auto &file : selected) {
    if (doclayer::is_mail_file(file)) {
      mail.push_back(doclayer::scan_mail_file(file, options.file_types));
    }
  }
  if (!mail.empty()) {
    auto [section, value] = doclayer::write_mail_scan_section(mail);
    markdown += section;
    reply["mail"] = std::move(value);
  }

  if (!own_outputs.empty()) {
    markdown += fmt::format("\n## Varno çıktısı ({}) — yeniden işlenmedi\n\nBu dosyalar Varno'nun daha önce ürettiği "
                            "raporlar. Girdi klasöründe bulundukları için atlandılar; aksi hâlde rapor kendini "
                            "içerirdi.\n\n",
                            own_outputs.size());
    for (const auto &name : own_outputs) {
      markdown += fmt::format("- `{}`\n", name);
    }
    reply["own_output"] = std::move(own_outputs);
  }
  reply["report_md"] = std::move(markdown);
  reply["use_dedup"] = options.use_dedup;

  doclayer::set_scan_progress({{"asama", "bitti"}});
  return json_response(std::move(reply), 200);
}

} // namespace

void add_scan_routes(RouteTable &table) { table.add("POST", "/scan", scan); }

} // namespace varno::docsvc
