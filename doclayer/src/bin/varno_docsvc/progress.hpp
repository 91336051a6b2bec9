#pragma once

// The reader side of GET /progress: a server-sent-event body that replays the job's held events from a
// chosen number, sends heartbeats while idle and ends with one end event once the job is done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varno::docsvc {

// ": " and 8192 "x" and a line feed. Some proxies and web views hold back small pieces of a stream, so every
// frame is pushed through with a line big enough to flush them.
const std::string &stream_padding();

inline constexpr std::uint32_t heartbeat_every_polls = 50;

class ProgressStream {
public:
  explicit ProgressStream(std::uint64_t from, std::chrono::milliseconds poll = std::chrono::milliseconds(120));

  // Copies up to `room` bytes of the body into `out`; blocks until there is at least one byte or the body has
  // ended, and returns 0 only at the end.
  std::size_t read(char *out, std::size_t room);

private:
  std::string buffer_;
  std::size_t position_ = 0;
  std::uint64_t next_;
  std::uint32_t idle_polls_ = 0;
  bool finished_ = false;
  std::chrono::milliseconds poll_;
};

} // namespace varno::docsvc
