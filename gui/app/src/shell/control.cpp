/*
 * Feeds JSON requests from a Unix socket to a handler on the main loop. One thread accepts, and
 * each connection gets its own thread that cuts the stream into lines, hands a call to the default
 * main context and waits on a future. A connection therefore moves on only once the handler has
 * answered.
 */
#include "gui/app/src/shell/control.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace varno::desktop {

namespace {

struct MainCall {
  ControlHandler *handler;
  nlohmann::json request;
  std::shared_ptr<std::promise<nlohmann::json>> promise;
};

gboolean run_on_main(gpointer data) {
  std::unique_ptr<MainCall> call(static_cast<MainCall *>(data));
  // The answer callback holds its own share of the promise, because `call` is freed on return
  // while the answer may come later.
  auto promise = call->promise;
  (*call->handler)(call->request, [promise](nlohmann::json answer) { promise->set_value(std::move(answer)); });
  return G_SOURCE_REMOVE;
}

void serve_connection(int fd, ControlHandler *handler) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0)
      break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one; an unfinished tail stays in the buffer for
    // the next read.
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      nlohmann::json answer;
      try {
        auto call = std::make_unique<MainCall>();
        call->handler = handler;
        call->request = nlohmann::json::parse(line);
        call->promise = std::make_shared<std::promise<nlohmann::json>>();
        auto future = call->promise->get_future();
        g_main_context_invoke(nullptr, run_on_main, call.release());
        answer = future.get();
      } catch (const std::exception &e) {
        answer = {{"error", e.what()}};
      }
      // Invalid UTF-8 is replaced rather than thrown on: this line is outside the `try`, and an
      // exception leaving the thread would end the process.
      const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      if (write(fd, text.data(), text.size()) < 0)
        break;
    }
  }
  close(fd);
}

} // namespace

void start_control_socket(const std::string &path, ControlHandler handler) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof addr.sun_path)
    return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left at this path would make `bind` fail.
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0) {
    close(listener);
    return;
  }
  auto *kept = new ControlHandler(std::move(handler)); // lives as long as the process
  std::thread([listener, kept] {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      std::thread(serve_connection, fd, kept).detach();
    }
  }).detach();
}

} // namespace varno::desktop
