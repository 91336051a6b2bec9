#include "doclayer/src/bin/varno_docsvc/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/config.hpp"
#include "doclayer/src/bin/varno_docsvc/progress.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/service/json_text.hpp"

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

using Clock = std::chrono::steady_clock;

// Descriptors kept free of connections for the files, pipes and engine processes of jobs.
constexpr std::uint64_t descriptor_reserve = 128;
constexpr std::size_t connection_ceiling = 4096;

// The socket library's blocking reads and writes wait for ever; this stream over the same socket waits with poll
// and gives up at a deadline, so a silent or non-reading client cannot hold a thread.
class TimedStream {
public:
  using executor_type = tcp::socket::executor_type;

  TimedStream(tcp::socket &socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers> std::size_t read_some(const Buffers &buffers, beast::error_code &ec) {
    auto buffer = first_non_empty<net::mutable_buffer>(buffers);
    if (buffer.size() == 0) {
      ec = {};
      return 0;
    }
    return transfer(POLLIN, ec, [&] {
      return ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  }
  template <class Buffers> std::size_t read_some(const Buffers &buffers) {
    beast::error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) {
      throw beast::system_error(ec);
    }
    return n;
  }
  template <class Buffers> std::size_t write_some(const Buffers &buffers, beast::error_code &ec) {
    auto buffer = first_non_empty<net::const_buffer>(buffers);
    if (buffer.size() == 0) {
      ec = {};
      return 0;
    }
    return transfer(POLLOUT, ec, [&] {
      return ::send(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  }
  template <class Buffers> std::size_t write_some(const Buffers &buffers) {
    beast::error_code ec;
    auto n = write_some(buffers, ec);
    if (ec) {
      throw beast::system_error(ec);
    }
    return n;
  }

private:
  template <class Buffer, class Buffers> static Buffer first_non_empty(const Buffers &buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) {
        return buffer;
      }
    }
    return Buffer();
  }

  template <class Transfer> std::size_t transfer(short events, beast::error_code &ec, Transfer &&attempt) {
    ec = {};
    for (;;) {
      const auto n = attempt();
      if (n > 0) {
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        // The peer has closed its sending side (a send of a non-empty buffer never returns 0).
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        ec = net::error::timed_out;
        return 0;
      }
      pollfd ready{socket_.native_handle(), events, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, 60'000))) < 0 && errno != EINTR) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  tcp::socket &socket_;
  Clock::time_point deadline_;
};

// One client connection. Its reader thread reads request heads and writes replies; a worker reads the body (if
// the handler wants it) and makes the reply, while the reader waits; so the socket is never used by two threads
// at once.
// Open connections, and how many of them have been told to close to make room but have not let go yet.
struct ConnectionCount {
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> closing{0};
};

struct Connection {
  Connection(tcp::socket s, const ConnectionLimits &l, std::shared_ptr<ConnectionCount> c)
      : socket(std::move(s)), limits(l), count(std::move(c)) {
    count->open.fetch_add(1);
  }
  ~Connection() {
    if (evicted.load()) {
      count->closing.fetch_sub(1);
    }
    count->open.fetch_sub(1);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  tcp::socket socket;
  const ConnectionLimits limits;
  std::shared_ptr<ConnectionCount> count;
  std::atomic<bool> evicted{false};
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::buffer_body>> parser;
  bool body_taken = false;
  bool body_failed = false;

  TimedStream writing() { return TimedStream(socket, Clock::now() + limits.write_timeout); }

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
    auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!ec && drained < drain_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

// What a worker hands back to the connection's reader: the reply to write (none when a progress stream took the
// connection) and whether the connection may serve another request afterwards.
struct Outcome {
  AfterReply after = AfterReply::close;
  std::optional<http::response<http::string_body>> response;
};

struct PendingRequest {
  std::shared_ptr<Connection> connection;
  std::promise<Outcome> done;
};

// The shared listener: accepted connections feed one queue of requests that the four workers take from.
class Listener {
public:
  explicit Listener(ConnectionLimits limits) : limits_(limits), acceptor_(io_) {
    if (limits_.max_connections == 0) {
      limits_.max_connections = default_connection_cap();
    }
  }

  ~Listener() {
    if (reserve_fd_ >= 0) {
      ::close(reserve_fd_);
    }
  }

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
    // Taken before the accepting thread starts, so the descriptors the service holds are settled once it serves.
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
  static std::size_t default_connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return connection_ceiling;
    }
    const std::uint64_t soft = limit.rlim_cur;
    const std::uint64_t usable = soft > 2 * descriptor_reserve ? soft - descriptor_reserve : soft / 2;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(usable, 8, connection_ceiling));
  }

  // Makes room for a new connection when the cap is reached: the connection that has waited longest for a
  // request head is closed (its reader wakes and lets go). A connection waits from the moment it is accepted, so
  // one whose reader has not started yet can be made room for too. A service full of silent clients thus still
  // answers a new one. False when every open connection is busy with a request.
  bool make_room() {
    std::lock_guard lock(waiting_mutex_);
    if (waiting_.empty()) {
      return false;
    }
    auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const auto &a, const auto &b) { return a.second.since < b.second.since; });
    // The entry goes before its reader can end, so the connection and its descriptor are still alive here.
    oldest->first->evicted.store(true);
    count_->closing.fetch_add(1);
    ::shutdown(oldest->second.fd, SHUT_RDWR);
    waiting_.erase(oldest);
    return true;
  }

  // Whether a new connection may be served: below the cap, or once room is made. Connections told to close
  // still hold descriptors, so beyond a margin over the cap new ones are refused until they have gone.
  bool admit() {
    const std::size_t margin = limits_.max_connections + limits_.max_connections / 4 + 1;
    // Connections told to close go within moments: they are waited for briefly rather than the new one refused.
    for (int i = 0; i < 200 && count_->open.load() >= margin && count_->closing.load() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto open = count_->open.load();
    if (open >= margin) {
      return false;
    }
    return open - std::min(open, count_->closing.load()) < limits_.max_connections || make_room();
  }

  struct Waiting {
    int fd = -1;
    Clock::time_point since;
  };

  // A connection already waiting since its accept keeps its place; one made room for never waits again.
  void start_waiting(Connection *connection) {
    std::lock_guard lock(waiting_mutex_);
    if (!connection->evicted.load()) {
      waiting_.try_emplace(connection, Waiting{connection->socket.native_handle(), Clock::now()});
    }
  }

  void stop_waiting(Connection *connection) {
    std::lock_guard lock(waiting_mutex_);
    waiting_.erase(connection);
  }

  // Out of descriptors, the pending connection would stay in the backlog and every accept would fail at once:
  // a descriptor kept for this frees one, the connection is taken and closed, and the descriptor is kept again.
  void shed_pending_connection() {
    if (reserve_fd_ >= 0) {
      ::close(reserve_fd_);
      reserve_fd_ = -1;
    }
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    }
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  void accept_loop(const std::shared_ptr<Listener> &self) {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) {
        if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
          return;
        }
        if (ec == net::error::no_descriptors || ec.value() == ENFILE) {
          shed_pending_connection();
        }
        // Give the system a moment instead of spinning on the same error.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (!admit()) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      std::shared_ptr<Connection> connection;
      try {
        connection = std::make_shared<Connection>(std::move(socket), limits_, count_);
        start_waiting(connection.get());
        std::thread([self, connection] {
          try {
            self->read_requests(connection);
          } catch (...) {
            self->stop_waiting(connection.get());
            connection->close();
          }
        }).detach();
      } catch (...) {
        // No thread for this connection: it is dropped (the socket closes with its owner).
        if (connection) {
          stop_waiting(connection.get());
        }
      }
    }
  }

  static void reply_bad_request(Connection &connection) {
    http::response<http::string_body> response{http::status::bad_request, 11};
    response.set(http::field::content_type, std::string(json_content_type));
    response.body() = doclayer::dump_json(nlohmann::json{{"error", "geçersiz istek"}});
    response.keep_alive(false);
    response.prepare_payload();
    beast::error_code ignored;
    auto stream = connection.writing();
    http::write(stream, response, ignored);
  }

  void read_requests(const std::shared_ptr<Connection> &connection) {
    for (;;) {
      connection->parser.emplace();
      connection->parser->header_limit(header_limit);
      // Body limits belong to the body readers, which stop where they must.
      connection->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      connection->body_taken = false;
      connection->body_failed = false;
      beast::error_code ec;
      start_waiting(connection.get());
      TimedStream head_stream(connection->socket, Clock::now() + limits_.head_timeout);
      http::read_header(head_stream, connection->buffer, *connection->parser, ec);
      stop_waiting(connection.get());
      if (ec) {
        // A malformed head never reaches a worker; the connection alone is closed. A client that ends, stays
        // silent too long or is made room for gets no reply.
        if (ec == net::error::timed_out || ec == net::error::eof || ec == http::error::end_of_stream ||
            ec == net::error::connection_reset || ec == net::error::not_connected) {
          connection->close();
        } else {
          reply_bad_request(*connection);
          connection->close_after_reply();
        }
        return;
      }
      auto pending = std::make_shared<PendingRequest>();
      pending->connection = connection;
      auto done = pending->done.get_future();
      push(std::move(pending));
      Outcome outcome;
      try {
        outcome = done.get();
      } catch (const std::future_error &) {
      }
      if (outcome.after == AfterReply::handed_off) {
        return;
      }
      // The reply is written here, not by the worker: a client that does not read holds its own thread only.
      if (outcome.response) {
        auto stream = connection->writing();
        http::write(stream, *outcome.response, ec);
      }
      if (ec || outcome.after != AfterReply::keep_alive) {
        connection->close_after_reply();
        return;
      }
    }
  }

  ConnectionLimits limits_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  int reserve_fd_ = -1;
  std::shared_ptr<ConnectionCount> count_ = std::make_shared<ConnectionCount>();
  std::mutex waiting_mutex_;
  std::map<Connection *, Waiting> waiting_;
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
      auto stream = connection.writing();
      net::write(stream, net::buffer(go_on.data(), go_on.size()), ec);
    }
  }
  TimedStream stream(connection.socket, Clock::now() + connection.limits.body_timeout);
  std::vector<char> chunk(body_chunk);
  while (!ec && !parser.is_done() && read.bytes.size() < limit) {
    auto want = std::min(chunk.size(), limit - read.bytes.size());
    parser.get().body().data = chunk.data();
    parser.get().body().size = want;
    parser.get().body().more = true;
    http::read(stream, connection.buffer, parser, ec);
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

Outcome prepare_reply(const Connection &connection, const Reply &reply, unsigned version, bool keep_alive) {
  Outcome outcome;
  auto &response = outcome.response.emplace(static_cast<http::status>(reply.status), version);
  for (const auto &[name, value] : reply.headers) {
    response.insert(beast::string_view(name), beast::string_view(value));
  }
  response.body() = reply.body;
  // A body left unread would be taken for the next request: close instead.
  bool reuse = keep_alive && connection.parser->is_done() && !connection.body_failed;
  response.keep_alive(reuse);
  response.prepare_payload();
  outcome.after = reuse ? AfterReply::keep_alive : AfterReply::close;
  return outcome;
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
  {
    auto stream = connection->writing();
    http::write_header(stream, serializer, ec);
  }
  ProgressStream progress(from);
  std::vector<char> room(64 * 1024);
  while (!ec) {
    auto n = progress.read(room.data(), room.size());
    if (n == 0) {
      break;
    }
    // Each piece must be taken within the write bound: a client that stops reading ends its stream.
    auto stream = connection->writing();
    if (chunked) {
      net::write(stream, http::make_chunk(net::buffer(room.data(), n)), ec);
    } else {
      net::write(stream, net::buffer(room.data(), n), ec);
    }
  }
  if (!ec && chunked) {
    auto stream = connection->writing();
    net::write(stream, http::make_chunk_last(), ec);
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
      pending.done.set_value(prepare_reply(*connection, error_response("yetkisiz", 403), version, keep_alive));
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
      pending.done.set_value(Outcome{});
      return false;
    }
    pending.done.set_value(Outcome{AfterReply::handed_off, std::nullopt});
    return true;
  }
  auto reply = guarded_route(table, request);
  pending.done.set_value(prepare_reply(*connection, reply, version, keep_alive));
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
        pending->done.set_value(Outcome{});
      } catch (const std::future_error &) {
      }
    }
    if (!go_on) {
      return;
    }
  }
}

[[nodiscard]] std::expected<std::shared_ptr<Listener>, std::string> open_listener(std::uint16_t port,
                                                                                  ConnectionLimits limits) {
  auto listener = std::make_shared<Listener>(limits);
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

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return limit.rlim_cur;
}

[[nodiscard]] std::expected<std::uint16_t, std::string> serve_in_background(const RouteTable &table,
                                                                            ConnectionLimits limits) {
  auto listener = open_listener(0, limits);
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

int run_service(const WarmUpOptions &warm_up_options) {
  // A client that hangs up mid-reply must cost only that reply, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // ONNX Runtime (the layout model here, the engine processes through the inherited environment) opens a
  // telemetry store under ~/.cache whenever an environment is made, unless the environment says no; set before
  // any thread can read the environment.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  // Every connection holds a descriptor; the common soft limit of 1,024 is far below what the system allows.
  raise_descriptor_limit();

  auto port = load_port();
  auto listener = open_listener(port, ConnectionLimits{});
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
    std::thread(warm_up, warm_up_options).detach();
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
