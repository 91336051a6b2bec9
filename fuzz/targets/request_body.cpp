// Request bodies as the routes read them: the lenient and the strict reader, then the job options and the zone
// corrections taken from whatever JSON came out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/http.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/json_text.hpp"
#include "doclayer/src/service/options.hpp"

namespace {

using nlohmann::json;

void use_body(const json &body) {
  auto options = varno::doclayer::parse_job_options(body);
  (void)options;
  std::vector<varno::doclayer::PageRecord> pages = varno::doclayer::parse_page_records(json::array({
      json{{"key", "a.pdf"}, {"doc", "a.pdf"}, {"page", 1}, {"orient", 0}, {"zones", json::array()}},
      json{{"key", "a.pdf ~2"}, {"doc", "a.pdf"}, {"page", 1}, {"orient", 90}},
      json{{"key", "b.tif"}, {"doc", "b.tif"}, {"page", 2}, {"blocks", json::array({json{{"text", "x"}}})}},
  }));
  auto count = varno::doclayer::apply_zone_corrections_to(pages, body, false, [](const std::string &) {});
  (void)count;
  for (const auto &page : pages) {
    (void)varno::doclayer::dump_json(varno::doclayer::page_record_json(page));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  auto lenient_request = varno::docsvc::make_request("POST", "/start", {}, bytes);
  use_body(varno::docsvc::read_json_body(lenient_request));
  auto strict_request = varno::docsvc::make_request("POST", "/save_zones", {}, bytes);
  auto strict = varno::docsvc::read_json_body_strict(strict_request);
  if (const auto *body = std::get_if<json>(&strict)) {
    use_body(*body);
  }
  return 0;
}
