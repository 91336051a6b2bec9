/*
 * Carries events from worker threads and desktop callbacks to the main thread and acts on them
 * there, one at a time. A post puts the event in the shared Channel and wakes GLib's default main
 * context; the drain then passes it to the handler given to run(). handle_agent_event keeps the
 * offered update and the menu ids in AgentLoopState and works through AgentUi, whose desktop
 * version shows the notification and the tray menu. Clicks on either return as posted events, so
 * they take the same path as updates from the workers.
 */
#include "agent/src/tray.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "agent/src/icon.hpp"
#include "core/src/security/log.hpp"
#include "core/src/security/security.hpp"

extern char **environ;

namespace varno::agent {

namespace fs = std::filesystem;

// State shared between the posting threads and the main thread. The mutex guards the queue, the
// flags and the two pointers, but the handler is called without it, so that the handler can post
// in turn.
struct AgentEventLoop::Channel final : EventSink {
  std::mutex mutex;
  std::deque<AgentEvent> queue;
  // True from attaching a wake-up until its drain begins, so at most one is waiting at a time.
  bool scheduled = false;
  bool closed = false;
  GMainLoop *loop = nullptr;
  // Points at run()'s argument and is null outside run().
  const std::function<LoopControl(const AgentEvent &)> *handler = nullptr;
  // Weak, because a shared pointer to itself would keep the channel alive for ever.
  std::weak_ptr<Channel> self;

  bool post(AgentEvent event) override {
    std::lock_guard lock(mutex);
    if (closed)
      return false;
    queue.push_back(std::move(event));
    schedule_locked();
    return true;
  }

  // One wake-up of the main context drains everything queued until then.
  void schedule_locked() {
    // The caller holds the mutex. With a wake-up already waiting, a new event just joins the queue
    // that it will drain.
    if (scheduled || queue.empty())
      return;
    auto channel = self.lock();
    if (!channel)
      return;
    scheduled = true;
    GSource *source = g_idle_source_new();
    // Idle sources have a lower priority by default; raised to the normal one, queued events need
    // not wait until the interface is idle.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source owns a share of the channel, released by the destroy callback, so a late wake-up
    // still finds it after the AgentEventLoop is gone.
    g_source_set_callback(source, &Channel::drain, new std::shared_ptr<Channel>(std::move(channel)),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Channel> *>(data); });
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference after the attach, so ours is given up.
    g_source_unref(source);
  }

  static gboolean drain(gpointer data) {
    Channel &channel = **static_cast<std::shared_ptr<Channel> *>(data);
    std::deque<AgentEvent> events;
    {
      std::lock_guard lock(channel.mutex);
      // Cleared under the same lock that takes the queue: an event posted after this point
      // schedules a new wake-up instead of being left behind.
      channel.scheduled = false;
      if (channel.handler == nullptr)
        return G_SOURCE_REMOVE; // the loop is not running yet; run() schedules the queue again
      // The batch is moved out so that the handler runs unlocked. A handler that posts, as the
      // menu's update item does, would otherwise lock the mutex twice on one thread.
      events.swap(channel.queue);
    }
    for (const AgentEvent &event : events) {
      try {
        if ((*channel.handler)(event) == LoopControl::exit) {
          {
            std::lock_guard lock(channel.mutex);
            // Closing drops the rest of the batch as well: if the second of three events asks for
            // the exit, the third is never handled, and later posts return false.
            channel.closed = true;
            channel.queue.clear();
          }
          g_main_loop_quit(channel.loop);
          return G_SOURCE_REMOVE;
        }
      } catch (...) {
        // No exception may unwind through GLib's C frames: end here, where the terminate hook still sees it.
        std::terminate();
      }
    }
    return G_SOURCE_REMOVE;
  }
};

AgentEventLoop::AgentEventLoop() : channel_(std::make_shared<Channel>()) { channel_->self = channel_; }

AgentEventLoop::~AgentEventLoop() {
  std::lock_guard lock(channel_->mutex);
  // Proxies may outlive the loop; they keep the channel, and their posts return false from here
  // on.
  channel_->closed = true;
  channel_->queue.clear();
}

EventProxy AgentEventLoop::proxy() const { return EventProxy(channel_); }

void AgentEventLoop::run(const std::function<LoopControl(const AgentEvent &)> &handler) {
  GMainLoop *loop = g_main_loop_new(g_main_context_default(), FALSE);
  {
    std::lock_guard lock(channel_->mutex);
    // The channel closes when a run ends, so a second run returns at once.
    if (channel_->closed) {
      g_main_loop_unref(loop);
      return;
    }
    channel_->loop = loop;
    channel_->handler = &handler;
    // Picks up events whose wake-up fired before the handler was set; if one is still waiting,
    // this does nothing.
    channel_->schedule_locked();
  }
  g_main_loop_run(loop);
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    // The handler belongs to the caller and may be gone after the return, so the pointer is not
    // kept.
    channel_->handler = nullptr;
    channel_->loop = nullptr;
    channel_->queue.clear();
  }
  g_main_loop_unref(loop);
}

std::string toast_body(const core::UpdateInfo &info) {
  return "Yeni sürüm v" + info.version +
         " mevcut.\nGüncellemek için tıklayın veya tepsi simgesini kullanın (Varno açılır, ilerleme görünür).";
}

LoopControl handle_agent_event(const AgentEvent &event, AgentLoopState &state, AgentUi &ui,
                               const core::ClientSettings &settings) {
  if (const auto *found = std::get_if<UpdateFound>(&event)) {
    core::write_agent_log("toast + tray gösteriliyor (güncelleme v" + found->info.version + ")", settings);
    ui.show_update_toast(found->info, state.proxy);
    state.offered = found->info;
    // The tray is built once and then kept. When building fails, the ids stay empty and the next
    // found update tries again.
    if (!state.menu_ids)
      state.menu_ids = ui.build_tray(state.proxy);
    return LoopControl::wait;
  }
  if (const auto *selected = std::get_if<MenuSelected>(&event)) {
    if (!state.menu_ids)
      return LoopControl::wait;
    // The update item is posted as TriggerUpdate rather than handled here, so menu and
    // notification clicks share the branch below.
    if (selected->id == state.menu_ids->open)
      ui.launch_desktop_app();
    else if (selected->id == state.menu_ids->quit)
      return LoopControl::exit;
    else if (selected->id == state.menu_ids->update)
      (void)state.proxy.post(TriggerUpdate{});
    return LoopControl::wait;
  }
  // A trigger before any update was offered has no version to hand over and is dropped.
  if (!state.offered)
    return LoopControl::wait;
  core::write_agent_log("GUI güncelleme akışı tetikleniyor (v" + state.offered->version + ")", settings);
  {
    // The inner block closes the file before the launch, so the application finds the version
    // fully written.
    std::ofstream flag(core::pending_update_flag_path(settings), std::ios::binary | std::ios::trunc);
    flag << state.offered->version; // a failed write still starts the application, only without the flag
  }
  ui.launch_desktop_app();
  return LoopControl::wait;
}

std::optional<pid_t> launch_desktop_app(const core::ClientSettings &settings) {
  std::error_code ec;
  // With a path from the settings, ec stays clear and the check below tests only the path itself.
  const fs::path executable =
      settings.executable_path.empty() ? fs::read_symlink("/proc/self/exe", ec) : settings.executable_path;
  if (ec || executable.empty() || !executable.has_parent_path())
    return std::nullopt;
  // The application is expected beside the agent's own program, in the same folder.
  const fs::path program = executable.parent_path() / "Varno";
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0)
    return std::nullopt;

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attributes) != 0)
    return std::nullopt;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::nullopt;
  }
  // A child inherits blocked and ignored signals; the empty mask and the full default set give the
  // application a normal start whatever the agent had changed.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  // A session of its own, so the application outlives the agent; no descriptor of ours (the single-instance
  // lock above all) may stay open in it.
  const bool prepared =
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  pid_t child = -1;
  std::string program_text = program.string();
  char *argv[] = {program_text.data(), nullptr};
  // posix_spawn returns its error number directly, so -1 can stand for a failed preparation. Both
  // end as nothing after the two objects are destroyed.
  const int result = prepared ? posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0)
    return std::nullopt;
  // The child is not waited for here; the caller has to reap it.
  return child;
}

namespace {

constexpr const char *tray_title = "Varno — güncelleme hazır";

void on_toast_activated(NotifyNotification *, char *, gpointer data) {
  // The button's "update" and the body's "default" mean the same; a failed post (loop ended) drops the event.
  (void)static_cast<EventProxy *>(data)->post(TriggerUpdate{});
}

// libnotify requires a callback for an action, so the sample gets an empty one.
void on_toast_ignored(NotifyNotification *, char *, gpointer) {}

// Each menu item owns one of these on the heap, freed when its signal handler is disconnected.
struct MenuItemTarget {
  EventProxy proxy;
  std::string id;
};

void forward_menu_event(GtkMenuItem *, gpointer data) {
  const auto &target = *static_cast<MenuItemTarget *>(data);
  (void)target.proxy.post(MenuSelected{target.id});
}

// The compiled-in image as the tray's pixels: 128 x 128 with alpha, or nothing.
bool icon_decodes() {
  const std::string_view png = toast_icon_png();
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr)
    return false;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    // The pixbuf belongs to the loader, so it is examined before the loader is released.
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ok = pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == 128 && gdk_pixbuf_get_height(pixbuf) == 128 &&
         gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4;
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return ok;
}

class DesktopUi final : public AgentUi {
public:
  explicit DesktopUi(const core::ClientSettings &settings) : settings_(settings) {
    // gtk_init_check reports a missing display, where gtk_init would end the process. The agent
    // can thus go on without a tray, and build_tray tries again later.
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    notify_ready_ = notify_init("Varno");
  }

  void show_update_toast(const core::UpdateInfo &info, const std::optional<EventProxy> &proxy) override {
    if (!notify_ready_ && !(notify_ready_ = notify_init("Varno")))
      return;
    const std::string body = toast_body(info);
    NotifyNotification *toast = notify_notification_new("Varno güncellemesi", body.c_str(), nullptr);
    notify_notification_set_app_name(toast, "Varno");
    notify_notification_set_hint_string(toast, "desktop-entry", "com.tavik.varno.agent");
    // The icon is optional: without its file the notification is still shown.
    if (auto icon = write_toast_icon(settings_))
      notify_notification_set_hint_string(toast, "image-path", icon->c_str());
    notify_notification_set_timeout(toast, NOTIFY_EXPIRES_DEFAULT);
    auto free_proxy = [](gpointer data) { delete static_cast<EventProxy *>(data); };
    // Each action gets its own copy of the proxy, because each frees its data separately and a
    // shared one would be deleted twice.
    if (proxy) {
      notify_notification_add_action(toast, "update", "Güncelle", on_toast_activated, new EventProxy(*proxy),
                                     free_proxy);
      // A click on the body; libnotify refuses an empty label, and servers do not show this one.
      notify_notification_add_action(toast, "default", "Güncelle", on_toast_activated, new EventProxy(*proxy),
                                     free_proxy);
    } else {
      // The sample's button is shown like the real one, but a click on it changes nothing.
      notify_notification_add_action(toast, "update", "Güncelle", on_toast_ignored, nullptr, nullptr);
    }
    if (notify_notification_show(toast, nullptr))
      shown_.push_back(toast); // its actions arrive as signals on this object, so it stays alive
    else
      g_object_unref(toast);
  }

  std::optional<MenuIds> build_tray(const EventProxy &proxy) override {
    if (!gtk_ready_ && !(gtk_ready_ = gtk_init_check(nullptr, nullptr)))
      return std::nullopt;
    // Checked before anything is created, so an image that cannot be decoded gives no tray rather
    // than one with a broken icon.
    if (!icon_decodes())
      return std::nullopt;
    const auto icon = write_toast_icon(settings_);
    if (!icon)
      return std::nullopt;
    const MenuIds ids{"open", "update", "quit"};
    GtkWidget *menu = gtk_menu_new();
    const std::pair<const char *, const std::string *> items[] = {
        {"Varno'ı Aç", &ids.open}, {"Güncelle", &ids.update}, {"Çıkış", &ids.quit}};
    for (const auto &[label, id] : items) {
      GtkWidget *item = gtk_menu_item_new_with_label(label);
      g_signal_connect_data(
          item, "activate", G_CALLBACK(forward_menu_event), new MenuItemTarget{proxy, *id},
          [](gpointer data, GClosure *) { delete static_cast<MenuItemTarget *>(data); }, GConnectFlags{});
      // GTK widgets start hidden, so an item has to be shown for the menu to offer it.
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    AppIndicator *indicator =
        app_indicator_new("varno-agent", icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
      // A new widget has only a floating reference. Sinking and then dropping it destroys the menu
      // together with its items and their targets.
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return std::nullopt;
    }
    app_indicator_set_title(indicator, tray_title);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Set last: an indicator starts passive, and it should have its title and menu by the time it
    // appears.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    return ids;
  }

  void launch_desktop_app() override {
    // The agent:: prefix is needed because this method hides the free function of the same name.
    // The watch reaps the application when it ends, which would otherwise stay as a zombie while
    // the agent runs.
    if (auto child = agent::launch_desktop_app(settings_))
      g_child_watch_add(
          *child, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  }

  [[noreturn]] void quit() override {
    if (indicator_ != nullptr) {
      // Going passive takes the icon out of the tray before the process ends.
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    // _exit discards messages still queued on the shared session bus connection, so they are
    // flushed first.
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Workers are still running and never joined: no static destructor may run under them.
    _exit(0);
  }

private:
  // An own copy, so the object does not depend on how long the caller's settings live.
  core::ClientSettings settings_;
  bool gtk_ready_ = false;
  bool notify_ready_ = false;
  std::vector<NotifyNotification *> shown_;
  AppIndicator *indicator_ = nullptr;
};

} // namespace

std::unique_ptr<AgentUi> make_desktop_ui(const core::ClientSettings &settings) {
  return std::make_unique<DesktopUi>(settings);
}

} // namespace varno::agent
