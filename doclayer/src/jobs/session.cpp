/*
 * Keeps a project's pages in a session file below its output folder and brings them back into the
 * job state later. Saving copies the state under the lock and writes the copy after releasing it,
 * through a shared atomic write. Loading reads and checks the text, parses it tolerantly, rebuilds
 * the document keys, empties image paths that lead outside the pages folder, and only then takes
 * the lock to replace the state in one go. The session status is kept in the job state as well, so
 * the file can be written again without the caller knowing it.
 */
#include "doclayer/src/jobs/session.hpp"

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/jobs/page_lists.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/json_text.hpp"
#include "doclayer/src/service/project_record.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

// Serialises and writes atomically; the error text, or nothing on success. A session that cannot be serialised is
// reported with `serialise_failure` and leaves the file as it was.
std::optional<std::string> write_session_file(const fs::path &path, const nlohmann::json &session,
                                              std::string_view serialise_failure, const base::LogSink &log) {
  // The error is dropped because a folder that could not be made shows up as a failed write below.
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  const auto bytes = try_dump_json(session);
  if (!bytes) {
    // The caller supplies the format string, which needs one placeholder for the error. Returning
    // nothing afterwards keeps the caller from logging a second line for the same failure.
    log(fmt::format(fmt::runtime(serialise_failure), bytes.error()));
    return std::nullopt;
  }
  if (auto written = base::write_atomic(path, std::string_view(*bytes)); !written) {
    return base::system_error_text(written.error().value());
  }
  return std::nullopt;
}

// The canonical form of a stored path: the file's own, or its folder's with the last name appended when the
// file itself does not resolve (not written yet, or a dangling link).
std::optional<fs::path> canonical_image_path(const fs::path &path) {
  // For `pages/new.png` that does not exist yet, `pages` is resolved and `new.png` appended. A
  // bare name without a folder gives nothing if it does not resolve.
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (!ec) {
    return resolved;
  }
  if (!path.has_parent_path()) {
    return std::nullopt;
  }
  auto folder = fs::canonical(path.parent_path(), ec);
  if (ec) {
    return std::nullopt;
  }
  return folder / path.filename();
}

// Compares whole path components, so `/p/.varno_pages2/a.png` is not inside `/p/.varno_pages`,
// though a plain text prefix test would accept it. Links and ".." are not resolved here, so the
// paths should arrive in canonical form. A path equal to the base counts as inside.
bool lies_inside(const fs::path &path, const fs::path &base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) {
      break; // a trailing separator of the base
    }
    if (p == path.end() || *p != *b) {
      return false;
    }
  }
  return true;
}

// Nothing means unreadable or not a regular file; an empty file gives an empty string.
std::optional<std::string> read_whole_file(const fs::path &path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(text).str();
}

} // namespace

fs::path session_file_path(const std::string &output) { return fs::path(output) / ".varno_pages" / "_session.json"; }

// Writes the records it is given and leaves the job state alone, so it can be used while an
// analysis is still collecting pages. The options are stored empty, and there are no statistics or
// problems yet.
void save_interim_session(const std::string &output, const std::vector<PageRecord> &records, const base::LogSink &log) {
  if (output.empty()) {
    return;
  }
  const auto path = session_file_path(output);
  nlohmann::json session = {{"drafts", page_records_json(records)},
                            {"opts", nlohmann::json::object()},
                            {"output", output},
                            {"status", "analyzing"}};
  if (auto error = write_session_file(path, session, "[UYARI] ara oturum serileştirilemedi: {}", log)) {
    log(fmt::format("[UYARI] ara oturum yazılamadı ({}): {}", base::to_valid_utf8(path.native()), *error));
  }
  (void)write_project_record(output, analysis_interim_fields(records.size()));
}

void save_session(const std::string &status, const base::LogSink &log) {
  std::vector<PageRecord> pages;
  std::string output;
  nlohmann::json opts;
  nlohmann::json stats;
  std::vector<std::string> problems;
  {
    auto job = lock_job_state();
    // Stored before the check for an empty page list, so the status is remembered even when no
    // file is written.
    job->session_status = status;
    pages = job->pages;
    output = job->output;
    opts = job->opts;
    stats = job->stats;
    problems = job->analysis_problems;
  }
  // Without pages the existing session file stays as it is, not overwritten by an empty one.
  if (pages.empty() || output.empty()) {
    return;
  }
  const auto path = session_file_path(output);
  nlohmann::json session = {{"drafts", page_records_json(pages)},
                            {"opts", std::move(opts)},
                            {"output", output},
                            {"stats", std::move(stats)},
                            {"status", status}};
  // The analysis's problems travel with its pages, so a recognition after a restart still reports them.
  if (!problems.empty()) {
    session["problems"] = std::move(problems);
  }
  if (auto error = write_session_file(path, session,
                                      "[HATA] oturum serileştirilemedi: {} — kurtarma dosyası GÜNCELLENMEDİ", log)) {
    log(fmt::format("[HATA] oturum kaydedilemedi ({}): {} — çökme sonrası kurtarma ÇALIŞMAYACAK",
                    base::to_valid_utf8(path.native()), *error));
  }
}

void resave_session(const base::LogSink &log) {
  std::string status;
  {
    // The inner scope gives the lock back before `save_session` takes it itself.
    auto job = lock_job_state();
    status = job->session_status;
  }
  save_session(status, log);
}

// The page and its text stay; only the image path is emptied. With output `/p`, the stored path
// `/p/.varno_pages/../x.png` resolves to `/p/x.png` and is dropped.
void confine_session_paths(std::vector<PageRecord> &records, const std::string &output, const base::LogSink &log) {
  const fs::path joined = fs::path(output) / ".varno_pages";
  std::error_code ec;
  // Links in the folder are resolved just as in the image paths, otherwise a project reached
  // through a link would lose all its images. If the folder does not resolve, the joined path is
  // used as it stands.
  fs::path base = fs::canonical(joined, ec);
  if (ec) {
    base = joined;
  }
  for (auto &record : records) {
    const std::pair<std::string_view, std::optional<std::string> *> image_paths[] = {
        {page_key::raw_path, &record.raw_path},
        {page_key::work_path, &record.work_path},
        {page_key::prev_path, &record.prev_path},
    };
    for (const auto &[key, path] : image_paths) {
      if (text_or_empty(*path).empty()) {
        continue;
      }
      // A relative path is resolved against the process's working directory, not the project
      // folder.
      const auto resolved = canonical_image_path(**path);
      if (resolved && lies_inside(*resolved, base)) {
        continue;
      }
      log(fmt::format("[UYARI] oturumdaki {} proje klasörü dışını gösteriyor → yok sayıldı: {}", key,
                      base::to_valid_utf8(**path)));
      **path = "";
    }
  }
}

LoadedSession load_session(const std::string &output, const base::LogSink &log) {
  const auto text = read_whole_file(session_file_path(output));
  // Bad encoding and too deep nesting are turned away before the parser sees the text; like a
  // parse error, they give a default result and leave the job state untouched.
  if (!text || !base::is_valid_utf8(*text) || too_deep_at(*text)) {
    return {};
  }
  nlohmann::json session;
  try {
    session = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception &) {
    return {};
  }
  std::vector<PageRecord> records;
  if (session.is_object()) {
    if (const auto drafts = session.find("drafts"); drafts != session.end()) {
      records = parse_page_records(*drafts);
    }
  }
  // Keys are worked out anew from the order of the pages, whatever the file held. Paths are
  // confined before previews are counted, so a path just emptied is not reported a second time as
  // a missing image.
  assign_page_keys(records);
  confine_session_paths(records, output, log);
  if (const auto missing = count_missing_previews(records); missing > 0) {
    log(fmt::format("[UYARI] {} sayfanın önizleme görüntüsü bulunamadı (.varno_pages taşınmış olabilir) → "
                    "sayfa görüntüsüz açılıyor, metin korundu",
                    missing));
  }
  LoadedSession loaded;
  loaded.needs_review = count_needs_review(records);
  // The pointer refers into `session` and is valid only while that lives. Text that parses to
  // something other than an object, such as `[]`, has no members and loads as a session without
  // pages.
  const auto member = [&](const char *key) -> const nlohmann::json * {
    if (!session.is_object()) {
      return nullptr;
    }
    const auto it = session.find(key);
    return it == session.end() ? nullptr : &*it;
  };
  const auto *status = member("status");
  // A missing or non-string status falls back to "analyzed", while "analyzing" from an interim
  // save is kept.
  loaded.status = status != nullptr && status->is_string() ? status->get<std::string>() : "analyzed";
  const auto *stats = member("stats");
  const auto *opts = member("opts");
  std::vector<std::string> problems;
  if (const auto *held = member("problems"); held != nullptr && held->is_array()) {
    for (const auto &line : *held) {
      if (line.is_string()) {
        problems.push_back(line.get<std::string>());
      }
    }
  }
  {
    auto job = lock_job_state();
    // Checked under the same lock as the stores below, so no job can start in between. A busy
    // answer changes nothing in the job state.
    if (job->state == JobStatus::Running) {
      return {SessionLoad::busy, {}, 0, {}};
    }
    // Only a recognized session has results; for any other status the list is cleared, so results
    // of the project open before do not remain.
    job->result_pages = loaded.status == "recognized" ? records : std::vector<PageRecord>{};
    job->stats = stats != nullptr ? *stats : nlohmann::json::object();
    job->pages = records;
    job->output = output;
    job->opts = opts != nullptr ? *opts : nlohmann::json::object();
    job->analysis_problems = std::move(problems);
    // The job counts as done whatever the file said; the saved status goes to `session_status`,
    // from which `resave_session` writes it back.
    job->state = doclayer::JobStatus::Done;
    job->session_status = loaded.status;
  }
  loaded.outcome = SessionLoad::loaded;
  // Moved only now, after the job state took its copies and the review count was made.
  loaded.pages = std::move(records);
  return loaded;
}

} // namespace varno::doclayer
