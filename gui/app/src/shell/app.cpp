/*
 * Runs the desktop shell: a GTK window whose WebKit view loads the front-end through a private URI
 * scheme, and a message bridge that turns page requests into commands, window operations or a
 * folder choice. run_app registers the application; the first activation builds the window and
 * starts the background workers, and later ones bring that window forward. State sits in one Shell
 * object used on the main thread, and workers reach the page by queueing work onto the main loop.
 * Closing hides the window at once, while detached threads stop the service and end the process.
 */
#include "gui/app/src/shell/app.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/src/security/security.hpp"
#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/commands/dispatch.hpp"
#include "gui/app/src/service/process.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/src/settings.hpp"
#include "gui/app/src/shell/assets.hpp"
#include "gui/app/src/shell/bridge_script.hpp"
#include "gui/app/src/shell/control.hpp"
#include "gui/app/src/shell/main_thread.hpp"

namespace varno::desktop {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The scheme name is repeated inside the origin. The entry address, the bridge's sender check and
// the navigation filter are built on the origin, while scheme registration and the script
// allow-list use the name, so both must change together.
constexpr const char *scheme = "varno";
constexpr const char *origin = "varno://app";

constexpr const char *close_title = "Varno — iş sürüyor";
constexpr const char *close_text = "Şu anda bir belge işleniyor.\n\nProgramı kapatırsanız bu iş iptal edilir ve o ana "
                                   "kadar tamamlanan sayfalar dışındaki ilerleme kaybolur.\n\nYine de kapatılsın mı?";

// Everything the shell keeps; touched on the main thread only, except the flags.
struct Shell {
  AppOptions options;
  AppContext context;
  GtkApplication *app = nullptr;
  GtkWindow *window = nullptr;
  WebKitWebView *view = nullptr;
  // Atomic because emit_event reads it from worker threads. It becomes true when the window is
  // destroyed or the web process ends, and is never set back, so the window pointer can still be
  // valid while this is true.
  std::atomic<bool> window_gone{false};
  bool page_loaded = false;
  // Name and serialised payload of events that arrived before the page finished loading, in
  // arrival order. on_load_changed sends and clears them.
  std::vector<std::pair<std::string, std::string>> early_events;
  // The last mouse press on the view. GTK needs the button, root coordinates and time of a real
  // press to begin a drag, but the page's drag request arrives later as a bridge message without
  // them.
  bool have_press = false;
  guint press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
  GtkWidget *dialog = nullptr;      // the close question while it is shown
  GtkWidget *start_frame = nullptr; // drawn natively until the page has loaded
  // Tells the first activation, which builds the window, from those caused by later launches.
  bool activated = false;
};

Shell &shell() {
  static Shell s;
  return s;
}

// Nobody joins these threads, so the body must not rely on being finished before the process ends,
// and an exception that leaves it terminates the program.
void run_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// ---------------------------------------------------------------------------------------------------------------
// Window events.

void deliver_now(const std::string &name, const std::string &payload) {
  // The name and payload travel as named arguments of the script function rather than being pasted
  // into its source, so quotes or line breaks in a payload cannot change the script. The view must
  // exist; callers check or are called by it.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      shell().view, deliver_event_body.data(), static_cast<gssize>(deliver_event_body.size()),
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject *view, GAsyncResult *result, gpointer) {
        // Finishing the call yields a value or an error that belongs to us. Both are dropped: an
        // event has no answer, and a listener that fails in the page is not reported.
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr)
          g_object_unref(value);
        if (error != nullptr)
          g_error_free(error);
      },
      nullptr);
}

struct QueuedEvent {
  std::string name;
  std::string payload;
};

gboolean deliver_on_main(gpointer data) {
  // Taking ownership first means the event is freed on every way out, including when it is
  // dropped.
  std::unique_ptr<QueuedEvent> event(static_cast<QueuedEvent *>(data));
  auto &s = shell();
  // Checked again although emit_event has checked, because the window can go between queueing and
  // this call.
  if (s.window_gone || s.view == nullptr)
    return G_SOURCE_REMOVE;
  // Events before the page has loaded wait for it, so the page's first listeners see them.
  if (!s.page_loaded)
    s.early_events.emplace_back(event->name, event->payload);
  else
    deliver_now(event->name, event->payload);
  return G_SOURCE_REMOVE;
}

// Queued to the main loop from any thread; never blocks. False once the window or its web process is gone.
bool emit_event(std::string_view name, const json &payload) {
  if (shell().window_gone)
    return false;
  // Serialised on the caller's thread, so the main thread gets finished text. The replace handler
  // turns invalid UTF-8 into replacement characters, where the default would throw.
  auto *event = new QueuedEvent{std::string(name), payload.dump(-1, ' ', false, json::error_handler_t::replace)};
  g_main_context_invoke(nullptr, deliver_on_main, event);
  // True means handed over, not seen by the page: deliver_on_main may still drop it or keep it for
  // later.
  return true;
}

void emit_runtime_status(const char *state, unsigned pct, const char *message) {
  (void)emit_event("runtime-status", json{{"state", state}, {"pct", pct}, {"message", message}});
}

// ---------------------------------------------------------------------------------------------------------------
// Ending.

void stop_service_and_exit() {
  // The order matters, because exit_application does not return: a service not stopped by then
  // would outlive the application.
  stop_service();
  exit_application();
}

// The upper bound for closing. on_delete starts this beside stop_service_and_exit and the first to
// finish ends the process: if stopping takes 1 s the program ends after 1 s, and if it hangs the
// program ends after 4 s.
void exit_after_grace() {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  exit_application();
}

// For 800 ms the main loop keeps running with the service still up, so answers already on their
// way to the page can be delivered before everything ends.
void stop_service_and_exit_for_install() {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  stop_service();
  exit_application();
}

// Both members refer to functions without captured state, so a handle stays usable after the
// bridge call that made it. exit_for_install returns at once, since the waiting and stopping
// happen on a thread of their own.
ShellHandle shell_handle() {
  ShellHandle handle;
  handle.emit = emit_event;
  handle.exit_for_install = [] { run_detached(stop_service_and_exit_for_install); };
  return handle;
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up workers.

void check_runtime_and_prestart() {
  // Runs on a worker thread because ensure_service may wait long: with the default settings, 180
  // checks 500 ms apart are about 90 s. "ready" is sent before that wait, so it tells the page
  // that the runtime is present, not that the service answers.
  if (runtime_present()) {
    emit_runtime_status("ready", 100, "Motor hazır");
    (void)ensure_service(); // the commands that need it report its error themselves
  } else {
    emit_runtime_status("missing", 0, "Motor bileşenleri bulunamadı — kurulum eksik veya bozuk.");
  }
}

void start_agent() {
  const fs::path folder = desktop_settings().executable_dir;
  if (folder.empty())
    return;
  const fs::path agent = folder / "varno-agent";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with a missing target still counts as
  // present. The left operand is evaluated first, which is why ec is already filled when it is
  // tested.
  if (!fs::exists(fs::symlink_status(agent, ec)) || ec)
    return;
  (void)spawn_detached(agent.string(), {});
}

bool is_iconified() {
  // A window that has not been realised has no GdkWindow yet and counts as not minimised.
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(shell().window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void restore_window() {
  gtk_window_deiconify(shell().window);
  gtk_window_present(shell().window);
}

// A window minimised within about the first second is restored once; GTK is asked on its own thread.
void restore_if_minimized() {
  // A main-loop timer rather than a thread, because the window may be touched only here. The
  // counter on the heap belongs to the timer, whose destroy function frees it whichever way the
  // timer ends.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 120,
      [](gpointer data) -> gboolean {
        auto *count = static_cast<int *>(data);
        if (shell().window == nullptr || shell().window_gone)
          return G_SOURCE_REMOVE;
        if (is_iconified()) {
          restore_window();
          return G_SOURCE_REMOVE;
        }
        // The eighth look is the last: checks run at about 120, 240 and so on up to 960 ms, then 8
        // < 8 is false and the timer is removed.
        return ++*count < 8 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new int(0), [](gpointer data) { delete static_cast<int *>(data); });
}

void focus_main_window() {
  auto &s = shell();
  if (s.window == nullptr || s.window_gone)
    return;
  gtk_widget_show(GTK_WIDGET(s.window));
  gtk_window_deiconify(s.window);
  gtk_window_present(s.window);
}

// Runs in the first process when another launch activates it. The runtime check is repeated so
// that a service which has ended in the meantime is started again; ensure_service does nothing
// more when one already answers.
void on_second_instance() {
  focus_main_window();
  std::error_code ec;
  // The flag's presence alone is the signal; its content is not read. The page gets the event with
  // a null payload.
  if (fs::exists(fs::symlink_status(core::pending_update_flag_path(desktop_settings().client), ec)) && !ec)
    (void)emit_event("update-intent", json(nullptr));
  run_detached(check_runtime_and_prestart);
}

// ---------------------------------------------------------------------------------------------------------------
// Close.

bool confirm_close_while_busy() {
  // gtk_dialog_run spins a nested main loop, so bridge messages, events and timers are still
  // handled while the question is open. Code after the call must not assume that the shell's state
  // is unchanged.
  auto &s = shell();
  // After the web process has ended, window_gone is true and the question is shown without a
  // parent. The text goes through "%s" so that it is never read as a format string.
  GtkWidget *dialog = gtk_message_dialog_new(s.window_gone ? nullptr : s.window, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", close_text);
  gtk_window_set_title(GTK_WINDOW(dialog), close_title);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hayır", GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Evet", GTK_RESPONSE_YES);
  // Enter chooses "Hayır", so a reflexive key press keeps the running job.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Published before the nested loop starts, because control_dialog can only find and answer the
  // question while that loop runs. It is cleared before the widget is destroyed, so no request
  // meets a dead dialog.
  s.dialog = dialog;
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  s.dialog = nullptr;
  gtk_widget_destroy(dialog);
  // Dismissing the dialog with Escape or through the window manager gives another response code,
  // which counts as no.
  return response == GTK_RESPONSE_YES;
}

// Decides whether a close request goes through. Returning TRUE stops it; FALSE lets GTK destroy
// the window, which leads to on_destroy. The question appears only when the service reports work.
gboolean on_delete(GtkWidget *, GdkEvent *, gpointer) {
  if (service_busy() && !confirm_close_while_busy())
    return TRUE; // the window stays; the job goes on
  // Hidden first so that the window disappears at once, although the process may live for up to
  // about four more seconds.
  gtk_widget_hide(GTK_WIDGET(shell().window));
  // Stopping waits for the kill, so it runs off the main thread; the second thread limits how long
  // that may take.
  run_detached(stop_service_and_exit);
  run_detached(exit_after_grace);
  return FALSE;
}

// The widgets are being destroyed, so the pointers are cleared for main-thread code, which tests
// them for null. The flag serves worker threads, which must not read the pointers.
void on_destroy(GtkWidget *, gpointer) {
  shell().window_gone = true;
  shell().window = nullptr;
  shell().view = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Bridge calls.

struct PendingReply {
  WebKitScriptMessageReply *reply;
  JSCContext *context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Carries an answer to the main loop. Its copy of the shared pointer keeps the reply alive even
// when the worker has dropped its own.
struct ReplyOnMain {
  std::shared_ptr<PendingReply> pending;
  std::string text;
};

// Main thread only; other threads go through answer. The page receives one string that contains
// the JSON text, not a script object. The value is released here once it has been handed over.
void answer_now(PendingReply &pending, const std::string &text) {
  JSCValue *value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// Answers from any thread: the reply is always given on the main thread.
void answer(const std::shared_ptr<PendingReply> &pending, const json &outcome) {
  // Serialising happens on the calling thread, with invalid UTF-8 replaced instead of throwing.
  // The task is owned by the queued function, which frees it after answering.
  auto *task = new ReplyOnMain{pending, outcome.dump(-1, ' ', false, json::error_handler_t::replace)};
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<ReplyOnMain> reply(static_cast<ReplyOnMain *>(data));
        answer_now(*reply->pending, reply->text);
        return G_SOURCE_REMOVE;
      },
      task);
}

// The two reply shapes: ok(nullptr) gives {"ok":null} and refused("x") gives {"error":"x"}. The
// double braces matter, because nlohmann reads the inner pair as a key and its value.
json ok(json value) { return json{{"ok", std::move(value)}}; }
json refused(std::string text) { return json{{"error", std::move(text)}}; }

// Carries out one window operation for the page, which draws its own title bar. Without a window
// the request succeeds and does nothing; an unknown operation or direction is refused with a text
// that names it.
json window_op(const std::string &op, const std::string &direction) {
  auto &s = shell();
  if (s.window == nullptr)
    return ok(nullptr);
  if (op == "minimize") {
    gtk_window_iconify(s.window);
  } else if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(s.window))
      gtk_window_unmaximize(s.window);
    else
      gtk_window_maximize(s.window);
  } else if (op == "close") {
    // GTK queues the delete event instead of handling it inside this call, so the page gets its
    // answer before a question can open.
    gtk_window_close(s.window); // the usual close request, question included
  } else if (op == "startDragging" || op == "startResizeDragging") {
    // Without a recorded press there are no coordinates to start from, so the drag is skipped and
    // still reported as done.
    if (!s.have_press)
      return ok(nullptr);
    if (op == "startDragging") {
      gtk_window_begin_move_drag(s.window, static_cast<gint>(s.press_button), static_cast<gint>(s.press_x),
                                 static_cast<gint>(s.press_y), s.press_time);
    } else {
      static const std::vector<std::pair<std::string, GdkWindowEdge>> edges{{"North", GDK_WINDOW_EDGE_NORTH},
                                                                            {"South", GDK_WINDOW_EDGE_SOUTH},
                                                                            {"East", GDK_WINDOW_EDGE_EAST},
                                                                            {"West", GDK_WINDOW_EDGE_WEST},
                                                                            {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
                                                                            {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                                                                            {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                                                                            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
      // Names must match exactly, including case: "NorthEast" is found, while "northeast" or an
      // empty direction is refused.
      const auto edge = std::find_if(edges.begin(), edges.end(), [&](const auto &e) { return e.first == direction; });
      if (edge == edges.end())
        return refused("Geçersiz yön: " + direction);
      gtk_window_begin_resize_drag(s.window, edge->second, static_cast<gint>(s.press_button),
                                   static_cast<gint>(s.press_x), static_cast<gint>(s.press_y), s.press_time);
    }
  } else {
    return refused("İzin verilmeyen pencere işlemi: " + op);
  }
  return ok(nullptr);
}

// Answers with the chosen path, or null when the user cancels. It returns while the chooser is
// still open, so the page's reply is given later from the response handler.
void pick_folder(const std::string &start, std::shared_ptr<PendingReply> pending) {
  // A preset folder replaces the chooser, but only when a control socket is configured as well. An
  // empty preset plays a cancelled choice and is answered with null.
  if (const auto &forced = shell().options.picked_folder; forced && !shell().options.control_socket.empty()) {
    answer(pending, forced->empty() ? ok(nullptr) : ok(*forced));
    return;
  }
  GtkFileChooserNative *chooser =
      gtk_file_chooser_native_new("Klasör seç", shell().window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Seç", "Vazgeç");
  if (!start.empty())
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  // A signal handler can carry only a raw pointer, so the shared pointer is moved to the heap. The
  // response handler takes it back and frees it.
  auto *kept = new std::shared_ptr<PendingReply>(std::move(pending));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog *dialog, gint response, gpointer data) {
                     std::unique_ptr<std::shared_ptr<PendingReply>> reply(
                         static_cast<std::shared_ptr<PendingReply> *>(data));
                     json value = nullptr;
                     // Any response other than accept leaves the value null. The file name is a
                     // copy owned by the caller, hence g_free.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         value = path;
                         g_free(path);
                       }
                     }
                     answer(*reply, ok(value));
                     // Drops the reference from creating the chooser. GTK does not own native
                     // dialogs, so the object has to stay referenced until it has responded.
                     g_object_unref(dialog);
                   }),
                   kept);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Receives every message the page sends and routes it by "kind". Each branch must see to it that
// the reply is given, at once or later, or the page would wait for it; TRUE tells WebKit that the
// message has been taken.
gboolean on_bridge_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply, gpointer) {
  // A job command's thread may hold the last copy when the answer has been given.
  auto pending = owned_by_main_thread(new PendingReply{webkit_script_message_reply_ref(reply),
                                                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  auto &s = shell();
  // Only the application's own pages speak to the application.
  const char *uri = s.view != nullptr ? webkit_web_view_get_uri(s.view) : nullptr;
  // Tested before the message is parsed. A missing view or address is refused as well.
  if (uri == nullptr || !g_str_has_prefix(uri, origin)) {
    answer_now(*pending, refused("Bu sayfa uygulamaya erişemez").dump());
    return TRUE;
  }
  json message;
  char *text = jsc_value_to_string(value);
  try {
    message = json::parse(text != nullptr ? text : "");
  } catch (const json::exception &) {
    // Text that is not JSON becomes null, which fails the object test below, so broken and
    // ill-shaped messages share one refusal.
    message = nullptr;
  }
  g_free(text);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    answer_now(*pending, refused("Geçersiz köprü iletisi").dump());
    return TRUE;
  }
  const std::string kind = message["kind"];
  if (kind == "invoke") {
    const std::string name = message.value("name", "");
    const json args = message.contains("args") ? message["args"] : json::object();
    // The callback copies the pending reply, so a command may finish later and on another thread.
    // A false result means that no command has this name, and the refusal is then given here.
    if (!dispatch_command(name, args, shell_handle(), [pending](std::expected<json, std::string> outcome) {
          answer(pending, outcome ? ok(std::move(*outcome)) : refused(std::move(outcome.error())));
        }))
      answer(pending, refused(unknown_command_text(name)));
  } else if (kind == "window") {
    // Only resizing needs a direction. A missing or non-text one becomes empty, which window_op
    // refuses if it is asked to resize.
    const std::string direction = message.contains("direction") && message["direction"].is_string()
                                      ? message["direction"].get<std::string>()
                                      : std::string();
    answer_now(*pending, window_op(message.value("op", ""), direction).dump());
  } else if (kind == "pick") {
    pick_folder(message.value("start", ""), pending);
  } else {
    answer_now(*pending, refused("Geçersiz köprü iletisi").dump());
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Serving the front-end.

void on_scheme_request(WebKitURISchemeRequest *request, gpointer) {
  // Answers each request under the private scheme from find_asset, with no web server involved. A
  // request without a path is treated as "/".
  const char *path = webkit_uri_scheme_request_get_path(request);
  const auto asset = find_asset(path != nullptr ? path : "/");
  if (!asset) {
    // The request has to be finished even when nothing is found, or the page would keep waiting.
    // WebKit takes its own copy of the error, so ours is freed.
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "bulunamadı");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the data, so the stream does not depend on how long the asset lives.
  GBytes *bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy is copied into a std::string to be sure of a terminating zero; the temporary lasts
  // until the append has returned, and libsoup copies the text.
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes over the headers, which is why they are missing from the releases below.
  // The other three objects are still ours to release.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A dropped file, a link or a script must never take the window (and the bridge) off the application's pages.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Requests for a new window are ignored whatever their address, even for the application's own
    // pages.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !g_str_has_prefix(uri, (std::string(origin) + "/").c_str())) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling, which covers permitted navigations and
  // the decisions about responses.
  return FALSE;
}

void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer) {
  auto &s = shell();
  // A reload passes through here too: events are held back again until the new page is ready,
  // since the old page's listeners are gone.
  if (event == WEBKIT_LOAD_STARTED) {
    s.page_loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // The flag, the queue and the deliveries all belong to the main thread, so no event can slip
    // in between and early ones keep their order. WebKit also reports a finished load after a
    // failed one, so the start frame does not stay up for ever.
    s.page_loaded = true;
    if (s.start_frame != nullptr)
      gtk_widget_hide(s.start_frame);
    for (const auto &[name, payload] : s.early_events)
      deliver_now(name, payload);
    s.early_events.clear();
  }
}

GtkWidget *start_frame(const std::string &title) {
  static constexpr const char *style =
      ".varno-start { background-color: #15181a; }"
      ".varno-start-bar { background-color: #0f1214; color: #e7eae9; padding: 9px 12px;"
      " font-weight: bold; }"
      ".varno-start-wait { color: #95a3a3; }";
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, style, -1, nullptr);
  // Each widget gets the style provider itself, so the rules do not reach other widgets. The style
  // contexts keep their own references, so the provider can be released at the end.
  const auto styled = [css](GtkWidget *widget, const char *name) {
    GtkStyleContext *context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(context, name);
    return widget;
  };
  GtkWidget *frame = styled(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "varno-start");
  GtkWidget *bar = styled(gtk_label_new(title.c_str()), "varno-start-bar");
  gtk_label_set_xalign(GTK_LABEL(bar), 0.0F);
  GtkWidget *wait = styled(gtk_label_new("Yükleniyor…"), "varno-start-wait");
  gtk_box_pack_start(GTK_BOX(frame), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(frame), wait, TRUE, TRUE, 0);
  g_object_unref(css);
  return frame;
}

gboolean on_button_press(GtkWidget *, GdkEventButton *event, gpointer) {
  auto &s = shell();
  // Root coordinates are stored because GTK's drag calls expect positions on the screen, not in
  // the view. FALSE passes the press on, so the page still sees the click.
  s.have_press = true;
  s.press_button = event->button;
  s.press_x = event->x_root;
  s.press_y = event->y_root;
  s.press_time = event->time;
  return FALSE;
}

GdkPixbuf *window_icon() {
  // 16 × 16 RGBA: a dark tile with a light "V".
  static guchar pixels[16 * 16 * 4];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Four bytes per pixel and 64 per row: x = 2, y = 1 starts at byte (16 + 2) * 4 = 72.
      guchar *p = pixels + (y * 16 + x) * 4;
      // Two arms, each three pixels wide, move inwards one column every two rows. In row 3 their
      // centres are columns 3 and 12; in row 12, (12 - 3) / 2 is 4, so they are columns 7 and 8
      // and the arms meet.
      const bool stroke =
          y >= 3 && y <= 12 && (std::abs(x - (3 + (y - 3) / 2)) <= 1 || std::abs(x - (12 - (y - 3) / 2)) <= 1);
      p[0] = stroke ? 0xf5 : 0x1e;
      p[1] = stroke ? 0xb7 : 0x29;
      p[2] = stroke ? 0x3b : 0x3b;
      p[3] = 0xff;
    }
  return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Test control.

// Runs the request's script as the body of an async function in the page and replies with its result parsed
// from JSON (undefined as null), or refused with the error's message.
void control_script(const std::string &script, std::function<void(json)> reply) {
  auto &s = shell();
  if (s.view == nullptr) {
    reply(refused("pencere yok"));
    return;
  }
  // The line breaks around the script keep a trailing // comment from swallowing the closing
  // bracket. Undefined is turned into null because JSON.stringify would otherwise return no text
  // at all.
  const std::string body = "const __result = await (async () => {\n" + script +
                           "\n})();\nreturn JSON.stringify(__result === undefined ? null : __result);";
  // The evaluation ends after this function has returned, so the reply function moves to the heap;
  // the completion callback owns it and frees it.
  auto *kept = new std::function<void(json)>(std::move(reply));
  webkit_web_view_call_async_javascript_function(
      s.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject *view, GAsyncResult *result, gpointer data) {
        std::unique_ptr<std::function<void(json)>> done(static_cast<std::function<void(json)> *>(data));
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // No value means that the script threw, was rejected or could not run; the error text goes
        // back to the caller.
        if (value == nullptr) {
          (*done)(refused(error != nullptr ? error->message : "bilinmeyen hata"));
          if (error != nullptr)
            g_error_free(error);
          return;
        }
        char *text = jsc_value_to_string(value);
        try {
          (*done)(ok(json::parse(text != nullptr ? text : "null")));
        } catch (const json::exception &e) {
          (*done)(refused(e.what()));
        }
        g_free(text);
        g_object_unref(value);
      },
      kept);
}

// The open message dialog as the tests see it: title, text, button labels (no, then yes), the default button's
// label and whether it is modal.
json describe_dialog(GtkWidget *widget) {
  // g_object_get hands out a copy of the text, which is freed after the description has been
  // built.
  gchar *text = nullptr;
  g_object_get(GTK_MESSAGE_DIALOG(widget), "text", &text, nullptr);
  json buttons = json::array();
  // The fixed order of this list gives the order of the labels, wherever the buttons stand on
  // screen. A response without a button is left out.
  for (const int response : {GTK_RESPONSE_NO, GTK_RESPONSE_YES})
    if (GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), response))
      buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
  GtkWidget *default_widget = gtk_window_get_default_widget(GTK_WINDOW(widget));
  const char *default_label = default_widget != nullptr && GTK_IS_BUTTON(default_widget)
                                  ? gtk_button_get_label(GTK_BUTTON(default_widget))
                                  : nullptr;
  json described{{"title", gtk_window_get_title(GTK_WINDOW(widget))},
                 {"text", text != nullptr ? text : ""},
                 {"buttons", buttons},
                 {"default", default_label != nullptr ? json(default_label) : json(nullptr)},
                 {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(widget)))}};
  g_free(text);
  return described;
}

// "read" describes the open dialog; anything else answers it, "yes" with yes and the rest with no. Without a
// dialog the reply is null.
void control_dialog(const std::string &what, const std::function<void(json)> &reply) {
  auto &s = shell();
  if (s.dialog == nullptr) {
    reply(ok(nullptr));
    return;
  }
  if (what == "read") {
    reply(ok(describe_dialog(s.dialog)));
    return;
  }
  // This ends the nested loop in confirm_close_while_busy, which goes on only after this call
  // stack has unwound. The reply therefore says that the answer was given, not that closing has
  // finished.
  gtk_dialog_response(GTK_DIALOG(s.dialog), what == "yes" ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
  reply(ok(nullptr));
}

// The main window's state, its geometry, the geometry of the monitor it is on, and the page it shows.
json describe_window(GtkWindow *window) {
  auto &s = shell();
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  // Zeroed first: without a GdkWindow or a known monitor the reply reports a monitor of 0 by 0.
  GdkRectangle monitor{};
  GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (display != nullptr && gdk != nullptr)
    if (GdkMonitor *m = gdk_display_get_monitor_at_window(display, gdk))
      gdk_monitor_get_geometry(m, &monitor);
  return json{{"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)))},
              {"iconified", is_iconified()},
              {"active", static_cast<bool>(gtk_window_is_active(window))},
              {"decorated", static_cast<bool>(gtk_window_get_decorated(window))},
              {"title", gtk_window_get_title(window)},
              {"width", width},
              {"height", height},
              {"x", x},
              {"y", y},
              {"monitor_width", monitor.width},
              {"monitor_height", monitor.height},
              {"start_frame", s.start_frame != nullptr && gtk_widget_get_visible(s.start_frame)},
              {"uri", s.view != nullptr && webkit_web_view_get_uri(s.view) != nullptr
                          ? json(webkit_web_view_get_uri(s.view))
                          : json(nullptr)}};
}

// "iconify" and "close" act on the main window; anything else describes it. Without a window the reply is null.
void control_window(const std::string &what, const std::function<void(json)> &reply) {
  auto &s = shell();
  if (s.window == nullptr) {
    reply(ok(nullptr));
    return;
  }
  if (what == "iconify") {
    gtk_window_iconify(s.window);
    reply(ok(nullptr));
  } else if (what == "close") {
    // The same request as a user's close. The delete event comes later from the main loop, so this
    // reply is not held up by the question, which can then be read or answered with a "dialog"
    // request.
    gtk_window_close(s.window);
    reply(ok(nullptr));
  } else {
    reply(ok(describe_window(s.window)));
  }
}

void control_request(const json &request, std::function<void(json)> reply) {
  // The first key found decides, in the order js, dialog, window: a request with both "js" and
  // "window" only runs the script. A request that is not an object contains no key and is refused.
  if (request.contains("js")) {
    control_script(request["js"].get<std::string>(), std::move(reply));
  } else if (request.contains("dialog")) {
    control_dialog(request["dialog"].get<std::string>(), reply);
  } else if (request.contains("window")) {
    control_window(request["window"].get<std::string>(), reply);
  } else {
    reply(refused("bilinmeyen istek"));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Application.

void create_main_window() {
  auto &s = shell();
  const AppContext &c = s.context;
  GtkWidget *window = gtk_application_window_new(s.app);
  s.window = GTK_WINDOW(window);
  gtk_window_set_title(s.window, c.window_title.c_str());
  gtk_window_set_default_size(s.window, c.width, c.height);
  GdkGeometry hints{};
  hints.min_width = c.min_width;
  hints.min_height = c.min_height;
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // No system title bar, so moving, resizing and closing come from the page through window_op.
  gtk_window_set_decorated(s.window, FALSE);
  gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf *icon = window_icon()) {
    gtk_window_set_icon(s.window, icon);
    // The window keeps its own reference to the icon, so ours can go.
    g_object_unref(icon);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  // Cookies, storage and cache of the web view live under the application's data folder.
  const fs::path webdata = core::data_dir(desktop_settings().client) / "webdata";
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
      "base-data-directory", webdata.c_str(), "base-cache-directory", (webdata / "cache").c_str(), nullptr);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Has to come before the first load, or WebKit would not know how to fetch the entry page.
  webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // Pages of a custom scheme do not count as a secure context by themselves, and some web features
  // depend on that. The second call lets requests to this scheme take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  const std::string allowed = std::string(scheme) + "://*/*";
  const gchar *allow_list[] = {allowed.c_str(), nullptr};
  // Injected at document start, so the bridge exists before the page's own scripts run. The
  // allow-list and the top-frame setting keep it out of other schemes' pages and out of embedded
  // frames.
  WebKitUserScript *script = webkit_user_script_new(bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The part after "::" must equal bridge_handler_name, or messages would arrive at no handler.
  // Connecting before registering leaves no gap in which a message could be lost.
  g_signal_connect(content, "script-message-with-reply-received::varno", G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name.data(), nullptr);

  // The context and the content manager can be set only while the view is being constructed, hence
  // g_object_new with both properties.
  s.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings *settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Returning no widget makes window.open and similar requests open nothing.
  g_signal_connect(
      s.view, "create",
      G_CALLBACK(+[](WebKitWebView *, WebKitNavigationAction *, gpointer) -> GtkWidget * { return nullptr; }), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // The window itself stays open without its web process. Setting the flag makes emit_event return
  // false and drops events that are already queued.
  g_signal_connect(
      s.view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView *, WebKitWebProcessTerminationReason, gpointer) { shell().window_gone = true; }),
      nullptr);
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  // The page draws its own tooltips. The view's native ones outlive the element they belong to (a closed dialog's
  // button, the theme button's former text) and leave a blank window behind where no compositor repaints.
  g_signal_connect(s.view, "query-tooltip",
                   G_CALLBACK(+[](GtkWidget *widget, gint, gint, gboolean, GtkTooltip *, gpointer) -> gboolean {
                     // Stopping the signal here keeps the view's own handler from running; FALSE
                     // says that there is no tooltip to show.
                     g_signal_stop_emission_by_name(widget, "query-tooltip");
                     return FALSE;
                   }),
                   nullptr);
  // The web process takes a moment to draw its first page; until then the window shows its title and a waiting
  // line in the page's own colours rather than an empty rectangle.
  const GdkRGBA page_background{0x15 / 255.0, 0x18 / 255.0, 0x1a / 255.0, 1.0};
  // The same colour as the start frame's background, #15181a, so that hiding the frame causes no
  // flash. Change both together.
  webkit_web_view_set_background_color(s.view, &page_background);
  GtkWidget *overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(s.view));
  s.start_frame = start_frame(c.window_title);
  // Laid over the view, so the page can load underneath and appears as soon as the frame is
  // hidden.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), s.start_frame);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(overlay);
  webkit_web_view_load_uri(s.view, c.entry_uri.c_str());
}

void setup_app() {
  // Shows the window and starts what must not delay it. The agent and the runtime check run on
  // threads because the first may touch the disk and the second may wait for the service.
  auto &s = shell();
  if (s.window != nullptr) {
    gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
    gtk_widget_show(GTK_WIDGET(s.window));
    // Called after the window is shown, since a window minimised at launch can be noticed only
    // once it exists on screen.
    restore_if_minimized();
    gtk_window_present(s.window);
  }
  run_detached(start_agent);
  run_detached(check_runtime_and_prestart);
  if (!s.options.control_socket.empty())
    start_control_socket(s.options.control_socket, control_request);
}

void on_activate(GApplication *, gpointer) {
  auto &s = shell();
  if (s.activated) {
    on_second_instance();
    return;
  }
  // Set before anything is built, so a further activation takes the second-instance path and
  // cannot build a second window.
  s.activated = true;
  // The application lives until one of its exit calls, not until its last window is gone.
  g_application_hold(G_APPLICATION(s.app));
  create_main_window();
  setup_app();
}

// Without a session bus every launch would run as the first: the first one also holds this lock for life.
bool take_single_instance_lock() {
  const fs::path lock = core::data_dir(desktop_settings().client) / "Varno_SingleInstance.lock";
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
  // the lock after this process has ended. With O_NOFOLLOW a symbolic link at this path makes the
  // open fail, which is treated like any other failure to open.
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return true; // nothing to guard with: run rather than refuse
  // Does not wait: a lock held elsewhere fails at once. The kernel releases the lock when the
  // process ends, even after a crash, so a leftover file never blocks a launch.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true; // kept open on purpose
}

} // namespace

// Sets only the version and the entry address; the other members keep the defaults of AppContext.
// The entry path has to begin with a slash, as in "/index.html", because on_decide_policy ignores
// addresses without one after the origin.
AppContext build_app_context(const AppOptions &options) {
  AppContext context;
  context.version = std::string(app_version_text);
  context.entry_uri = std::string(origin) + options.entry_path;
  return context;
}

// Ends the process from any thread without running destructors or exit handlers and without
// waiting for other threads, which may still be using shared state. _exit does not write out
// buffered output, so that is flushed first. The exit status is 0 on every path that ends here.
void exit_application() {
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(0);
}

int run_app(const AppOptions &options) {
  auto &s = shell();
  s.options = options;
  {
    // The record is built on a thread with an 8 MiB stack, as the shell's own builder needs.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void *) -> void * {
          shell().context = build_app_context(shell().options);
          return nullptr;
        },
        nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
      std::abort();
    }
    // Waiting here makes the context complete and visible to this thread before the identifier
    // below is read from it.
    pthread_join(thread, nullptr);
  }
  s.app = gtk_application_new(s.context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);
  GError *error = nullptr;
  // Registering explicitly, before running, is what makes it known whether another instance
  // already owns the identifier. A failure is printed and the start goes on.
  if (!g_application_register(G_APPLICATION(s.app), nullptr, &error)) {
    std::fprintf(stderr, "uygulama kaydedilemedi: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr)
      g_error_free(error);
  }
  // A second launch hands itself over to the running instance and opens nothing.
  if (g_application_get_is_remote(G_APPLICATION(s.app))) {
    // In a remote instance this only forwards the activation to the first process, where
    // on_activate runs.
    const int status = g_application_run(G_APPLICATION(s.app), 0, nullptr);
    g_object_unref(s.app);
    return status == 0 ? 0 : 0;
  }
  // Comes after the remote check, so that with a session bus a second launch can still raise the
  // first window. Without a bus only the lock stops it, and it ends quietly with status 0.
  if (!take_single_instance_lock())
    return 0;
  // Called with no arguments, so GApplication does not parse the command line; the options have
  // already arrived through the parameter.
  const int status = g_application_run(G_APPLICATION(s.app), 0, nullptr);
  if (status != 0)
    std::fputs("uygulama çalıştırılamadı\n", stderr);
  g_object_unref(s.app);
  return status;
}

} // namespace varno::desktop
