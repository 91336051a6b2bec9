/*
 * Builds a preview of a folder by listing it twice, once with the chosen file types and once in
 * full, and sorting the difference into earlier reports, archives and other leftovers. The chosen
 * files go through the duplicate search, and those kept become the file list, followed by the
 * archives when these are to be opened. The Markdown report grows section by section in a fixed
 * order: main report, archives, messages, earlier reports. A second step turns the finished result
 * into the JSON reply.
 */
#include "doclayer/src/jobs/scan.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/mail/message.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/scan_report.hpp"
#include "doclayer/src/service/scan_progress.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

ScannedFile scanned_file(const fs::path &file, std::string kind, const fs::path &input) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return {std::move(kind), file, display_path(file, input), ec ? std::uintmax_t{0} : size};
}

// The section on the reports an earlier job left in the input folder.
std::string own_outputs_section(const std::vector<std::string> &names) {
  std::string markdown = fmt::format("\n## Varno çıktısı ({}) — yeniden işlenmedi\n\nBu dosyalar Varno'nun daha önce "
                                     "ürettiği raporlar. Girdi klasöründe bulundukları için atlandılar; aksi hâlde "
                                     "rapor kendini içerirdi.\n\n",
                                     names.size());
  for (const auto &name : names) {
    markdown += fmt::format("- `{}`\n", name);
  }
  return markdown;
}

} // namespace

std::expected<ScanResult, std::string> scan_input(const ScanRequest &request, const base::LogSink &log) {
  const fs::path &input = request.input;
  const JobOptions &options = request.options;
  if (auto listable = check_input(input); !listable) {
    return std::unexpected(listable.error());
  }

  set_scan_stage(ScanStage::listing);
  const auto selected = list_input_files(input, options.file_types, log);
  const auto all = list_input_files_all(input, log);

  ScanResult result;
  // A set makes the lookup for each file of the full listing cheap in large folders.
  const std::set<fs::path> selected_set(selected.begin(), selected.end());
  std::vector<fs::path> rest;
  for (const auto &file : all) {
    if (selected_set.contains(file)) {
      continue;
    }
    // Only files outside the selection are tested, so an earlier report that the chosen types
    // select is treated as a document.
    if (is_own_output_file(file)) {
      result.own_outputs.push_back(base::path_text(file.filename()));
    } else {
      rest.push_back(file);
    }
  }
  auto [archives, unsupported] = partition_archives(rest);
  // With ten leftovers, two of them archives and one unsupported, `rest` shrinks to seven when
  // archives are opened. Otherwise it stays at ten and the main report receives the archives among
  // the files not taken up.
  if (options.use_archives) {
    std::set<fs::path> leaving(archives.begin(), archives.end());
    leaving.insert(unsupported.begin(), unsupported.end());
    std::erase_if(rest, [&](const fs::path &file) { return leaving.contains(file); });
  }

  set_scan_stage(ScanStage::sizes, 0, selected.size());
  const auto dedup = options.use_dedup
                         ? find_duplicate_files(selected, options.dedup_byte_verify, log, scan_progress_hook)
                         : trivial_dedup_result(selected);

  // Must follow the removal above, since the report is built from what is still in `rest`.
  auto report = write_scan_report(selected, dedup, rest);
  result.summary = std::move(report.summary);
  result.markdown = std::move(report.markdown);

  // Duplicates are left out of the file list; the report still receives the whole selection
  // together with the duplicate result.
  for (const auto &file : dedup.keep) {
    result.files.push_back(scanned_file(file, std::string(to_string(document_kind(file))), input));
  }
  if (options.use_archives) {
    for (const auto &archive : archives) {
      result.files.push_back(scanned_file(archive, "arsiv", input));
    }
  }

  // The stage is announced with the archive count even when archives are not opened and the block
  // below is skipped.
  set_scan_stage(ScanStage::archives, 0, archives.size());
  if (options.use_archives) {
    std::vector<ArchiveListing> listings;
    listings.reserve(archives.size());
    for (const auto &archive : archives) {
      listings.push_back(list_archive(archive, options.file_types));
    }
    auto [section, value] = write_archive_scan_section(listings, unsupported);
    result.markdown += section;
    result.archives = std::move(value);
  }

  std::vector<MailScan> mail;
  // Goes over the whole selection, not just the files kept, so a message that has a duplicate is
  // scanned once for each copy.
  for (const auto &file : selected) {
    if (is_mail_file(file)) {
      mail.push_back(scan_mail_file(file, options.file_types));
    }
  }
  if (!mail.empty()) {
    auto [section, value] = write_mail_scan_section(mail);
    result.markdown += section;
    result.mail = std::move(value);
  }

  if (!result.own_outputs.empty()) {
    result.markdown += own_outputs_section(result.own_outputs);
  }
  result.use_dedup = options.use_dedup;

  set_scan_stage(ScanStage::done);
  return result;
}

// The summary object itself becomes the reply, so a later key of the same name replaces one from
// the summary. `archives`, `mail` and `own_output` are absent, not null or empty, when the scan
// had nothing for them.
nlohmann::json scan_reply(ScanResult result) {
  nlohmann::json reply = std::move(result.summary);
  nlohmann::json files = nlohmann::json::array();
  for (const auto &file : result.files) {
    files.push_back(
        {{"kind", file.kind}, {"path", base::path_text(file.path)}, {"rel", file.rel}, {"size", file.size}});
  }
  reply["files"] = std::move(files);
  if (result.archives) {
    reply["archives"] = std::move(*result.archives);
  }
  if (result.mail) {
    reply["mail"] = std::move(*result.mail);
  }
  if (!result.own_outputs.empty()) {
    reply["own_output"] = std::move(result.own_outputs);
  }
  reply["report_md"] = std::move(result.markdown);
  reply["use_dedup"] = result.use_dedup;
  return reply;
}

} // namespace varno::doclayer
