// The short service requests behind the commands: one request each, on its own time-out, its reply turned into
// the command's JSON or an error text by one of three rules.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varno::desktop {

using nlohmann::json;

enum class ReplyRule {
  strict, // `response_json` with the reply prefix
  plain,  // the body's JSON whatever the status
};

enum class ServiceFirst { no, error_unchanged, error_wrapped };

struct ServiceRequest {
  const char *method;
  const char *route;
  std::chrono::milliseconds timeout;
  ReplyRule rule;
  ServiceFirst service_first;
  // Leads a failed request's text ("" for none).
  const char *request_prefix;
  // Leads a refused or unreadable reply.
  const char *reply_prefix;
};

// The requests of the commands, by command name; nullptr for other names.
const ServiceRequest *service_request_for(std::string_view command);

// Runs one of them. `body` is sent as JSON for a POST.
[[nodiscard]] std::expected<json, std::string> run_service_request(const ServiceRequest &spec, const json &body);

// `cancel`: any answer is a success.
[[nodiscard]] std::expected<void, std::string> cancel_job();

} // namespace varno::desktop
