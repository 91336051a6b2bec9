/*
 * Produces the event stream as a pull-style body: the caller asks for bytes, and read() hands out
 * its buffer before it looks at the job again. Each refill takes the events numbered from next_ on
 * under the job lock and formats them after releasing it. With nothing new it sleeps for one poll,
 * or closes the stream once the job is done.
 */
#include "doclayer/src/bin/varno_docsvc/progress.hpp"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "doclayer/src/bin/varno_docsvc/http.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/json_text.hpp"

namespace varno::docsvc {

const std::string &stream_padding() {
  static const std::string padding = ": " + std::string(8192, 'x') + "\n";
  return padding;
}

ProgressStream::ProgressStream(std::uint64_t from, std::chrono::milliseconds poll) : next_(from), poll_(poll) {}

// `room` must be above zero, since a return of 0 means the end of the body.
std::size_t ProgressStream::read(char *out, std::size_t room) {
  for (;;) {
    if (position_ < buffer_.size()) {
      auto n = std::min(room, buffer_.size() - position_);
      std::memcpy(out, buffer_.data() + position_, n);
      position_ += n;
      return n;
    }
    if (finished_) {
      return 0;
    }
    std::vector<nlohmann::json> payloads;
    bool done = false;
    {
      auto job = doclayer::lock_job_state();
      for (const auto &event : job->events) {
        // With next_ at 5 and events 3 to 6 held, 5 and 6 are taken and next_ becomes 7.
        if (event.seq >= next_) {
          payloads.push_back(event.payload);
          next_ = event.seq + 1;
        }
      }
      // Read under the same lock as the events. Events found together with it are sent first; the
      // end event waits for a pass that finds none.
      done = job->progress_done;
    }
    buffer_.clear();
    position_ = 0;
    if (!payloads.empty()) {
      idle_polls_ = 0;
      for (const auto &payload : payloads) {
        buffer_ += stream_padding();
        buffer_ += "data: ";
        buffer_ += doclayer::dump_json(payload);
        buffer_ += "\n\n";
      }
      continue;
    }
    if (done) {
      finished_ = true;
      buffer_ += stream_padding();
      buffer_ += "data: {\"kind\":\"end\"}\n\n";
      continue;
    }
    std::this_thread::sleep_for(poll_);
    ++idle_polls_;
    // At the default poll of 120 ms, 50 idle polls make a heartbeat about every 6 seconds; an
    // event starts the count again.
    if (idle_polls_ % heartbeat_every_polls == 0) {
      buffer_ += stream_padding();
      buffer_ += ": kalp\n\n";
    }
  }
}

} // namespace varno::docsvc
