#include "doclayer/src/service/job_state.hpp"

#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "doclayer/src/engine/process.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace {

std::mutex &job_state_mutex() {
  static std::mutex mutex;
  return mutex;
}

JobState &job_state_value() {
  static JobState state;
  return state;
}

struct ProblemList {
  std::mutex mutex;
  std::vector<std::string> lines;
};

ProblemList &problem_list() {
  static ProblemList list;
  return list;
}

struct ScanProgress {
  std::mutex mutex;
  nlohmann::json value = nlohmann::json{{"asama", "bos"}};
};

ScanProgress &scan_progress_value() {
  static ScanProgress progress;
  return progress;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

JobStateGuard lock_job_state() {
  return JobStateGuard(std::unique_lock<std::mutex>(job_state_mutex()), job_state_value());
}

[[nodiscard]] std::expected<void, std::string> start_detached_thread(JobBody body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error &e) {
    return std::unexpected(std::string(e.what()));
  }
}

[[nodiscard]] std::expected<nlohmann::json, std::string> start_job(JobBody body, const ThreadStarter &starter) {
  {
    auto job = lock_job_state();
    if (job->state == "running") {
      return nlohmann::json{{"_busy", true}, {"error", busy_message}};
    }
    job->state = "running";
    job->cancel = false;
    job->paused = false;
    job->pause_ack = false;
    job->error.reset();
  }
  clear_problems();
  {
    auto job = lock_job_state();
    job->events.clear();
    job->progress_seq = 0;
    job->progress_done = false;
  }
  auto started = starter(std::move(body));
  if (!started) {
    // Without its thread nobody would ever end the job: end it here so the slot frees and streams close.
    auto message = fmt::format("iş başlatılamadı: {}", started.error());
    auto job = lock_job_state();
    job->error = message;
    job->state = "error";
    job->progress_done = true;
    return std::unexpected(message);
  }
  return nlohmann::json{{"started", true}};
}

JobStartReply reply_job_start(nlohmann::json started) {
  JobStartReply reply;
  if (!started.is_object()) {
    reply.body = nlohmann::json::object();
    return reply;
  }
  auto busy = started.find("_busy");
  if (busy != started.end()) {
    if (busy->is_boolean() && busy->get<bool>()) {
      reply.status = 409;
    }
    started.erase(busy);
  }
  reply.body = std::move(started);
  return reply;
}

void begin_job(const std::string &output, const std::string &kind) {
  auto job = lock_job_state();
  job->kind = kind;
  job->pages.clear();
  job->result_pages.clear();
  job->opts = nlohmann::json::object();
  job->output = output;
  job->stats = nlohmann::json::object();
  job->session_status = "analyzed";
}

void fail_job(const std::string &message) {
  auto job = lock_job_state();
  job->error = message;
  job->state = "error";
}

std::optional<std::string> claim_job_slot() {
  auto job = lock_job_state();
  if (job->state == "running") {
    return std::nullopt;
  }
  auto previous = std::move(job->state);
  job->state = "running";
  return previous;
}

void release_job_slot(const std::string &previous) {
  auto job = lock_job_state();
  if (job->state == "running") {
    job->state = previous;
  }
}

std::optional<JobSlot> JobSlot::claim() {
  auto previous = claim_job_slot();
  if (!previous) {
    return std::nullopt;
  }
  return JobSlot(std::move(*previous));
}

JobSlot::JobSlot(JobSlot &&other) noexcept : previous_(std::move(other.previous_)) { other.previous_.reset(); }

JobSlot::~JobSlot() {
  if (previous_) {
    release_job_slot(*previous_);
  }
}

std::string job_output() { return lock_job_state()->output; }

void push_event(nlohmann::json payload) {
  auto job = lock_job_state();
  job->events.push_back(ProgressEvent{job->progress_seq, std::move(payload)});
  ++job->progress_seq;
  while (job->events.size() > max_progress_events) {
    job->events.pop_front();
  }
}

void emit_progress(const nlohmann::json &object) {
  nlohmann::json payload = object.is_object() ? object : nlohmann::json::object();
  payload["kind"] = "progress";
  push_event(std::move(payload));
}

void set_scan_progress(nlohmann::json value) {
  auto &progress = scan_progress_value();
  std::lock_guard lock(progress.mutex);
  progress.value = std::move(value);
}

nlohmann::json scan_progress_snapshot() {
  auto &progress = scan_progress_value();
  std::lock_guard lock(progress.mutex);
  return progress.value;
}

void scan_progress_hook(std::string_view stage, std::uint64_t i, std::uint64_t n) {
  set_scan_progress(nlohmann::json{{"asama", stage}, {"i", i}, {"n", n}});
}

void scan_log_hook(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string format_log_line(JobClock::duration elapsed, std::string_view message) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return fmt::format("[+{:.1f}s] {}", seconds, message);
}

void log_line(JobClock::time_point job_start, std::string_view message) {
  auto line = format_log_line(JobClock::now() - job_start, message);
  // One write per line keeps lines of concurrent page workers from interleaving.
  std::string out = line + '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (is_notable_line(message)) {
    add_problem(trim_unicode_space(message));
  }
  nlohmann::json event = nlohmann::json::object();
  event["kind"] = "log";
  event["line"] = std::move(line);
  push_event(std::move(event));
}

bool is_notable_line(std::string_view message) {
  if (contains(message, "[HATA]") || contains(message, "⛔")) {
    return true;
  }
  if (!contains(message, "[UYARI]") && !contains(message, "[EK]") && !contains(message, "[ARŞİV]")) {
    return false;
  }
  static constexpr std::string_view failure_words[] = {
      "okunamad",  "açılamad",    "atlandı",        "işlenmedi", "işlenemedi",
      "yazılamad", "çıkarılamad", "desteklenmiyor", "başarısız",
  };
  auto lower = lower_unicode(message);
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
  if (!record.is_object()) {
    return std::nullopt;
  }
  auto error = record.find(page_key::render_error);
  if (error == record.end() || !error->is_string() || error->get_ref<const std::string &>().empty()) {
    return std::nullopt;
  }
  std::string document = "?";
  auto doc_rel = record.find(page_key::doc_rel);
  auto doc = record.find(page_key::doc);
  if (doc_rel != record.end() && doc_rel->is_string() && !doc_rel->get_ref<const std::string &>().empty()) {
    document = doc_rel->get<std::string>();
  } else if (doc != record.end() && doc->is_string()) {
    document = doc->get<std::string>();
  }
  std::int64_t page = 0;
  auto number = record.find(page_key::page);
  if (number != record.end()) {
    page = json_int64(*number).value_or(0);
  }
  return fmt::format("{} — sayfa {}: {}", document, page, error->get_ref<const std::string &>());
}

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

bool wait_while_paused(std::chrono::milliseconds step) {
  bool cancelled = false;
  for (;;) {
    bool paused = false;
    {
      auto job = lock_job_state();
      cancelled = job->cancel;
      paused = job->paused;
      if (!paused || cancelled) {
        break;
      }
      job->pause_ack = true;
    }
    std::this_thread::sleep_for(step);
  }
  auto job = lock_job_state();
  if (job->pause_ack) {
    job->pause_ack = false;
  }
  return cancelled;
}

std::size_t kill_own_engine_processes() {
  auto killed = kill_engine_processes();
  if (killed > 0) {
    auto line = fmt::format("[İPTAL] {} motor süreci sonlandırıldı (yalnız bu servisin doğurdukları)\n", killed);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return killed;
}

} // namespace varno::doclayer
