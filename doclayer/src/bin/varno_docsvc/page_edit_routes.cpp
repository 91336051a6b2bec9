// The page edits of the review screen (`relayout_reviewed_page`, `reprocess_reviewed_page`): the body read into
// the edit's request, the page answered as the review screen shows it.

#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/jobs/page_edits.hpp"

namespace varno::docsvc {
namespace {

namespace page_key = doclayer::page_key;
using nlohmann::json;

// A missing document name becomes an empty string here and goes on to the edit as such; this layer
// does not reject it.
std::string doc_of(const json &body) { return body_text(body, page_key::doc).value_or(std::string()); }

// A missing `page`, or one that json_int64 gives no integer for, becomes 0, so the edit cannot
// tell it from a page number 0 that was sent.
std::int64_t page_number_of(const json &body) {
  const auto *value = body_member(body, page_key::page);
  return value != nullptr ? base::json_int64(*value).value_or(0) : 0;
}

// Nothing is returned when the member is missing or not an array. An empty array is still returned
// as an array, so the edit can tell "no zones" from "zones not sent".
std::optional<json> array_of(const json &body, std::string_view key) {
  const auto *value = body_member(body, key);
  return value != nullptr && value->is_array() ? std::optional(*value) : std::nullopt;
}

unsigned status_of(doclayer::PageEditFault fault) {
  using enum doclayer::PageEditFault;
  // There is no default case, so a compiler that checks enum switches can point out a new fault
  // without a status. The return after the switch answers 500 for a value outside the cases.
  switch (fault) {
  case busy:
  case turn_failed:
  case working_image_missing:
    return 409;
  case page_missing:
    return 404;
  case engine_warming:
    return 503;
  case layout_unavailable:
  case backend_unavailable:
    return 500;
  }
  return 500;
}

Reply refusal(const doclayer::PageEditError &error) { return error_response(error.message, status_of(error.fault)); }

Reply relayout(Request &request) {
  auto read = read_json_body_strict(request);
  // The strict reader gives either the parsed body or a finished refusal. The refusal has to leave
  // the handler here, because std::get<json> below throws when the variant holds a Reply.
  if (auto *refused = std::get_if<Reply>(&read)) {
    return std::move(*refused);
  }
  const json body = std::get<json>(std::move(read));
  // A missing angle counts as 0.0 here, whereas reprocess_page passes the angle on as optional and
  // so keeps "not sent" apart from zero.
  const doclayer::RelayoutRequest edit{.doc = doc_of(body),
                                       .page = page_number_of(body),
                                       .angle = body_number(body, page_key::orient).value_or(0.0),
                                       .deskew = body_flag(body, "deskew").value_or(true)};
  auto turned = doclayer::relayout_reviewed_page(edit, doclayer::current_settings(), base::log_to_stderr);
  if (!turned) {
    return refusal(turned.error());
  }
  // The index must be the page's place in job->pages, because "drafts" makes the preview address
  // look the page up in that list.
  return json_response(page_view_json(turned->record, turned->index, "drafts"), 200);
}

Reply reprocess_page(Request &request) {
  auto read = read_json_body_strict(request);
  if (auto *refused = std::get_if<Reply>(&read)) {
    return std::move(*refused);
  }
  const json body = std::get<json>(std::move(read));
  const doclayer::ReprocessRequest edit{.doc = doc_of(body),
                                        .page = page_number_of(body),
                                        .zones = array_of(body, page_key::zones),
                                        .blocks = array_of(body, page_key::blocks),
                                        .angle = body_number(body, page_key::orient),
                                        .deskew = body_flag(body, "deskew").value_or(true),
                                        .zone_mode = body_text(body, "zone_mode").value_or("full"),
                                        .use_trt = body_flag(body, "use_trt").value_or(true)};
  // The warm-up flag is handed over as a function, so the edit reads its value at the moment it
  // asks and not the one from when the request came in.
  auto done = doclayer::reprocess_reviewed_page(
      edit, [] { return engine_warming().load(); }, doclayer::current_settings(), base::log_to_stderr);
  if (!done) {
    return refusal(done.error());
  }
  // An output error does not fail the request: the page is still answered with 200. Without an
  // error the reply has `output_error` null and `outputs_written` true; with one it has the text
  // and false.
  const auto &output_error = done->output_error;
  return json_response({{"mode", done->mode},
                        {"output_error", output_error ? json(*output_error) : json(nullptr)},
                        {"outputs_written", !output_error},
                        {"page", page_view_json(done->page.record, done->page.index, "drafts")}},
                       200);
}

} // namespace

void add_page_edit_routes(RouteTable &table) {
  table.add("POST", "/relayout", relayout);
  table.add("POST", "/reprocess_page", reprocess_page);
}

} // namespace varno::docsvc
