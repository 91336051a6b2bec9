/*
 * Carries a service job from its start request to its result. `start_job` makes sure of the
 * service, posts the job, blocks in `relay_progress` while the stream runs and then fetches the
 * result; `reattach` skips the post and joins at the relay. `ProgressRelay` cuts the incoming
 * pieces into lines, passes progress records to the window, and its state decides whether reading
 * goes on. The result is requested only after an "end" record has been seen.
 */
#include "gui/app/src/commands/jobs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

namespace {

// Counts failures in a row: 19 failed emits followed by a success start again at zero, and the
// 20th in succession drops the relay.
constexpr unsigned emit_failure_limit = 20;

std::string result_fetch_error(const std::string &error) { return "Sonuç alınamadı: " + error; }

std::expected<json, std::string> fetch_result(std::string_view route) {
  HttpRequest request;
  request.url = base_address() + std::string(route);
  auto reply = send_to_service(std::move(request));
  if (!reply)
    return std::unexpected(result_fetch_error(reply.error().text));
  auto value = decode_json(reply->body);
  if (!value)
    return std::unexpected(result_fetch_error(value.error()));
  return value;
}

} // namespace

// Pieces can end anywhere, so the unfinished tail waits in `pending_` for its newline: `data:
// {"kind":` followed by `"end"}` and a newline makes one line. Once the state has left `reading`,
// further pieces are ignored.
ProgressRelay::State ProgressRelay::feed(std::string_view piece) {
  if (state_ != State::reading)
    return state_;
  std::size_t start = 0;
  for (std::size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', start)) {
    pending_.append(piece.substr(start, nl - start));
    start = nl + 1;
    std::string text = std::move(pending_);
    // A moved-from string has unspecified content, so it is cleared before the next line is
    // gathered.
    pending_.clear();
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    // Checked on the whole line and not on each piece, because a piece may end in the middle of a
    // multibyte character.
    if (!base::is_valid_utf8(text)) {
      state_ = State::broken;
      return state_;
    }
    line(text);
    // Whatever follows an "end" record in the same piece is dropped.
    if (state_ != State::reading)
      return state_;
  }
  pending_.append(piece.substr(start));
  return state_;
}

// Only an "end" record makes a stream complete. Text still in `pending_` is not read, so an "end"
// line without its newline also counts as broken.
ProgressRelay::State ProgressRelay::finish() {
  if (state_ == State::reading)
    state_ = State::broken;
  return state_;
}

void ProgressRelay::line(std::string_view text) {
  // Blank lines and other fields of the event stream are skipped. Each data line is taken as a
  // record of its own.
  if (text.size() < 5 || !text.starts_with("data:"))
    return;
  const std::string rest(base::trim_bytes(text.substr(5), base::ascii_white_space));
  if (rest.empty())
    return;
  json record;
  try {
    record = json::parse(rest);
  } catch (const json::exception &) {
    // A record that cannot be parsed is skipped and does not break the stream.
    return;
  }
  if (!record.is_object())
    return;
  const auto kind = record.find("kind");
  if (kind == record.end() || !kind->is_string())
    return;
  const auto &name = kind->get_ref<const std::string &>();
  if (name == "end") {
    state_ = State::ended;
    return;
  }
  if (name != "progress")
    return;
  // The window gets the record without its "kind": {"kind":"progress","n":3} is emitted as
  // {"n":3}.
  record.erase("kind");
  // A shell without an `emit` function counts as a failed emit, just like one that returns false.
  if (shell_.emit && shell_.emit("pipeline-progress", record)) {
    failed_emits_ = 0;
    return;
  }
  if (++failed_emits_ >= emit_failure_limit) {
    std::fputs("[köprü] arayüz penceresi yanıt vermiyor → ilerleme köprüsü bırakıldı (iş servis tarafında sürüyor)\n",
               stderr);
    state_ = State::dropped;
  }
}

json folder_job_body(const FolderJobArgs &args) {
  json body = json::object();
  body["input"] = args.input;
  body["output"] = args.output;
  body["use_trt"] = args.use_trt;
  body["dpi"] = args.dpi;
  body["use_digital"] = args.use_digital;
  body["file_types"] = args.file_types ? json(*args.file_types) : json(nullptr);
  body["zone_mode"] = args.zone_mode;
  // Both dedup switches default to true. Missing file types become null, but a missing exclude
  // list becomes an empty array.
  body["use_dedup"] = args.use_dedup.value_or(true);
  body["dedup_byte_verify"] = args.dedup_byte_verify.value_or(true);
  body["exclude"] = args.exclude ? json(*args.exclude) : json::array();
  return body;
}

json recognize_body(const RecognizeArgs &args) {
  json body = json::object();
  body["pages"] = args.pages;
  body["zone_mode"] = args.zone_mode;
  body["use_trt"] = args.use_trt;
  body["output"] = args.output ? json(*args.output) : json(nullptr);
  return body;
}

std::expected<void, std::string> relay_progress(const ShellHandle &shell, std::uint64_t from) {
  HttpRequest request;
  request.url = fmt::format("{}/progress?from={}", base_address(), from);
  ProgressRelay relay(shell);
  bool received = false;
  auto status = stream_from_service(std::move(request), [&relay, &received](std::string_view piece) {
    received = true;
    return relay.feed(piece) == ProgressRelay::State::reading;
  });
  // A transfer error counts as "not opened" only if no piece arrived. After that the relay's state
  // decides, so an error that follows an "end" record is still a success.
  if (!status && !received)
    return std::unexpected("İlerleme akışı açılamadı: " + status.error().text);
  switch (relay.finish()) {
  case ProgressRelay::State::ended:
    return {};
  case ProgressRelay::State::dropped:
    return std::unexpected(std::string(window_gone_text));
  // Covers `broken`; `finish` never leaves the state at `reading`.
  default:
    return std::unexpected(std::string(stream_broken_text));
  }
}

std::expected<json, std::string> start_job(const ShellHandle &shell, std::string_view start_route, const json &body,
                                           std::string_view result_route) {
  if (auto ready = ensure_service(); !ready)
    return std::unexpected(ready.error());
  HttpRequest request;
  request.method = "POST";
  request.url = base_address() + std::string(start_route);
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  request.json_body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  auto reply = send_to_service(std::move(request));
  if (!reply)
    return std::unexpected("Servise bağlanılamadı: " + reply.error().text);
  if (reply->status < 200 || reply->status > 299) {
    // The service's refusal carries its own message; the body as it stands is shown only when it has none.
    auto refused = decode_json(reply->body);
    if (refused && refused->is_object()) {
      const auto error = refused->find("error");
      if (error != refused->end() && error->is_string() && !error->get_ref<const std::string &>().empty())
        return std::unexpected("İş başlatılamadı: " + error->get<std::string>());
    }
    return std::unexpected("İş başlatılamadı: " + reply->body);
  }
  // A broken or dropped relay returns here, so no result is fetched that might be incomplete.
  if (auto relayed = relay_progress(shell, 0); !relayed)
    return std::unexpected(relayed.error());
  return fetch_result(result_route);
}

std::expected<json, std::string> reattach(const ShellHandle &shell, std::uint64_t from, std::string_view result_path) {
  if (auto ready = ensure_service(); !ready)
    return std::unexpected(ready.error());
  if (auto relayed = relay_progress(shell, from); !relayed)
    return std::unexpected(relayed.error());
  // The given path only chooses between two fixed routes: anything other than "/result" means
  // "/analyze_result", and the caller's text never becomes part of the address.
  return fetch_result(result_path == "/result" ? "/result" : "/analyze_result");
}

} // namespace varno::desktop
