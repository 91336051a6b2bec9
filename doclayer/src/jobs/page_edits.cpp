/*
 * Applies a reviewer's changes to a single page: turning it and laying it out again, or processing
 * it anew with changed zones, blocks or angle. Both operations claim the job slot, take a copy of
 * the page from the job state, change the copy and store it back only once each step has
 * succeeded. A refusal therefore leaves the stored page as it was. The claimed slot travels out in
 * the result, so it stays taken until the caller lets the result go. A turn only saves the session
 * again, while reprocessing also rewrites the output files.
 */
#include "doclayer/src/jobs/page_edits.hpp"

#include <cmath>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "doclayer/src/analysis/reprocess.hpp"
#include "doclayer/src/analysis/review.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/jobs/session.hpp"
#include "doclayer/src/jobs/working_image.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Identity of a record when a result record is matched to its analysis record.
std::string identity_of(const PageRecord &record) {
  // The first text that is not empty wins, in the order key, doc_rel, doc. A record with key "k1"
  // is known by "k1" whatever its document fields say, and one with none of the three gets the
  // empty string.
  for (const auto *text : {&record.key, &record.doc_rel}) {
    if (!text_or_empty(*text).empty()) {
      return **text;
    }
  }
  return text_or_empty(record.doc);
}

bool same_page(const PageRecord &a, const PageRecord &b) {
  if (identity_of(a) != identity_of(b)) {
    return false;
  }
  // The page values are compared as stored, so two records without a page value also match if
  // their identities do.
  return page_member(a, page_key::page) == page_member(b, page_key::page);
}

double orient_of(const PageRecord &record) { return number_or_zero(record.orient); }

std::unexpected<PageEditError> refused(PageEditFault fault, std::string message) {
  return std::unexpected(PageEditError{fault, std::move(message)});
}

} // namespace

std::expected<EditedPage, PageEditError> relayout_reviewed_page(const RelayoutRequest &request,
                                                                const Settings &settings, const base::LogSink &log) {
  // Claimed before anything else, so no job can replace the page list between the copy and the
  // store.
  auto slot = JobSlot::claim();
  if (!slot) {
    return refused(PageEditFault::busy, "Bir iş çalışırken yeniden düzen yapılamaz.");
  }
  auto layout = get_layout_model(settings, log);
  if (!layout) {
    return refused(PageEditFault::layout_unavailable, layout.error());
  }
  auto found = copy_of_page(request.doc, request.page);
  if (!found) {
    return refused(PageEditFault::page_missing, "sayfa bulunamadı");
  }
  // These names refer into `found`, so the edits below change the copy and not the job state.
  auto &[index, record] = *found;
  // Read before the turn, because the correction recorded later needs the angle the page had until
  // now.
  const double before = orient_of(record);
  if (page_source_of(record) == PageSource::Ocr) {
    // The raw image may have been removed after a recognition, and a turn needs it; `true` asks
    // for it along with the working image.
    if (auto restored = restore_page_images(record, true, settings, log); !restored) {
      return refused(PageEditFault::turn_failed, "Yön uygulanamadı: " + restored.error());
    }
  }
  if (auto turned = relayout_page(**layout, record, request.angle, request.deskew, settings, log); !turned) {
    return refused(PageEditFault::turn_failed, "Yön uygulanamadı: " + turned.error());
  }
  record_orientation_correction(record, before, request.angle, settings, log);
  // Stores a copy, as the record itself is moved into the result on the next line.
  store_turned_page(index, record, log);
  return EditedPage{index, std::move(record), std::move(*slot)};
}

std::expected<ReprocessedPage, PageEditError> reprocess_reviewed_page(const ReprocessRequest &request,
                                                                      const std::function<bool()> &engine_warming,
                                                                      const Settings &settings,
                                                                      const base::LogSink &log) {
  auto slot = JobSlot::claim();
  if (!slot) {
    return refused(PageEditFault::busy, "Bir iş çalışırken sayfa yeniden işlenemez.");
  }
  auto found = copy_of_page(request.doc, request.page);
  if (!found) {
    return refused(PageEditFault::page_missing, "sayfa bulunamadı (belge/sayfa eşleşmedi)");
  }
  auto &[index, record] = *found;
  // Zones and blocks sent with the request replace the page's own before a way of processing is
  // chosen; when absent, the stored ones stay.
  if (request.zones && page_record_is_object(record)) {
    set_page_member(record, page_key::zones, *request.zones);
  }
  if (request.blocks && page_record_is_object(record)) {
    set_page_member(record, page_key::blocks, *request.blocks);
  }
  std::string_view mode;
  {
    // This scope holds the layout model only for the processing; it is released before the page is
    // stored and the outputs are written.
    auto layout = get_layout_model(settings, log);
    if (!layout) {
      return refused(PageEditFault::layout_unavailable, layout.error());
    }
    // The tolerance keeps rounding from counting as a turn: 90 against 90.0000001 leaves the page
    // alone, 90 against 0 turns it. Without an angle in the request the page is never turned.
    const bool turning = request.angle && std::fabs(*request.angle - orient_of(record)) > 0.000001;
    // A page to recognise again needs its working image, and a turn its raw image: made again from the document
    // when the clean-up or the user deleted them.
    if (const auto source = page_source_of(record); source == PageSource::Ocr || source == PageSource::Karma) {
      if (auto restored = restore_page_images(record, turning, settings, log); !restored) {
        return refused(PageEditFault::working_image_missing, restored.error());
      }
    }
    if (turning) {
      const double before = orient_of(record);
      if (auto turned = relayout_page(**layout, record, *request.angle, request.deskew, settings, log); !turned) {
        return refused(PageEditFault::turn_failed, "Yön uygulanamadı: " + turned.error());
      }
      record_orientation_correction(record, before, *request.angle, settings, log);
    }
    // Chosen only now, because the restored images and the turn above can change the record it is
    // judged by.
    const auto way = reprocess_way(record);
    switch (way) {
    case ReprocessWay::recognition: {
      // Asked before the backend is made, so the user gets a message to try again instead of a
      // wait.
      if (engine_warming()) {
        return refused(PageEditFault::engine_warming,
                       "OCR motoru hazırlanıyor (ilk açılışta bu ekran kartı için derleniyor olabilir). Birkaç "
                       "dakika sonra yeniden deneyin.");
      }
      auto backend = make_ocr_backend(request.use_trt, settings, log);
      if (!backend) {
        return refused(PageEditFault::backend_unavailable, backend.error());
      }
      recognize_page(**layout, **backend, record, request.zone_mode, std::nullopt, read_code_formats(settings),
                     temp_root(settings), log);
      break;
    }
    case ReprocessWay::working_image_missing:
      return refused(PageEditFault::working_image_missing,
                     "Bu sayfanın OCR çalışma görüntüsü diskte yok (proje klasörü taşınmış/temizlenmiş olabilir) — "
                     "yeniden OCR için projeyi yeniden analiz edin.");
    case ReprocessWay::digital_rebuild:
      rebuild_digital_page(record);
      break;
    }
    mode = reprocess_mode_name(way);
  }
  // Has to run before the record is moved into the result. A failed write of the outputs is no
  // refusal: the page is returned as reprocessed, with the error beside it.
  auto output_error = store_reprocessed_page(index, record, log);
  return ReprocessedPage{EditedPage{index, std::move(record), std::move(*slot)}, mode, std::move(output_error)};
}

// Hands out a copy together with its position, so long work can go on without the lock and the
// store functions can find the place again.
std::optional<std::pair<std::size_t, PageRecord>> copy_of_page(const std::string &doc, std::int64_t page) {
  auto job = lock_job_state();
  const auto index = find_page_index(job->pages, doc, page, false);
  if (!index) {
    return std::nullopt;
  }
  return std::pair(*index, job->pages[*index]);
}

void store_turned_page(std::size_t index, PageRecord record, const base::LogSink &log) {
  {
    auto job = lock_job_state();
    // The position is checked again, since the lock was released in between; if the list has
    // become shorter, the record is not stored.
    if (index < job->pages.size()) {
      job->pages[index] = std::move(record);
    }
  }
  resave_session(log);
}

std::optional<std::string> store_reprocessed_page(std::size_t index, const PageRecord &record,
                                                  const base::LogSink &log) {
  std::string output;
  std::vector<PageRecord> pages;
  {
    auto job = lock_job_state();
    if (index < job->pages.size()) {
      job->pages[index] = record;
    }
    // The result list can be shorter or ordered differently, so the same position is replaced only
    // when it holds the same page. With 3 result pages, an edit at position 5 changes only the
    // analysed list.
    if (index < job->result_pages.size() && same_page(job->result_pages[index], record)) {
      job->result_pages[index] = record;
    }
    output = job->output;
    // The whole list is copied, because the outputs are written from all pages and outside the
    // lock.
    pages = job->pages;
  }
  std::optional<std::string> output_error;
  if (output.empty()) {
    output_error = "çıktı klasörü bilinmiyor";
  } else if (auto written = write_outputs(pages, output, fs::path(output) / "varno_gui_result.json"); !written) {
    output_error = base::system_error_text(written.error().value());
  }
  // Saved even when the outputs could not be written, so the edit itself is not lost with them.
  save_session("recognized", log);
  if (output_error) {
    log(fmt::format("[HATA] sayfa yeniden işlendi ama ÇIKTI YAZILAMADI ({}): {}", output, *output_error));
  }
  return output_error;
}

} // namespace varno::doclayer
