/*
 * Turns a command name into one HTTP exchange with the document service. A caller looks the name
 * up with service_request_for and passes the row it gets to run_service_request, which starts the
 * service first where the row asks for it, sends the request and reads the reply under the row's
 * rule. The table is constant, so the functions here share no mutable state of their own.
 */
#include "gui/app/src/commands/requests.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

namespace {

using std::chrono::seconds;

struct NamedRequest {
  std::string_view command;
  ServiceRequest request;
};

// The count must match the rows: one row too many does not compile, and one too few leaves a blank
// entry that an empty command name would match.
const std::array<NamedRequest, 9> requests{{
    {"save_zones",
     {"POST", "/save_zones", seconds(20), ReplyRule::strict, ServiceFirst::no, "Kaydetme hatası", "Kaydetme hatası"}},
    {"load_review",
     {"POST", "/load_review", seconds(30), ReplyRule::plain, ServiceFirst::error_unchanged, "Yükleme hatası",
      "Yükleme hatası"}},
    {"scan_progress", {"GET", "/scan_progress", seconds(3), ReplyRule::plain, ServiceFirst::no, "", ""}},
    {"reprocess_page",
     {"POST", "/reprocess_page", seconds(1800), ReplyRule::strict, ServiceFirst::error_wrapped,
      "Sayfa yeniden işlenemedi", "Sayfa yeniden işlenemedi"}},
    {"project_suggest",
     {"POST", "/project_suggest", seconds(30), ReplyRule::plain, ServiceFirst::error_wrapped, "Proje adı önerilemedi",
      "Proje adı önerilemedi"}},
    {"scan",
     {"POST", "/scan", seconds(900), ReplyRule::plain, ServiceFirst::error_wrapped, "Dosya taraması hatası",
      "Dosya taraması hatası"}},
    {"hardware",
     {"GET", "/hardware", seconds(15), ReplyRule::plain, ServiceFirst::error_wrapped, "Donanım taraması hatası",
      "Donanım taraması hatası"}},
    {"projects",
     {"POST", "/projects", seconds(60), ReplyRule::plain, ServiceFirst::error_wrapped, "Proje listesi alınamadı",
      "Proje listesi alınamadı"}},
    {"relayout",
     {"POST", "/relayout", seconds(120), ReplyRule::strict, ServiceFirst::no, "Yeniden düzen hatası",
      "Yön uygulanamadı"}},
}};

// An empty prefix returns the text as it is, so a row such as scan_progress gives no stray ": " at
// the front.
std::string led_by(std::string_view prefix, const std::string &text) {
  return prefix.empty() ? text : std::string(prefix) + ": " + text;
}

} // namespace

// The pointer leads into the constant table and stays valid for the whole run. Names are compared
// whole, so "scan" never picks "scan_progress".
const ServiceRequest *service_request_for(std::string_view command) {
  for (const auto &named : requests)
    if (named.command == command)
      return &named.request;
  return nullptr;
}

std::expected<json, std::string> run_service_request(const ServiceRequest &spec, const json &body) {
  if (spec.service_first != ServiceFirst::no) {
    // Starting the service can take far longer than the request itself; it happens before the
    // request exists, so it uses up none of spec.timeout.
    if (auto ready = ensure_service(); !ready)
      return std::unexpected(
          spec.service_first == ServiceFirst::error_wrapped ? "Servis başlatılamadı: " + ready.error() : ready.error());
  }
  HttpRequest request;
  request.method = spec.method;
  request.url = base_address() + spec.route;
  request.timeout = spec.timeout;
  // With the replace handler, invalid UTF-8 in a file name or text is sent as U+FFFD instead of
  // making dump throw. For a GET the body argument is ignored.
  if (request.method == "POST")
    request.json_body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  auto reply = send_to_service(std::move(request));
  if (!reply)
    return std::unexpected(led_by(spec.request_prefix, reply.error().text));
  if (spec.rule == ReplyRule::strict)
    return response_json(*reply, spec.reply_prefix);
  // The status is not looked at here: a 500 whose body is valid JSON still comes back as a value,
  // and the caller has to look inside it.
  auto value = decode_json(reply->body);
  if (!value)
    return std::unexpected(led_by(spec.reply_prefix, value.error()));
  return value;
}

// Does not call ensure_service, since a service that is not running has no job to cancel.
std::expected<void, std::string> cancel_job() {
  if (auto sent = service_post("/cancel"); !sent)
    return std::unexpected("İptal isteği gönderilemedi: " + sent.error());
  return {};
}

} // namespace varno::desktop
