#include "doclayer/src/service/job_state.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/engine/process.hpp"
#include "doclayer/src/service/job_log.hpp"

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

[[nodiscard]] std::expected<JobStart, std::string> start_job(JobBody body, const ThreadStarter &starter) {
  {
    auto job = lock_job_state();
    if (job->state == JobStatus::Running) {
      return JobStart::Busy;
    }
    job->state = JobStatus::Running;
    job->cancel = false;
    job->paused = false;
    job->pause_ack = false;
    job->error.reset();
    job->documents_left.reset();
    job->folder_given_back = false;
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
    job->state = JobStatus::Error;
    job->progress_done = true;
    return std::unexpected(message);
  }
  return JobStart::Started;
}

JobStartReply reply_job_start(JobStart started) {
  if (started == JobStart::Busy) {
    return JobStartReply{409, nlohmann::json{{"error", busy_message}}};
  }
  return JobStartReply{200, nlohmann::json{{"started", true}}};
}

void begin_job(const std::string &output, JobKind kind) {
  auto job = lock_job_state();
  job->kind = to_string(kind);
  job->pages.clear();
  job->result_pages.clear();
  job->opts = nlohmann::json::object();
  job->output = output;
  job->stats = nlohmann::json::object();
  job->analysis_problems.clear();
  job->session_status = "analyzed";
}

void fail_job(const std::string &message) {
  auto job = lock_job_state();
  job->error = message;
  job->state = JobStatus::Error;
}

std::optional<JobStatus> claim_job_slot() {
  auto job = lock_job_state();
  if (job->state == JobStatus::Running) {
    return std::nullopt;
  }
  const JobStatus previous = job->state;
  job->state = JobStatus::Running;
  return previous;
}

void release_job_slot(JobStatus previous) {
  auto job = lock_job_state();
  if (job->state == JobStatus::Running) {
    job->state = previous;
  }
}

std::optional<JobSlot> JobSlot::claim() {
  auto previous = claim_job_slot();
  if (!previous) {
    return std::nullopt;
  }
  return JobSlot(*previous);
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
