// The page edits of the review screen: turn one page, and redo one page with the user's zones. Both hold the job
// slot for their whole run, so no job starts meanwhile, and the layout model while they use it.

#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "doclayer/src/analysis/reprocess.hpp"
#include "doclayer/src/analysis/review.hpp"
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/jobs/page_edits.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::docsvc {
namespace {

namespace page_key = doclayer::page_key;
using doclayer::PageRecord;
using nlohmann::json;

const json *member(const json &body, const char *key) {
  if (!body.is_object()) {
    return nullptr;
  }
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::string text_of(const json &body, const char *key, std::string fallback = {}) {
  const auto *value = member(body, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

bool flag_of(const json &body, const char *key, bool fallback) {
  const auto *value = member(body, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<double> number_of(const json &body, const char *key) {
  const auto *value = member(body, key);
  return value != nullptr && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

std::int64_t page_number_of(const json &body) {
  const auto *value = member(body, page_key::page.data());
  return value != nullptr ? base::json_int64(*value).value_or(0) : 0;
}

double orient_of(const PageRecord &record) { return doclayer::number_or_zero(record.orient); }

// A page edit: its strict JSON body and the page it names, with the job slot held for the edit's whole run.
struct PageEdit {
  json body;
  std::string doc;
  std::int64_t page = 0;
  doclayer::JobSlot slot;
};

// The edit a request asks for, or the reply that refuses it: the body's own refusal, or 409 with `busy` while a
// job runs.
std::variant<Reply, PageEdit> begin_page_edit(Request &request, const char *busy) {
  auto read = read_json_body_strict(request);
  if (auto *refused = std::get_if<Reply>(&read)) {
    return std::move(*refused);
  }
  json body = std::get<json>(std::move(read));
  auto slot = doclayer::JobSlot::claim();
  if (!slot) {
    return error_response(busy, 409);
  }
  std::string doc = text_of(body, page_key::doc.data());
  const std::int64_t page = page_number_of(body);
  return PageEdit{std::move(body), std::move(doc), page, std::move(*slot)};
}

Reply relayout(Request &request) {
  auto begun = begin_page_edit(request, "Bir iş çalışırken yeniden düzen yapılamaz.");
  if (auto *refused = std::get_if<Reply>(&begun)) {
    return std::move(*refused);
  }
  const json &body = std::get<PageEdit>(begun).body;
  const double angle = number_of(body, page_key::orient.data()).value_or(0.0);
  const bool deskew = flag_of(body, "deskew", true);
  auto layout = doclayer::get_layout_model();
  if (!layout) {
    return error_response(layout.error(), 500);
  }
  auto found = doclayer::copy_of_page(std::get<PageEdit>(begun).doc, std::get<PageEdit>(begun).page);
  if (!found) {
    return error_response("sayfa bulunamadı", 404);
  }
  const std::size_t index = found->first;
  PageRecord &record = found->second;
  const double before = orient_of(record);
  if (auto turned = doclayer::relayout_page(**layout, record, angle, deskew); !turned) {
    return error_response("Yön uygulanamadı: " + turned.error(), 409);
  }
  doclayer::record_orientation_correction(record, before, angle);
  json view = page_view_json(record, index, "drafts");
  doclayer::store_turned_page(index, std::move(record));
  return json_response(std::move(view), 200);
}

Reply reprocess_page(Request &request) {
  auto begun = begin_page_edit(request, "Bir iş çalışırken sayfa yeniden işlenemez.");
  if (auto *refused = std::get_if<Reply>(&begun)) {
    return std::move(*refused);
  }
  const json &body = std::get<PageEdit>(begun).body;
  const std::string zone_mode = text_of(body, "zone_mode", "full");
  const bool use_trt = flag_of(body, "use_trt", true);
  auto found = doclayer::copy_of_page(std::get<PageEdit>(begun).doc, std::get<PageEdit>(begun).page);
  if (!found) {
    return error_response("sayfa bulunamadı (belge/sayfa eşleşmedi)", 404);
  }
  const std::size_t index = found->first;
  PageRecord &record = found->second;
  if (const auto *zones = member(body, page_key::zones.data());
      zones != nullptr && zones->is_array() && doclayer::page_record_is_object(record)) {
    record.zones = *zones;
  }
  if (const auto *blocks = member(body, page_key::blocks.data());
      blocks != nullptr && blocks->is_array() && doclayer::page_record_is_object(record)) {
    record.blocks = *blocks;
  }
  std::string_view mode;
  {
    auto layout = doclayer::get_layout_model();
    if (!layout) {
      return error_response(layout.error(), 500);
    }
    if (const auto angle = number_of(body, page_key::orient.data())) {
      const double before = orient_of(record);
      if (std::fabs(*angle - before) > 0.000001) {
        if (auto turned = doclayer::relayout_page(**layout, record, *angle, flag_of(body, "deskew", true)); !turned) {
          return error_response("Yön uygulanamadı: " + turned.error(), 409);
        }
        doclayer::record_orientation_correction(record, before, *angle);
      }
    }
    const auto way = doclayer::reprocess_way(record);
    switch (way) {
    case doclayer::ReprocessWay::recognition: {
      if (engine_warming().load()) {
        return error_response("OCR motoru hazırlanıyor (ilk açılışta bu ekran kartı için derleniyor olabilir). "
                              "Birkaç dakika sonra yeniden deneyin.",
                              503);
      }
      auto backend = doclayer::make_ocr_backend(use_trt);
      if (!backend) {
        return error_response(backend.error(), 500);
      }
      doclayer::recognize_page(**layout, **backend, record, zone_mode, std::nullopt);
      break;
    }
    case doclayer::ReprocessWay::working_image_missing:
      return error_response("Bu sayfanın OCR çalışma görüntüsü diskte yok (proje klasörü taşınmış/temizlenmiş "
                            "olabilir) — yeniden OCR için projeyi yeniden analiz edin.",
                            409);
    case doclayer::ReprocessWay::digital_rebuild:
      doclayer::rebuild_digital_page(record);
      break;
    }
    mode = doclayer::reprocess_mode_name(way);
  }
  const auto output_error = doclayer::store_reprocessed_page(index, record);
  return json_response({{"mode", mode},
                        {"output_error", output_error ? json(*output_error) : json(nullptr)},
                        {"outputs_written", !output_error},
                        {"page", page_view_json(record, index, "drafts")}},
                       200);
}

} // namespace

void add_page_edit_routes(RouteTable &table) {
  table.add("POST", "/relayout", relayout);
  table.add("POST", "/reprocess_page", reprocess_page);
}

} // namespace varno::docsvc
