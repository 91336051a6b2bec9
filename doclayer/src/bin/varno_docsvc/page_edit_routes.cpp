// The page edits of the review screen: turn one page, and redo one page with the user's zones. Both hold the job
// slot for their whole run, so no job starts meanwhile, and the layout model while they use it.

#include <cmath>
#include <iostream>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/textutil.hpp"
#include "doclayer/src/analysis/review.hpp"
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/session.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::docsvc {
namespace {

namespace fs = std::filesystem;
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

double orient_of(const PageRecord &record) { return number_of(record, page_key::orient.data()).value_or(0.0); }

// Identity of a record when a result record is matched to its analysis record.
std::string identity_of(const PageRecord &record) {
  for (const std::string_view key : {page_key::key, page_key::doc_rel, page_key::doc}) {
    if (const auto text = text_of(record, key.data()); !text.empty() || key == page_key::doc) {
      return text;
    }
  }
  return {};
}

bool same_page(const PageRecord &a, const PageRecord &b) {
  if (identity_of(a) != identity_of(b)) {
    return false;
  }
  const auto *pa = member(a, page_key::page.data());
  const auto *pb = member(b, page_key::page.data());
  return (pa == nullptr && pb == nullptr) || (pa != nullptr && pb != nullptr && *pa == *pb);
}

bool has_working_image(const PageRecord &record) {
  const std::string path = text_of(record, page_key::work_path.data());
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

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

// The position of the named page among the analysis records, and a copy of its record.
std::optional<std::pair<std::size_t, PageRecord>> copy_of_page(const std::string &doc, std::int64_t page) {
  auto job = doclayer::lock_job_state();
  const auto index = doclayer::find_page_index(job->pages, doc, page, false);
  if (!index) {
    return std::nullopt;
  }
  return std::pair(*index, job->pages[*index]);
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
  auto found = copy_of_page(std::get<PageEdit>(begun).doc, std::get<PageEdit>(begun).page);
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
  {
    auto job = doclayer::lock_job_state();
    if (index < job->pages.size()) {
      job->pages[index] = std::move(record);
    }
  }
  resave_session();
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
  auto found = copy_of_page(std::get<PageEdit>(begun).doc, std::get<PageEdit>(begun).page);
  if (!found) {
    return error_response("sayfa bulunamadı (belge/sayfa eşleşmedi)", 404);
  }
  const std::size_t index = found->first;
  PageRecord &record = found->second;
  if (const auto *zones = member(body, page_key::zones.data());
      zones != nullptr && zones->is_array() && record.is_object()) {
    record[page_key::zones] = *zones;
  }
  if (const auto *blocks = member(body, page_key::blocks.data());
      blocks != nullptr && blocks->is_array() && record.is_object()) {
    record[page_key::blocks] = *blocks;
  }
  std::string mode;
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
    const std::optional<doclayer::PageSource> source = doclayer::page_source_of(record);
    const bool working_image = has_working_image(record);
    if (working_image && source != doclayer::PageSource::Dijital) {
      if (engine_warming().load()) {
        return error_response("OCR motoru hazırlanıyor (ilk açılışta bu ekran kartı için derleniyor olabilir). "
                              "Birkaç dakika sonra yeniden deneyin.",
                              503);
      }
      auto backend = make_ocr_backend(use_trt);
      if (!backend) {
        return error_response(backend.error(), 500);
      }
      doclayer::recognize_page(**layout, **backend, record, zone_mode, std::nullopt);
      mode = "ocr";
    } else if (!working_image && (source == doclayer::PageSource::Karma || source == doclayer::PageSource::Ocr)) {
      return error_response("Bu sayfanın OCR çalışma görüntüsü diskte yok (proje klasörü taşınmış/temizlenmiş "
                            "olabilir) — yeniden OCR için projeyi yeniden analiz edin.",
                            409);
    } else {
      if (const auto *blocks = member(record, page_key::blocks.data());
          blocks != nullptr && blocks->is_array() && !blocks->empty()) {
        doclayer::finish_page_record(record, blocks->get<std::vector<json>>(), std::nullopt);
      }
      mode = "dijital-yeniden-kurgu";
    }
  }
  std::string output;
  std::vector<PageRecord> pages;
  {
    auto job = doclayer::lock_job_state();
    if (index < job->pages.size()) {
      job->pages[index] = record;
    }
    if (index < job->result_pages.size() && same_page(job->result_pages[index], record)) {
      job->result_pages[index] = record;
    }
    output = job->output;
    pages = job->pages;
  }
  std::optional<std::string> output_error;
  if (output.empty()) {
    output_error = "çıktı klasörü bilinmiyor";
  } else if (auto written = doclayer::write_outputs(pages, output, fs::path(output) / "varno_gui_result.json");
             !written) {
    output_error = base::system_error_text(written.error().value());
  }
  save_session("recognized");
  if (output_error) {
    std::cerr << fmt::format("[HATA] sayfa yeniden işlendi ama ÇIKTI YAZILAMADI ({}): {}", output, *output_error)
              << std::endl;
  }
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
