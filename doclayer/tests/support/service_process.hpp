// Runs the real varno_docsvc program for black-box tests and talks to it over loopback HTTP.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::testing {

inline std::filesystem::path docsvc_program() {
  const char *dir = std::getenv("VARNO_BUILD_DIR");
  return std::filesystem::path(dir != nullptr ? dir : VARNO_BUILD_DIR) / "varno_docsvc";
}

inline std::uint16_t free_loopback_port() {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The path and query of an address on the service.
inline std::string target_of(const std::string &url) {
  const auto slash = url.find('/', std::string("http://").size());
  return slash == std::string::npos ? url : url.substr(slash);
}

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One request on a fresh connection with the loopback Host and, when given, the token header.
inline HttpReply http_call(std::uint16_t port, const std::string &method, const std::string &target,
                           const std::string &body = {}, const std::string &token = {}) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) {
    raw += "X-Varno-Token: " + token + "\r\n";
  }
  if (method == "POST" || !body.empty()) {
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "Connection: close\r\n\r\n" + body;
  net::write(socket, net::buffer(raw));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1u << 28);
  http::read(socket, buffer, parser);
  HttpReply reply;
  reply.status = parser.get().result_int();
  for (const auto &field : parser.get()) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    reply.headers[name] = std::string(field.value());
  }
  reply.body = parser.get().body();
  return reply;
}

// How a run of the service is started besides its environment.
struct ServiceLaunch {
  std::filesystem::path program = docsvc_program();
  std::filesystem::path cwd; // empty: the test's own working folder
  // When not 0, both the soft and the hard limit of open descriptors of the child.
  rlim_t descriptor_limit = 0;
  std::optional<std::uint16_t> port; // none: a free loopback port
};

// One run of the service with its own environment (entries given first win); standard output and error go to
// files in a private folder. The process is killed at the end of the scope.
class ServiceProcess {
public:
  explicit ServiceProcess(std::vector<std::string> env, std::string token = "tok", ServiceLaunch launch = {})
      : port_(launch.port ? *launch.port : free_loopback_port()), token_(std::move(token)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varno_svc_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp");
    }
    dir_ = pattern;
    if (!token_.empty()) {
      env.push_back("VARNO_TOKEN=" + token_);
    }
    env.push_back("VARNO_PORT=" + std::to_string(port_));
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char *> envp;
    for (auto &item : env) {
      envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::string exe = launch.program.string();
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();
    const std::string cwd = launch.cwd.string();
    const rlim_t descriptor_limit = launch.descriptor_limit;
    char *argv[] = {exe.data(), nullptr};
    // The child only makes system calls: everything is prepared before the fork.
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        ::_exit(126);
      }
      if (descriptor_limit != 0) {
        const rlimit limit{descriptor_limit, descriptor_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
          ::_exit(125);
        }
      }
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ServiceProcess(const ServiceProcess &) = delete;
  ServiceProcess &operator=(const ServiceProcess &) = delete;
  ~ServiceProcess() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_text_file(dir_ / "out"); }
  std::string err() const { return read_text_file(dir_ / "err"); }

  // Waits until the start line is out and a connection is accepted.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exit_status(std::chrono::milliseconds(0))) {
        return false;
      }
      if (!out().empty()) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        if (!ec) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit code once the process has ended within `wait` (-1 when a signal ended it), else nothing.
  std::optional<int> exit_status(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      int status = 0;
      if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (exited_) {
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  void kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      code_ = -1;
    }
  }

  HttpReply call(const std::string &method, const std::string &target, const std::string &body = {}) const {
    return http_call(port_, method, target, body, token_);
  }
  HttpReply get(const std::string &target) const { return call("GET", target); }

  // The job's progress events from the first one, read until the stream ends (after the job's "done").
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::istringstream body(call("GET", "/progress?from=0").body);
    for (std::string line; std::getline(body, line);) {
      if (line.starts_with("data: ")) {
        out.push_back(nlohmann::json::parse(line.substr(6)));
      }
    }
    return out;
  }
  HttpReply post(const std::string &target, const nlohmann::json &body) const {
    return call("POST", target, body.dump());
  }

private:
  std::uint16_t port_;
  std::string token_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = 0;
};

} // namespace varno::testing
