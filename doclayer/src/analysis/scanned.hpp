#pragma once

// Analysis of a page from its image, in three stages: preparation (working copy, white fill of extreme shapes,
// orientation), the worker stage (deskew, then preview and code scan side by side, then the layout zones), both off
// the driving thread, and the finishing on the driving thread in page order (timing lines, page record). No text
// is recognised here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

class SerialOcrBackend;

// One optional record per page of a document, in page order.
using PageSlots = std::vector<std::optional<PageRecord>>;

// A page image waiting for the scanned-page analysis.
struct ScanJob {
  std::filesystem::path raw_path; // raw_{key}.png
  std::uint64_t render_ms = 0;
  std::string key; // page number from 1 with at least four digits
  std::optional<std::string> render_error;
  // The rendered page when it is not on disk yet: the page worker writes it to raw_path, so that encoding runs
  // beside the next pages' rendering. Writing it counts towards render_ms.
  std::shared_ptr<const RgbImage> image;
  // Told, on the calling thread, why the rendered page could not be written (a text that starts with
  // "sayfa görüntüsü yazılamadı: ").
  std::function<void(const std::string &)> report_write_error;
  // raw_path holds `image` already: the worker takes the pixels as they are, without writing or reading them again.
  bool image_written = false;
};

// What the driving thread keeps of a page handed to the workers until it is finished.
struct WaitingPage {
  std::filesystem::path raw_path;
  std::filesystem::path work_path;
  std::filesystem::path prev_path;
  std::uint64_t orient_ms = 0;
  std::uint64_t render_ms = 0;
  std::string key;
  std::optional<std::string> render_error;
  std::size_t index = 0;
  std::int64_t orient = 0;
  std::shared_ptr<const RgbImage> image; // not yet written to raw_path, unless image_written (see ScanJob)
  std::function<void(const std::string &)> report_write_error;
  bool image_written = false;
};

struct PreparedPage {
  std::int64_t orient = 0;
  std::uint64_t orient_ms = 0;      // waiting for the engine included
  std::uint64_t copy_ms = 0;        // the working copy and its white fill
  std::uint64_t engine_wait_ms = 0; // waiting for the engine to take the page's orientation request
  // The working image's pixels, upright, when the page came with its pixels and every file of it was written:
  // the later stages need not read the file again.
  std::shared_ptr<const RgbImage> image;
  // A page found upright was straightened before the engine read its orientation (what the straightening did, its
  // pixels let go, and how long it took): the engine's reading is that of the final working image, which
  // recognition then need not read again, and the later stages do not straighten it a second time.
  std::optional<DeskewResult> straightened;
  std::uint64_t straighten_ms = 0;
};

// A worker stage that ran through.
struct ScanOutcome {
  std::uint64_t write_ms = 0;             // writing the rendered page to raw_path
  std::optional<std::string> write_error; // why it could not be written
  PreparedPage prepared;
  std::uint64_t deskew_ms = 0;
  double deskew_angle = 0.0; // the straightening applied to the working image
  std::uint64_t parallel_ms = 0;
  std::uint64_t preview_ms = 0;
  std::uint64_t code_ms = 0;
  std::shared_ptr<const RgbImage> page_image; // the deskewed working image; absent when deskew produced none
  std::vector<CodeResult> codes;              // in working-image pixels
  bool preview_written = false;
  std::uint64_t queue_ms = 0;                  // the task waiting for a free worker
  std::chrono::steady_clock::time_point ended; // when the worker was done with the page
  // The layout (lay_out_scanned_page): the zones, the size of the image they were found on, why the model gave
  // no boxes (reported when the page is finished, among its lines), and its times, read on the thread that ran it.
  std::vector<ZoneRecord> zones;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<std::string> layout_failure;
  std::uint64_t layout_ms = 0;
  std::uint64_t layout_prep_ms = 0;
  std::uint64_t layout_infer_ms = 0;
};

// Runs a stage that keeps a processor busy in the caller's worker turn.
using InWorkerTurn = std::function<void(const std::function<void()> &)>;

// Stage 1: copies the raw image to the working image, fills out an extreme page shape with white, straightens it
// (in a worker turn) and has the engine read its orientation. A page found turned is made again from the filled
// copy as it was before the straightening, turned upright, and left to stage 2 to straighten. Pages prepared side by
// side have their orientation read in one request of the engine. `raw_image`, when given, holds the pixels of
// raw_path. Failures are told to `log`.
PreparedPage prepare_page_image(SerialOcrBackend &ocr, const std::filesystem::path &raw_path,
                                const std::filesystem::path &work_path, std::shared_ptr<const RgbImage> raw_image,
                                const base::LogSink &log, const InWorkerTurn &in_turn);

// The shape of the canvas an extreme page is filled out to; nothing for a page that stays as it is.
std::optional<std::pair<std::uint32_t, std::uint32_t>> white_fill_size(std::uint32_t width, std::uint32_t height);
// The page filled out to that canvas, white beyond it; nothing for a page that stays as it is.
std::optional<RgbImage> white_filled_page(const RgbImage &image);

// Stage 2 (on a worker): deskew, unless stage 1 `straightened` the page already, then preview and codes (read in
// `code_formats`). `work_image`, when given, holds the pixels of work_path. Failures are told to `log`.
ScanOutcome analyze_page_guarded(const std::filesystem::path &work_path, const std::filesystem::path &prev_path,
                                 const CodeFormatSet &code_formats, const base::LogSink &log,
                                 std::shared_ptr<const RgbImage> work_image = nullptr,
                                 const std::optional<DeskewResult> &straightened = std::nullopt);

struct PreviewAndCodes {
  std::uint64_t preview_ms = 0;
  std::vector<CodeResult> codes;
  bool preview_written = false;
  std::uint64_t code_ms = 0;
};
// The preview written on a thread of its own while this thread scans the image for codes.
PreviewAndCodes preview_and_codes(const RgbImage &image, const std::filesystem::path &prev_path,
                                  const CodeFormatSet &code_formats, const base::LogSink &log);

// The end of stage 2: the layout zones of the deskewed page, or of its working image file when deskew gave no
// image. The page's pixels are let go of afterwards: nothing later needs them.
void lay_out_scanned_page(const LayoutDetector &layout, const std::filesystem::path &work_path, ScanOutcome &outcome,
                          const Settings &settings);

// Stage 3: the timing lines and the record with source "ocr", stored in slots[page.index]; the page's failures
// (its layout, its preview) are told to `log`.
void analyze_scanned_page(const WaitingPage &page, ScanOutcome outcome, PageSlots &slots, const base::LogSink &log);

// The timing line of a scanned page; the render time is shown but not counted in the total.
struct ScanTimings {
  std::uint64_t render_ms = 0;
  std::uint64_t orient_ms = 0;
  std::uint64_t deskew_ms = 0;
  std::uint64_t parallel_ms = 0;
  std::uint64_t preview_ms = 0;
  std::uint64_t code_ms = 0;
  std::uint64_t layout_ms = 0;
  std::uint64_t prep_ms = 0;
  std::uint64_t infer_ms = 0;
};
std::string scan_timing_line(const std::string &key, const ScanTimings &t);

// Where a scanned page's time went besides the stages of its timing line: writing the rendered page, the working
// copy, the waits for a worker, for the engine and for its turn to be finished. `where` names the page's folder.
struct ScanTrace {
  std::string where;
  std::uint64_t write_ms = 0;
  std::uint64_t copy_ms = 0;
  std::uint64_t queue_ms = 0;
  std::uint64_t engine_wait_ms = 0;
  std::uint64_t orient_read_ms = 0;
  std::uint64_t finish_wait_ms = 0;
};
std::string scan_trace_line(const std::string &key, const ScanTrace &t);

} // namespace varno::doclayer
