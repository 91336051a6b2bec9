#include "gui/app/src/client/service_client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/src/security/security.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

std::string read_small_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Addresses, as /proc/net writes them, from which a listener takes connections to 127.0.0.1.
bool takes_loopback_v4(std::string_view address) { return address == "0100007F" || address == "00000000"; }
bool takes_loopback_v6(std::string_view address) {
  return address == "00000000000000000000000000000000" || address == "0000000000000000FFFF00000100007F";
}

} // namespace

std::string token_header() {
  return fmt::format("{}: {}", token_header_name, core::loopback_token(desktop_settings().client));
}

HttpRequest with_service_token(HttpRequest request) {
  request.headers.push_back(token_header());
  return request;
}

std::vector<uid_t> loopback_listener_uids(std::string_view proc_net_text, std::uint16_t port, bool ipv6) {
  std::vector<uid_t> owners;
  std::istringstream lines{std::string(proc_net_text)};
  std::string line;
  std::getline(lines, line); // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != "0A") // LISTEN
      continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos)
      continue;
    unsigned long local_port = 0;
    try {
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (local_port != port || !(ipv6 ? takes_loopback_v6(address) : takes_loopback_v4(address)))
      continue;
    try {
      owners.push_back(static_cast<uid_t>(std::stoul(uid)));
    } catch (...) {
      owners.push_back(static_cast<uid_t>(-1)); // unreadable counts as someone else's
    }
  }
  return owners;
}

std::expected<void, std::string> verify_service_listener() {
  const auto &settings = desktop_settings();
  const uid_t me = getuid();
  for (const bool ipv6 : {false, true}) {
    const std::string text = read_small_file(ipv6 ? settings.proc_net_tcp6 : settings.proc_net_tcp);
    for (const uid_t owner : loopback_listener_uids(text, settings.port, ipv6))
      if (owner != me)
        return std::unexpected(fmt::format("Doküman servisi doğrulanamadı: 127.0.0.1:{} başka bir kullanıcının "
                                           "sürecinde — belirteç gönderilmedi.",
                                           settings.port));
  }
  return {};
}

std::expected<json, std::string> decode_json(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception &e) {
    return std::unexpected(fmt::format("yanıt JSON değil: {}", e.what()));
  }
}

std::expected<json, std::string> service_get() {
  HttpRequest request;
  request.url = base_address() + "/health";
  request.timeout = desktop_settings().status_timeout;
  auto reply = send_to_service(std::move(request));
  if (!reply)
    return std::unexpected(reply.error().text);
  return decode_json(reply->body);
}

std::expected<void, std::string> service_post(std::string_view route) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_address() + std::string(route);
  request.timeout = desktop_settings().post_timeout;
  auto reply = send_to_service(std::move(request));
  if (!reply)
    return std::unexpected(reply.error().text);
  return {};
}

bool service_busy() {
  HttpRequest request;
  request.url = base_address() + "/health";
  request.timeout = desktop_settings().busy_timeout;
  auto reply = http_send(request);
  if (!reply)
    return reply.error().timed_out;
  auto value = decode_json(reply->body);
  if (!value)
    return true;
  return value->is_object() && value->contains("status") && (*value)["status"] == "running";
}

std::expected<json, std::string> response_json(const HttpReply &reply, std::string_view prefix) {
  auto value = decode_json(reply.body);
  if (!value)
    return std::unexpected(fmt::format("{}: yanıt okunamadı ({})", prefix, value.error()));
  if (value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end() && error->is_string() && !error->get_ref<const std::string &>().empty())
      return std::unexpected(fmt::format("{}: {}", prefix, error->get_ref<const std::string &>()));
  }
  if (reply.status >= 200 && reply.status <= 299)
    return value;
  return std::unexpected(fmt::format("{}: HTTP {}", prefix, reply.status));
}

} // namespace varno::desktop

namespace varno::desktop {

std::expected<HttpReply, HttpError> send_to_service(HttpRequest request) {
  if (auto owner = verify_service_listener(); !owner)
    return std::unexpected(HttpError{owner.error(), false});
  return http_send(with_service_token(std::move(request)));
}

std::expected<long, HttpError> stream_from_service(HttpRequest request, const PieceHandler &on_piece) {
  if (auto owner = verify_service_listener(); !owner)
    return std::unexpected(HttpError{owner.error(), false});
  return http_stream(with_service_token(std::move(request)), on_piece);
}

} // namespace varno::desktop
