#pragma once

// The service's job state: the single job slot with its flags and progress event buffer, the start protocol,
// the pause point and the cancel of engine processes. The state sits behind one lock; no function here holds
// another lock with it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// Where the job slot stands: no job yet, a job (or a page edit) running, or the last job ended done, failed or
// cancelled. GET /health and the "done" event report it by its text.
enum class JobStatus { Idle, Running, Done, Error, Cancelled };

inline constexpr EnumNames<JobStatus, 5> job_status_names = {{
    {JobStatus::Idle, "idle"},
    {JobStatus::Running, "running"},
    {JobStatus::Done, "done"},
    {JobStatus::Error, "error"},
    {JobStatus::Cancelled, "cancelled"},
}};

constexpr std::string_view to_string(JobStatus status) { return enum_name(job_status_names, status); }
constexpr std::optional<JobStatus> parse_job_status(std::string_view text) {
  return enum_value(job_status_names, text);
}

// One numbered event of the progress stream. The number is never written into the payload: a client that
// resumes counts the frames it has seen.
struct ProgressEvent {
  std::uint64_t seq = 0;
  nlohmann::json payload;
};

// At most this many events are kept; older ones are dropped from the front.
inline constexpr std::size_t max_progress_events = 4000;

struct JobState {
  JobStatus state = JobStatus::Idle;
  std::vector<PageRecord> pages;
  std::vector<PageRecord> result_pages;
  std::string output;
  std::string session_status = "analyzed";
  std::string kind;
  std::deque<ProgressEvent> events;
  std::optional<std::string> error;
  nlohmann::json stats = nlohmann::json::object();
  nlohmann::json opts = nlohmann::json::object();
  // The problem lines of the analysis that made `pages`: the recognition of those pages reports them again.
  std::vector<std::string> analysis_problems;
  // Set by a job body that ends cancelled: how many of its documents it did not finish.
  std::optional<std::size_t> documents_left;
  // Set by a job body that was cancelled before it wrote its results and put the folder's earlier session back:
  // the folder stays as it was, its earlier report included.
  bool folder_given_back = false;
  std::uint64_t progress_seq = 0;
  bool cancel = false;
  bool paused = false;
  bool pause_ack = false;
  // True before the first job too, so a stream opened then ends at once.
  bool progress_done = true;
};

// Exclusive access to the job state for as long as the guard lives. A holder that unwinds releases the lock
// and leaves the state as it was; later holders take it as it is.
class JobStateGuard {
public:
  JobStateGuard(std::unique_lock<std::mutex> lock, JobState &state) : lock_(std::move(lock)), state_(&state) {}
  JobState *operator->() const { return state_; }
  JobState &operator*() const { return *state_; }

private:
  std::unique_lock<std::mutex> lock_;
  JobState *state_;
};

JobStateGuard lock_job_state();

inline constexpr std::string_view busy_message = "Şu an başka bir iş çalışıyor.";

// The body of a job thread; it reports only through the job state.
using JobBody = std::move_only_function<void()>;

// How the job thread is started; replaceable so a test can make the start fail.
using ThreadStarter = std::function<std::expected<void, std::string>(JobBody)>;
[[nodiscard]] std::expected<void, std::string> start_detached_thread(JobBody body);

// How a start that did not fail ended: the job runs, or another job holds the slot and the body was dropped unrun.
enum class JobStart { Started, Busy };

// Start protocol shared by the three job-starting routes. When the thread cannot be started the job ends at once
// as "error" with its stream closed, and the error text comes back.
[[nodiscard]] std::expected<JobStart, std::string> start_job(JobBody body,
                                                             const ThreadStarter &starter = start_detached_thread);

// The reply to a start: 200 {"started":true}, or 409 {"error": `busy_message`} when another job runs.
struct JobStartReply {
  unsigned status = 200;
  nlohmann::json body;
};
JobStartReply reply_job_start(JobStart started);

void begin_job(const std::string &output, JobKind kind);
void fail_job(const std::string &message);

// The page-edit routes keep jobs out while they work by holding the slot. Returns the previous state, or nothing
// when a job runs.
std::optional<JobStatus> claim_job_slot();
void release_job_slot(JobStatus previous);

// Claims the slot and gives it back on every way out of the scope that holds it.
class JobSlot {
public:
  static std::optional<JobSlot> claim();
  JobSlot(JobSlot &&other) noexcept;
  JobSlot &operator=(JobSlot &&) = delete;
  JobSlot(const JobSlot &) = delete;
  ~JobSlot();

private:
  explicit JobSlot(JobStatus previous) : previous_(previous) {}
  std::optional<JobStatus> previous_;
};

std::string job_output();

// Progress events.
void push_event(nlohmann::json payload);
// Pushes a copy of the object's members with "kind":"progress" (a non-object gives no members).
void emit_progress(const nlohmann::json &object);

// The pause point of a running job: waits in steps while the job is paused and not cancelled, with
// `pause_ack` set meanwhile. Returns whether the job has been cancelled.
bool wait_while_paused(std::chrono::milliseconds step = std::chrono::milliseconds(150));

// Ends the engine processes this service started (each with its children) for POST /cancel; reports the
// count on standard error when there were any.
std::size_t kill_own_engine_processes();

} // namespace varno::doclayer
