#include "doclayer/src/bin/varno_docsvc/server.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "doclayer/src/bin/varno_docsvc/config.hpp"
#include "doclayer/src/bin/varno_docsvc/progress.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"

namespace varno::docsvc {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::size_t header_limit = 64 * 1024;
constexpr std::size_t body_chunk = 64 * 1024;
constexpr unsigned worker_count = 4;

void write_stderr_line(const std::string &line) {
  std::string out = line + '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// One client connection. Its reader thread reads request heads; a worker reads the body (if the handler wants
// it) and writes the reply, while the reader waits; so the socket is never used by two threads at once.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::buffer_body>> parser;
  bool body_taken = false;
  bool body_failed = false;

  void close() {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Closing with unread bytes pending makes the system reset the connection, and a client may then lose the
  // reply it has not read yet. So the sending side is shut first and what the client still sends is drained for
  // a short, bounded while.
  void close_after_reply() {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Waited for with poll: a blocking read of the socket library would wait for a silent client forever and
    // keep this connection's thread and descriptor.
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!ec && drained < drain_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd ready{socket.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 200))) <= 0) {
        break;
      }
      auto n = ::recv(socket.native_handle(), sink.data(), sink.size(), MSG_DONTWAIT);
      if (n <= 0) {
        break;
      }
      drained += static_cast<std::size_t>(n);
    }
    close();
  }

  static constexpr std::size_t drain_limit = 1024 * 1024;
};

enum class AfterReply { keep_alive, close, handed_off };

struct PendingRequest {
  std::shared_ptr<Connection> connection;
  std::promise<AfterReply> done;
};

// The shared listener: accepted connections feed one queue of requests that the four workers take from.
class Listener {
public:
  Listener() : acceptor_(io_) {}

  beast::error_code open(const tcp::endpoint &endpoint) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
      acceptor_.listen(net::socket_base::max_listen_connections, ec);
    }
    return ec;
  }

  std::uint16_t local_port() const {
    beast::error_code ec;
    auto endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
  }

  void start_accepting(const std::shared_ptr<Listener> &self) {
    std::thread([self] { self->accept_loop(self); }).detach();
  }

  void push(std::shared_ptr<PendingRequest> request) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
    }
    ready_.notify_one();
  }

  std::shared_ptr<PendingRequest> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    auto request = std::move(queue_.front());
    queue_.pop_front();
    return request;
  }

private:
  void accept_loop(const std::shared_ptr<Listener> &self) {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) {
        if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
          return;
        }
        // Out of descriptors and the like: give the system a moment instead of spinning on the same error.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      try {
        auto connection = std::make_shared<Connection>(std::move(socket));
        std::thread([self, connection] {
          try {
            read_requests(self, connection);
          } catch (...) {
            connection->close();
          }
        }).detach();
      } catch (...) {
        // No thread for this connection: it is dropped (the socket closes with its owner).
      }
    }
  }

  static void reply_bad_request(Connection &connection) {
    http::response<http::string_body> response{http::status::bad_request, 11};
    response.set(http::field::content_type, std::string(json_content_type));
    response.body() = dump_json(nlohmann::json{{"error", "geçersiz istek"}});
    response.keep_alive(false);
    response.prepare_payload();
    beast::error_code ignored;
    http::write(connection.socket, response, ignored);
  }

  static void read_requests(std::shared_ptr<Listener> self, std::shared_ptr<Connection> connection) {
    for (;;) {
      connection->parser.emplace();
      connection->parser->header_limit(header_limit);
      // Body limits belong to the body readers, which stop where they must.
      connection->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      connection->body_taken = false;
      connection->body_failed = false;
      beast::error_code ec;
      http::read_header(connection->socket, connection->buffer, *connection->parser, ec);
      if (ec) {
        // A malformed head never reaches a worker; the connection alone is closed.
        if (ec != http::error::end_of_stream && ec != net::error::eof && ec != net::error::connection_reset) {
          reply_bad_request(*connection);
        }
        connection->close_after_reply();
        return;
      }
      auto pending = std::make_shared<PendingRequest>();
      pending->connection = connection;
      auto after = pending->done.get_future();
      self->push(std::move(pending));
      AfterReply next = AfterReply::close;
      try {
        next = after.get();
      } catch (const std::future_error &) {
      }
      switch (next) {
      case AfterReply::keep_alive:
        continue;
      case AfterReply::close:
        connection->close_after_reply();
        return;
      case AfterReply::handed_off:
        return;
      }
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<PendingRequest>> queue_;
};

BodyRead read_connection_body(Connection &connection, std::size_t limit) {
  BodyRead read;
  if (connection.body_taken) {
    return read;
  }
  connection.body_taken = true;
  auto &parser = *connection.parser;
  beast::error_code ec;
  if (!parser.is_done()) {
    auto expect = parser.get()[http::field::expect];
    if (ascii_iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(connection.socket, net::buffer(go_on.data(), go_on.size()), ec);
    }
  }
  std::vector<char> chunk(body_chunk);
  while (!ec && !parser.is_done() && read.bytes.size() < limit) {
    auto want = std::min(chunk.size(), limit - read.bytes.size());
    parser.get().body().data = chunk.data();
    parser.get().body().size = want;
    parser.get().body().more = true;
    http::read(connection.socket, connection.buffer, parser, ec);
    if (ec == http::error::need_buffer) {
      ec = {};
    }
    read.bytes.append(chunk.data(), want - parser.get().body().size);
  }
  if (ec) {
    connection.body_failed = true;
    read.error = ec.message();
  }
  return read;
}

Request make_connection_request(const std::shared_ptr<Connection> &connection) {
  const auto &head = connection->parser->get();
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto &field : head) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.token = load_token();
  std::weak_ptr<Connection> weak = connection;
  request.read_body = [weak](std::size_t limit) {
    auto connection = weak.lock();
    return connection ? read_connection_body(*connection, limit) : BodyRead{};
  };
  return request;
}

AfterReply send_reply(Connection &connection, const Reply &reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (const auto &[name, value] : reply.headers) {
    response.insert(beast::string_view(name), beast::string_view(value));
  }
  response.body() = reply.body;
  // A body left unread would be taken for the next request: close instead.
  bool reuse = keep_alive && connection.parser->is_done() && !connection.body_failed;
  response.keep_alive(reuse);
  response.prepare_payload();
  beast::error_code ec;
  http::write(connection.socket, response, ec);
  return (reuse && !ec) ? AfterReply::keep_alive : AfterReply::close;
}

void stream_progress(std::shared_ptr<Connection> connection, unsigned version, std::uint64_t from) {
  http::response<http::empty_body> response{http::status::ok, version};
  response.set(http::field::content_type, "text/event-stream");
  response.set(http::field::cache_control, "no-cache");
  bool chunked = version >= 11;
  if (chunked) {
    response.chunked(true);
  } else {
    response.keep_alive(false);
  }
  beast::error_code ec;
  http::response_serializer<http::empty_body> serializer{response};
  http::write_header(connection->socket, serializer, ec);
  ProgressStream stream(from);
  std::vector<char> room(64 * 1024);
  while (!ec) {
    auto n = stream.read(room.data(), room.size());
    if (n == 0) {
      break;
    }
    if (chunked) {
      net::write(connection->socket, http::make_chunk(net::buffer(room.data(), n)), ec);
    } else {
      net::write(connection->socket, net::buffer(room.data(), n), ec);
    }
  }
  if (!ec && chunked) {
    net::write(connection->socket, http::make_chunk_last(), ec);
  }
  connection->close_after_reply();
}

// Handles one request taken from the queue. Returns false when this worker must end.
bool serve_one(const RouteTable &table, PendingRequest &pending) {
  auto connection = pending.connection;
  auto request = make_connection_request(connection);
  const auto &head = connection->parser->get();
  unsigned version = head.version();
  bool keep_alive = head.keep_alive();
  auto path = request_path(request.target);
  if (request.method == "GET" && path == "/progress") {
    if (!request.token.empty() && !has_valid_token(request.headers, request.token)) {
      pending.done.set_value(send_reply(*connection, error_response("yetkisiz", 403), version, keep_alive));
      return true;
    }
    auto from = parse_unsigned_decimal(query_param(request.target, "from")).value_or(0);
    try {
      std::thread([connection, version, from] {
        try {
          stream_progress(connection, version, from);
        } catch (...) {
          connection->close();
        }
      }).detach();
    } catch (const std::system_error &) {
      pending.done.set_value(AfterReply::close);
      return false;
    }
    pending.done.set_value(AfterReply::handed_off);
    return true;
  }
  auto reply = guarded_route(table, request);
  pending.done.set_value(send_reply(*connection, reply, version, keep_alive));
  return true;
}

void serve_requests(std::shared_ptr<Listener> listener, const RouteTable &table) {
  for (;;) {
    auto pending = listener->next();
    bool go_on = true;
    try {
      go_on = serve_one(table, *pending);
    } catch (...) {
      // Whatever went wrong outside the handler, the connection is dropped and its reader released.
      try {
        pending->done.set_value(AfterReply::close);
      } catch (const std::future_error &) {
      }
    }
    if (!go_on) {
      return;
    }
  }
}

std::expected<std::shared_ptr<Listener>, std::string> open_listener(std::uint16_t port) {
  auto listener = std::make_shared<Listener>();
  net::io_context io;
  tcp::resolver resolver(io);
  beast::error_code ec;
  auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port), ec);
  if (!ec && endpoints.empty()) {
    ec = net::error::host_not_found;
  }
  if (!ec) {
    ec = listener->open(*endpoints.begin());
  }
  if (ec) {
    return std::unexpected(ec.message());
  }
  return listener;
}

void run_worker(const std::shared_ptr<Listener> &listener, const RouteTable &table) {
  try {
    serve_requests(listener, table);
  } catch (...) {
    // A worker that fails is not restarted; the others go on serving.
  }
}

} // namespace

Reply guarded_route(const RouteTable &table, Request &request) {
  try {
    return route_request(table, request);
  } catch (...) {
    write_stderr_line("[HATA] istek işlenirken iç hata (panik) — bağlantı 500 ile kapatıldı");
    return error_response("iç hata (panik)", 500);
  }
}

std::expected<std::uint16_t, std::string> serve_in_background(const RouteTable &table) {
  auto listener = open_listener(0);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  auto port = (*listener)->local_port();
  try {
    (*listener)->start_accepting(*listener);
    for (unsigned i = 0; i < worker_count; ++i) {
      std::thread([listener = *listener, &table] { run_worker(listener, table); }).detach();
    }
  } catch (const std::system_error &e) {
    return std::unexpected(std::string(e.what()));
  }
  return port;
}

int run_service() {
  // A client that hangs up mid-reply must cost only that reply, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto port = load_port();
  auto listener = open_listener(port);
  if (!listener) {
    write_stderr_line(fmt::format("[HATA] servis başlatılamadı (port {} dolu olabilir): {}", port, listener.error()));
    return 1;
  }
  auto start_line = fmt::format("{} http://127.0.0.1:{} — port açık, hazırlık sürüyor\n", lifecycle_tag, port);
  std::fwrite(start_line.data(), 1, start_line.size(), stdout);
  std::fflush(stdout);

  const auto &table = service_routes();
  std::vector<std::thread> workers;
  try {
    std::thread(warm_up).detach();
    (*listener)->start_accepting(*listener);
    for (unsigned i = 0; i < worker_count; ++i) {
      workers.emplace_back([listener = *listener, &table] { run_worker(listener, table); });
    }
  } catch (const std::system_error &e) {
    write_stderr_line(fmt::format("[HATA] servis iş parçacığı başlatılamadı: {}", e.what()));
    std::_Exit(1);
  }
  listener->reset();
  for (auto &worker : workers) {
    worker.join();
  }
  return 0;
}

} // namespace varno::docsvc
