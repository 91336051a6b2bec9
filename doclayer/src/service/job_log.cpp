/*
 * Turns a job's messages into timed lines and keeps the list of problems to report. Each message
 * goes to stderr and, as a "log" event, to the job state; one that tells of a failure also enters
 * a process-wide list with its own mutex. At the end that list is merged with the render errors of
 * the page records.
 */
#include "doclayer/src/service/job_log.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/text.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::doclayer {
namespace {

struct ProblemList {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Built on the first call and shared by all jobs of the process, so problems stay until they are
// cleared.
ProblemList &problem_list() {
  static ProblemList list;
  return list;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

// One decimal is kept: 12340 ms gives "[+12.3s] " before the message.
std::string format_log_line(JobClock::duration elapsed, std::string_view message) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return fmt::format("[+{:.1f}s] {}", seconds, message);
}

void log_line(JobClock::time_point job_start, std::string_view message) {
  auto line = format_log_line(JobClock::now() - job_start, message);
  // One write per line keeps lines of concurrent page workers from interleaving.
  std::string out = line + '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  // The message is tested and stored without its time prefix, so the same problem told at two
  // times is held once.
  if (is_notable_line(message)) {
    add_problem(base::trim_unicode_space(message));
  }
  nlohmann::json event = nlohmann::json::object();
  event["kind"] = "log";
  event["line"] = std::move(line);
  push_event(std::move(event));
}

// Error marks suffice alone; the milder marks also need a failure word, so a plain warning stays
// out of the problems.
bool is_notable_line(std::string_view message) {
  if (contains(message, "[HATA]") || contains(message, "⛔")) {
    return true;
  }
  if (!contains(message, "[UYARI]") && !contains(message, "[EK]") && !contains(message, "[ARŞİV]")) {
    return false;
  }
  // Stems cut before the last vowel, matched in lower case: "açılamad" finds "açılamadı".
  static constexpr std::string_view failure_words[] = {
      "okunamad",  "açılamad",    "atlandı",        "işlenmedi", "işlenemedi",
      "yazılamad", "çıkarılamad", "desteklenmiyor", "başarısız",
  };
  auto lower = base::lower_unicode(message);
  for (auto word : failure_words) {
    if (contains(lower, word)) {
      return true;
    }
  }
  return false;
}

void add_problem(std::string line) {
  auto &list = problem_list();
  std::lock_guard lock(list.mutex);
  // Once the list is full the earliest problems stay and new ones are dropped.
  if (list.lines.size() >= max_problems) {
    return;
  }
  for (const auto &held : list.lines) {
    if (held == line) {
      return;
    }
  }
  list.lines.push_back(std::move(line));
}

void clear_problems() {
  auto &list = problem_list();
  std::lock_guard lock(list.mutex);
  list.lines.clear();
}

std::vector<std::string> problems_snapshot() {
  auto &list = problem_list();
  std::lock_guard lock(list.mutex);
  return list.lines;
}

std::optional<std::string> page_problem_text(const PageRecord &record) {
  const std::string &error = text_or_empty(record.render_error);
  if (error.empty()) {
    return std::nullopt;
  }
  std::string document = "?";
  if (!text_or_empty(record.doc_rel).empty()) {
    document = *record.doc_rel;
  } else if (record.doc) {
    document = *record.doc;
  }
  return fmt::format("{} — sayfa {}: {}", document, record.page.value_or(0), error);
}

// Page errors are added after the logged problems, skipping texts already there; the limit of the
// shared list does not apply to this copy.
std::vector<std::string> collect_problems(const std::vector<PageRecord> &records) {
  auto result = problems_snapshot();
  for (const auto &record : records) {
    auto text = page_problem_text(record);
    if (!text) {
      continue;
    }
    bool seen = false;
    for (const auto &held : result) {
      if (held == *text) {
        seen = true;
        break;
      }
    }
    if (!seen) {
      result.push_back(std::move(*text));
    }
  }
  return result;
}

} // namespace varno::doclayer
