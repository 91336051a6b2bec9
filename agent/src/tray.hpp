// The agent's event loop on the main thread and everything the user sees of the agent: the update notification,
// the tray icon with its menu, and the hand-over to the desktop application. Worker threads reach the loop only
// by posting events through a proxy.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/src/security/settings.hpp"
#include "core/src/updater/manifest.hpp"

namespace varno::agent {

struct UpdateFound {
  core::UpdateInfo info;
};
struct MenuSelected {
  std::string id;
};
struct TriggerUpdate {};
using AgentEvent = std::variant<UpdateFound, MenuSelected, TriggerUpdate>;

// Where posted events go. A post fails (and the sender drops the event) once the loop behind it has ended.
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual bool post(AgentEvent event) = 0;
};

// A cheap, copyable handle any thread may post through.
class EventProxy {
public:
  explicit EventProxy(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  bool post(AgentEvent event) const { return sink_->post(std::move(event)); }

private:
  std::shared_ptr<EventSink> sink_;
};

enum class LoopControl { wait, exit };

// GLib's main loop on the calling thread with an unbounded, locked queue of events in front of it: a post queues
// the event and wakes the loop, which hands the queued events to the handler in order.
class AgentEventLoop {
public:
  AgentEventLoop();
  ~AgentEventLoop();
  AgentEventLoop(const AgentEventLoop &) = delete;
  AgentEventLoop &operator=(const AgentEventLoop &) = delete;

  EventProxy proxy() const;
  // Runs until the handler answers `exit`; from then on every post fails.
  void run(const std::function<LoopControl(const AgentEvent &)> &handler);

private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct MenuIds {
  std::string open;
  std::string update;
  std::string quit;
};

// The desktop facilities the loop drives: libnotify and an Ayatana indicator in the program, a recorder in tests.
class AgentUi {
public:
  virtual ~AgentUi() = default;
  // Shows "Varno güncellemesi" for the update; its activation posts TriggerUpdate only when a proxy is given.
  virtual void show_update_toast(const core::UpdateInfo &info, const std::optional<EventProxy> &proxy) = 0;
  // The tray icon with its three items, or nothing when any step fails (tried again at the next update).
  virtual std::optional<MenuIds> build_tray(const EventProxy &proxy) = 0;
  virtual void launch_desktop_app() = 0;
  // Drops the tray icon and ends the process with status 0 (workers are never joined).
  [[noreturn]] virtual void quit() = 0;
};

// Owned by the loop's handler, touched on the main thread only.
struct AgentLoopState {
  explicit AgentLoopState(EventProxy loop_proxy) : proxy(std::move(loop_proxy)) {}
  EventProxy proxy;
  std::optional<core::UpdateInfo> offered;
  std::optional<MenuIds> menu_ids; // set together with the tray
};

LoopControl handle_agent_event(const AgentEvent &event, AgentLoopState &state, AgentUi &ui,
                               const core::ClientSettings &settings);

// libnotify and the Ayatana indicator. GTK is set up here; without a display there is no tray, the rest works.
std::unique_ptr<AgentUi> make_desktop_ui(const core::ClientSettings &settings);

// "Varno" beside the running agent, started without arguments in a session of its own, inheriting no descriptor
// beyond the standard three. Gives the child's id (the caller reaps it) or nothing; every failure is silent.
std::optional<pid_t> launch_desktop_app(const core::ClientSettings &settings);

// The body of the update notification: its second and third lines.
std::string toast_body(const core::UpdateInfo &info);

} // namespace varno::agent
