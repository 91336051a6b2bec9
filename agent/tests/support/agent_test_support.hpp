// Helpers the agent's tests share: the agent log as lines, and an event sink that records what was posted.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/src/tray.hpp"
#include "core/src/security/security.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::agent::testing {

// The lines of agent.log without their time stamps.
inline std::vector<std::string> log_lines(const core::ClientSettings &settings) {
  std::vector<std::string> lines;
  std::istringstream in(core::testing::read_file(core::data_dir(settings) / "agent.log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(line.find("] ") + 2));
  return lines;
}

class RecordingSink final : public EventSink {
public:
  bool post(AgentEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return true;
  }
  std::vector<AgentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The versions of the UpdateFound events, in order.
  std::vector<std::string> versions() const {
    std::vector<std::string> found;
    for (const AgentEvent &event : events())
      if (const auto *update = std::get_if<UpdateFound>(&event))
        found.push_back(update->info.version);
    return found;
  }

private:
  mutable std::mutex mutex_;
  std::vector<AgentEvent> events_;
};

} // namespace varno::agent::testing
