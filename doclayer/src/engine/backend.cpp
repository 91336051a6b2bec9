/*
 * Runs OCR through an external engine and shares one backend among its callers. OcrClient sends
 * requests to a daemon that it starts at first need, and falls back to a one-shot run when the
 * daemon cannot serve; page recognition, strip tiling, orientation and embedded images are built
 * on that, with failed batches retried page by page. Upright readings made while finding
 * orientations can be kept for a later base pass. make_ocr_backend hands out the process-wide slot
 * as a guard that holds its lock, so users take turns. A canned backend can stand in, replaying
 * stored results in order.
 */
#include "doclayer/src/engine/backend.hpp"

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/settings/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace varno::doclayer {

using base::to_valid_utf8;

namespace fs = std::filesystem;

using nlohmann::json;

namespace {

// Regions without text are dropped, so joining the result gives no blank lines.
std::vector<std::string> texts_of_regions(const std::vector<OcrRegion> &regions) {
  std::vector<std::string> out;
  for (const auto &region : regions)
    if (!region.text.empty())
      out.push_back(region.text);
  return out;
}

// A line on the daemon's input is split at TAB, 0x1F and line breaks: such names could shift the replies onto
// other pages or smuggle in a request of their own. A name that is not UTF-8 would reach the daemon with U+FFFD
// in it and name another file, while a command line carries it as it is.
bool fits_on_a_daemon_line(const std::vector<std::string> &images, const EngineProfile &args) {
  for (const auto &s : images)
    if (has_control_bytes(s) || !base::is_valid_utf8(s))
      return false;
  for (const auto &s : args)
    if (has_control_bytes(s))
      return false;
  return true;
}

} // namespace

// A page with neither a positive width nor a positive height is taken as one the engine could not
// read. Pages that already carry an error are passed over, so their first message survives.
void mark_pages_without_ocr(std::vector<OcrPageRecord> &pages) {
  for (auto &page : pages) {
    if (!page.extra.is_object() || ocr_result_has_error(page))
      continue;
    if (!(ocr_result_width(page) > 0) && !(ocr_result_height(page) > 0))
      page.ocr_error = "motor sayfa görüntüsünü okuyamadı";
  }
}

OcrClient::OcrClient(EnginePaths paths, bool use_trt, OcrClientOptions options)
    : paths_(std::move(paths)), use_trt_(use_trt), options_(std::move(options)) {}

OcrClient::~OcrClient() = default;

// The one path to the engine for this class: tiling, orientation and warm-up come through here
// too. A started daemon stays in daemon_ for later requests.
[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
OcrClient::run_ocr(const std::vector<std::string> &images, const EngineProfile &args) {
  const auto &log = options_.log;
  if (!fits_on_a_daemon_line(images, args))
    return run_ocr_once(paths_, images, use_trt_, args, options_.environment, options_.timeouts, log);
  // A failed start leaves daemon_ empty, so the next request tries to start it again.
  if (!daemon_) {
    auto started = start_ocr_daemon(paths_, options_.environment);
    if (!started) {
      log(fmt::format("[UYARI][OCR] sıcak motor (daemon) başlatılamadı: {} → bu çağrı tek-atışla (yavaş)",
                      started.error()));
      return run_ocr_once(paths_, images, use_trt_, args, options_.environment, options_.timeouts, log);
    }
    daemon_ = std::move(*started);
  }
  auto result = daemon_run(*daemon_, images, use_trt_, args, options_.timeouts, log);
  if (result)
    return result;
  const std::string &error = result.error();
  // An error the daemon reported itself shows that it still answers, so it is kept and the error
  // goes to the caller without a one-shot retry. The test is on the message text: rewording that
  // prefix where it is produced would send such errors into the fallback below.
  if (error.size() >= 20 && error.starts_with("daemon hata bildirdi"))
    return result;
  log(fmt::format("[HATA][OCR] daemon yanıt vermedi ({}) → daemon sıfırlandı, bu öbek tek-atışla deneniyor", error));
  // Dropped before the retry, so a late reply from the broken exchange cannot be taken for the
  // answer to a later request; the next call starts a new daemon.
  daemon_.reset();
  return run_ocr_once(paths_, images, use_trt_, args, options_.environment, options_.timeouts, log);
}

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
OcrClient::single_pass_ocr(const std::vector<std::string> &pages) {
  auto result = run_ocr(pages, page_engine_args(paths_));
  if (!result)
    return result;
  // Records belong to pages by position, so a short answer lacks the last ones. With 5 pages asked
  // and 3 returned, pages 3 and 4 (from zero) are named in the log and get empty records, and the
  // call still counts as a success.
  if (result->size() < pages.size()) {
    const std::size_t n = pages.size(), m = result->size();
    std::vector<std::string> missing;
    for (std::size_t k = m; k < n; ++k)
      missing.push_back(to_valid_utf8(pages[k]));
    options_.log(fmt::format("[HATA][OCR] motor {} sayfa istendi {} döndü → {} sayfa BOŞ kaldı: {}", n, m, n - m,
                             base::join(missing, ", ")));
    for (std::size_t k = m; k < n; ++k)
      result->push_back(empty_ocr_result());
  }
  return result;
}

// The ocr callback captures this, so the context must not outlive the client.
TilingContext OcrClient::tiling_context() {
  TilingContext context;
  context.paths = paths_;
  context.log = options_.log;
  context.temp_root = options_.temp_root;
  // A probe given in the options wins over the NVML query.
  context.free_vram_mib = options_.free_vram_mib ? options_.free_vram_mib : [log = options_.log] {
    return nvml_free_vram_mib(GpuProbeSettings{.log = log});
  };
  context.ocr = [this](const std::vector<std::string> &images, const EngineProfile &args) {
    return run_ocr(images, args);
  };
  return context;
}

// Gives no error to the caller: a page that fails on its own becomes a failed record.
std::vector<OcrPageRecord> OcrClient::ocr_chunk_base_pass(const std::vector<std::string> &pages) {
  // Pages read before with these settings, whose files still hold what was read, are not read again.
  std::vector<std::optional<OcrPageRecord>> kept;
  std::vector<std::string> unread;
  for (const auto &page : pages) {
    kept.push_back(kept_.take(page));
    if (!kept.back())
      unread.push_back(page);
  }
  // At least one page was kept, so only the others go to the engine. With A, B, C and B kept,
  // unread is A, C, and the loop weaves the two new readings around B in page order. The list gets
  // shorter with each such call, so the recursion ends.
  if (unread.size() < pages.size()) {
    std::vector<OcrPageRecord> read = unread.empty() ? std::vector<OcrPageRecord>{} : ocr_chunk_base_pass(unread);
    std::vector<OcrPageRecord> all;
    std::size_t next = 0;
    for (auto &page : kept) {
      if (page)
        all.push_back(std::move(*page));
      else if (next < read.size())
        all.push_back(std::move(read[next++]));
      else
        break; // the engine answered fewer pages: the caller reads the rest on their own
    }
    mark_pages_without_ocr(all);
    return all;
  }
  auto result = single_pass_ocr(pages);
  if (result) {
    mark_pages_without_ocr(*result);
    return std::move(*result);
  }
  // The end of the page-by-page retry below: a single page is not split further.
  if (pages.size() == 1) {
    options_.log(
        fmt::format("[HATA][OCR] motor bu sayfayı OKUYAMADI (base): {} — {}", to_valid_utf8(pages[0]), result.error()));
    return {failed_ocr_result("OCR motoru bu sayfada hata verdi: " + result.error())};
  }
  std::vector<OcrPageRecord> out;
  if (pages.empty())
    return out;
  options_.log(fmt::format("[UYARI][OCR] {} sayfalık öbek base pası başarısız ({}) → sayfa sayfa yeniden deneniyor",
                           pages.size(), result.error()));
  // Each page goes alone, so one bad page costs only its own record and not the whole batch.
  for (const auto &page : pages) {
    auto one = ocr_chunk_base_pass({page});
    out.insert(out.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
  }
  return out;
}

// The same retry scheme as ocr_chunk_base_pass, with strip tiling added after the single pass.
// Kept readings are not consulted here.
std::vector<OcrPageRecord> OcrClient::ocr_page_images(const std::vector<std::string> &pages) {
  auto result = single_pass_ocr(pages);
  if (result) {
    auto tiled = ocr_page_strips(tiling_context(), pages, std::move(*result));
    // Marked after tiling, so the check judges the final records.
    mark_pages_without_ocr(tiled);
    return tiled;
  }
  if (pages.size() == 1) {
    options_.log(
        fmt::format("[HATA][OCR] motor bu sayfayı OKUYAMADI: {} — {}", to_valid_utf8(pages[0]), result.error()));
    return {failed_ocr_result("OCR motoru bu sayfada hata verdi: " + result.error())};
  }
  std::vector<OcrPageRecord> out;
  if (pages.empty())
    return out;
  options_.log(fmt::format("[UYARI][OCR] {} sayfalık öbek başarısız ({}) → sayfa sayfa yeniden deneniyor", pages.size(),
                           result.error()));
  for (const auto &page : pages) {
    auto one = ocr_page_images({page});
    out.insert(out.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
  }
  return out;
}

// The tiling half of ocr_page_images, for a caller that already holds the single-pass records.
// Unread pages are not marked here.
std::vector<OcrPageRecord> OcrClient::ocr_tiled(const std::vector<std::string> &pages,
                                                std::vector<OcrPageRecord> single_pass) {
  return ocr_page_strips(tiling_context(), pages, std::move(single_pass));
}

// Never fails: a page whose orientation cannot be found is logged and taken as upright. The ocr
// argument decides the engine profile and lets the caller watch the requests. The three numbers
// are repeated in the batch calls below and must stay equal there, or a page would be judged
// differently alone than in a batch.
std::int64_t OcrClient::orientation_through(const std::string &image, const OcrPathsFn &ocr) {
  const auto angle = [&]() -> std::expected<std::int64_t, std::string> {
    if (options_.detect_orientation)
      return options_.detect_orientation(image, ocr, 0.08, 0.8, 3);
    const RecognitionFunction recognise = [&ocr](const fs::path &path) { return ocr({path.string()}); };
    return detect_orientation(image, recognise, 0.08, 0.8, 3, options_.temp_root);
  }();
  if (!angle) {
    options_.log(fmt::format("[UYARI][OCR] yön tespiti başarısız ({}): {} → yön 0 kabul edildi", to_valid_utf8(image),
                             angle.error()));
    return 0;
  }
  return *angle;
}

// Uses the base profile and keeps no reading, unlike orient_page_read.
std::int64_t OcrClient::detect_orientation_ocr(const std::string &image) {
  const EngineProfile base = base_engine_args(paths_);
  return orientation_through(image,
                             [this, base](const std::vector<std::string> &images) { return run_ocr(images, base); });
}

// A reading passed in read takes the place of the first request for the unturned image, which
// saves one engine run.
PageOrientation OcrClient::orient_page_read(const std::string &image, std::optional<OcrPageRecord> read) {
  // Read with the recognition's settings, the page's first reading is the one ocr_page_images would make; the daemon
  // also keeps one engine for both instead of building the other one for every page.
  const EngineProfile page = page_engine_args(paths_);
  std::optional<OcrPageRecord> as_it_is;
  const OcrPathsFn ocr =
      [&](const std::vector<std::string> &images) -> std::expected<std::vector<OcrPageRecord>, std::string> {
    // True only for a request for the image itself while no reading of it is noted; turned copies
    // have other paths and go to the engine.
    const bool first = !as_it_is && images.size() == 1 && images.front() == image;
    if (first && read) {
      // Setting as_it_is makes first false from now on, so the moved-out read is not used a second
      // time.
      as_it_is = std::move(*read);
      return std::vector<OcrPageRecord>{*as_it_is};
    }
    auto pages = run_ocr(images, page);
    if (first && pages && pages->size() == 1)
      as_it_is = pages->front();
    return pages;
  };
  PageOrientation found;
  found.angle = orientation_through(image, ocr);
  // The reading fits only a page that stays as it is; for a turned page it is dropped. It can also
  // be missing at angle 0, for instance when the request for it failed.
  if (found.angle == 0)
    found.upright = std::move(as_it_is);
  return found;
}

PageOrientation OcrClient::orient_page(const std::string &image) { return orient_page_read(image, std::nullopt); }

std::vector<PageOrientation> OcrClient::orient_pages(const std::vector<std::string> &images) {
  return orient_pages_read(images, false);
}

// Returns only the angles; the upright readings go into kept_, where ocr_chunk_base_pass finds
// them instead of reading those pages again.
std::vector<std::int64_t> OcrClient::orientations_before_recognition(const std::vector<std::string> &images) {
  std::vector<std::int64_t> angles;
  for (const PageOrientation &found : orient_pages_read(images, true))
    angles.push_back(found.angle);
  return angles;
}

std::vector<PageOrientation> OcrClient::orient_pages_read(const std::vector<std::string> &images, bool keep) {
  std::vector<PageOrientation> found;
  // Only upright pages are stored, because a turned page has to be read again from its turned
  // image.
  const auto kept = [&](PageOrientation one, const std::string &image) {
    if (keep && one.angle == 0 && one.upright)
      kept_.keep(image, *one.upright);
    found.push_back(std::move(one));
  };
  // A detector given by a test, or one image, goes the one-page way, the pages' readings as they are made in one
  // request (when it fails, each page asks for its reading alone).
  if (options_.detect_orientation || images.size() < 2) {
    std::optional<std::vector<OcrPageRecord>> read;
    if (images.size() >= 2) {
      // A batch with a different number of records is ignored, since its records could not be
      // matched to the images.
      if (auto pages = run_ocr(images, page_engine_args(paths_)); pages && pages->size() == images.size())
        read = std::move(*pages);
    }
    for (std::size_t i = 0; i < images.size(); ++i)
      kept(orient_page_read(images[i], read ? std::optional<OcrPageRecord>(std::move((*read)[i])) : std::nullopt),
           images[i]);
    return found;
  }
  // One request for every page as it is, then one for the turned copies of the pages not accepted upright, each
  // with the recognition's settings.
  const EngineProfile page = page_engine_args(paths_);
  std::optional<std::vector<OcrPageRecord>> as_they_are;
  const BatchRecognitionFunction recognise = [&](const std::vector<fs::path> &paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto &path : paths)
      names.push_back(path.string());
    auto read = run_ocr(names, page);
    // The detector calls this for the pages as they are and for turned copies; equal names pick
    // out the former. The records are copied because the detector still needs them in read.
    if (!as_they_are && read && read->size() == images.size() && names == images)
      as_they_are = *read;
    return read;
  };
  const std::vector<fs::path> paths(images.begin(), images.end());
  auto angles = detect_orientations(paths, recognise, 0.08, 0.8, 3, options_.temp_root);
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::optional<OcrPageRecord> read;
    if (as_they_are)
      read = std::move((*as_they_are)[i]);
    // A page whose request failed is asked again on its own, which says what failed for that page.
    if (!angles[i]) {
      // The reading from the batch goes along if there was one, so only the turned copies are
      // requested again.
      kept(orient_page_read(images[i], std::move(read)), images[i]);
      continue;
    }
    PageOrientation one{*angles[i], std::nullopt};
    if (one.angle == 0)
      one.upright = std::move(read);
    kept(std::move(one), images[i]);
  }
  return found;
}

std::vector<std::int64_t> OcrClient::detect_orientations_ocr(const std::vector<std::string> &images) {
  // A detector given by a test, or one image, goes the one-page way.
  if (options_.detect_orientation || images.size() < 2)
    return OcrBackend::detect_orientations_ocr(images);
  // The same profile as detect_orientation_ocr, so a page that falls back to the one-page call is
  // judged under the same settings.
  const EngineProfile base = base_engine_args(paths_);
  const BatchRecognitionFunction recognise = [&](const std::vector<fs::path> &paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto &path : paths)
      names.push_back(path.string());
    return run_ocr(names, base);
  };
  std::vector<fs::path> paths(images.begin(), images.end());
  auto found = detect_orientations(paths, recognise, 0.08, 0.8, 3, options_.temp_root);
  std::vector<std::int64_t> angles;
  angles.reserve(images.size());
  // A page whose request failed is asked again on its own, which says what failed for that page.
  for (std::size_t i = 0; i < images.size(); ++i)
    angles.push_back(found[i] ? *found[i] : detect_orientation_ocr(images[i]));
  return angles;
}

// A failure gives an empty string, just as an image without text does; only the log tells them
// apart.
std::string OcrClient::ocr_embedded_images(const std::string &image) {
  auto result = run_ocr({image}, page_engine_args(paths_));
  if (!result) {
    options_.log(fmt::format("[HATA][OCR] gömülü görsel OCR başarısız ({}): {} — metin BOŞ sayıldı",
                             to_valid_utf8(image), result.error()));
    return {};
  }
  if (result->empty())
    return {};
  return base::trim_unicode_space(base::join(texts_of_regions(result->front().regions), "\n"));
}

// Asks the daemon to release what it holds but keeps it for the next request; one that does not
// answer is dropped. Without a daemon nothing happens, so none is started just to be released.
void OcrClient::release_daemon() {
  if (!daemon_)
    return;
  auto reply = daemon_exchange(*daemon_, "RELEASE", options_.timeouts.release_seconds, options_.log);
  if (reply)
    return;
  options_.log("[UYARI][OCR] daemon RELEASE'e yanıt vermedi → sonlandırıldı (sonraki iş yeniden başlatır)");
  daemon_.reset();
}

// Sends a small white page through the normal page profile, so the engine loads what a job would
// use. The result is ignored, and if the image cannot be made the request is skipped.
void OcrClient::warm_up_engine() {
  auto folder = engine_temp_dir(options_.temp_root);
  if (folder) {
    const fs::path image = folder->path() / fmt::format("varno_warm_{}.png", ::getpid());
    std::error_code ec;
    // A leftover file with this name would make the O_EXCL open below fail.
    fs::remove(image, ec);
    bool written = false;
    try {
      const cv::Mat white(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
      std::vector<std::uint8_t> png;
      if (cv::imencode(".png", white, png)) {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
          std::size_t done = 0;
          // write may take fewer bytes than offered, so the loop goes on from done; an interrupted
          // call is repeated, and another error or a zero ends it.
          while (done < png.size()) {
            const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
            if (n < 0 && errno == EINTR)
              continue;
            if (n <= 0)
              break;
            done += static_cast<std::size_t>(n);
          }
          // close comes first in the test, so the descriptor is closed even after a short write.
          // Its result counts because some write errors show up only there.
          written = ::close(fd) == 0 && done == png.size();
        }
      }
    } catch (const cv::Exception &) {
      written = false;
    }
    // The image is sent only when complete; a cut-off PNG would not exercise the engine.
    if (written)
      (void)run_ocr({image.string()}, page_engine_args(paths_));
    fs::remove(image, ec);
  }
  release_daemon();
}

// Lenient by design of its checks: a missing or wrongly typed member leaves the default in place.
CannedOcrData load_canned_ocr(const json &document) {
  CannedOcrData data;
  if (!document.is_object())
    return data;
  if (auto it = document.find("orient"); it != document.end()) {
    if (const auto orient = base::json_int64(*it))
      data.orient = *orient;
  }
  if (auto it = document.find("pages"); it != document.end() && it->is_array())
    data.pages.assign(it->begin(), it->end());
  // An entry that is not a string becomes an empty one instead of being dropped, so later texts
  // keep their positions: ["a", 5, "b"] gives "a", "", "b".
  if (auto it = document.find("emb"); it != document.end() && it->is_array())
    for (const auto &e : *it)
      data.emb.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return data;
}

CannedOcrBackend::CannedOcrBackend(CannedOcrData data) : data_(std::move(data)) {
  pages_.reserve(data_.pages.size());
  for (const auto &page : data_.pages)
    pages_.push_back(parse_ocr_page_result(page));
}

// Replays by order of calls, not by path, and the cursor runs on between calls. With three stored
// pages, two calls of two pages give pages 0 and 1, then page 2 and an empty record.
std::vector<OcrPageRecord> CannedOcrBackend::ocr_page_images(const std::vector<std::string> &pages) {
  std::vector<OcrPageRecord> out;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    out.push_back(page_cursor_ < pages_.size() ? pages_[page_cursor_] : empty_ocr_result());
    ++page_cursor_;
  }
  return out;
}

std::string CannedOcrBackend::ocr_embedded_images(const std::string &) {
  std::string text = emb_cursor_ < data_.emb.size() ? data_.emb[emb_cursor_] : std::string();
  ++emb_cursor_;
  return text;
}

[[nodiscard]] std::expected<std::unique_ptr<OcrBackend>, std::string>
new_ocr_backend(bool use_trt, const Settings &settings, const base::LogSink &log) {
  // A canned file that cannot be opened or parsed falls through to the engine. Valid JSON that is
  // not an object still gives a canned backend, one without pages.
  if (const auto &canned = settings.canned) {
    std::ifstream in(*canned, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        return std::make_unique<CannedOcrBackend>(load_canned_ocr(json::parse(text)));
      } catch (const json::exception &) {
        // An unusable canned file means the engine, without a message.
      }
    }
  }
  auto paths = locate_engine(settings, log);
  if (!paths)
    return std::unexpected("OCR motoru bulunamadı/başlatılamadı: " + paths.error());
  OcrClientOptions options;
  options.log = log;
  options.temp_root = temp_root(settings);
  options.environment = settings.environment;
  // Building the client starts no process; the daemon waits for the first request.
  return std::make_unique<OcrClient>(*paths, use_trt, std::move(options));
}

namespace {

// The members describe one backend together and are read and changed only with mutex held.
struct BackendSlot {
  std::mutex mutex;
  bool filled = false; // guarded by mutex
  bool use_trt = false;
  std::unique_ptr<OcrBackend> backend;
};

BackendSlot &shared_backend() {
  static BackendSlot slot;
  return slot;
}

} // namespace

// Raising this flag needs no slot lock, so it can be done while a job is using the backend; the
// next make_ocr_backend call acts on it.
std::atomic<bool> &backend_reset_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The slot is matched on use_trt alone. Other changed settings do not reach an existing backend
// until a reset is requested.
[[nodiscard]] std::expected<OcrBackendGuard, std::string> make_ocr_backend(bool use_trt, const Settings &settings,
                                                                           const base::LogSink &log) {
  BackendSlot &slot = shared_backend();
  // Blocks while another guard is alive. A thread that still holds a guard must not call this
  // again, because the mutex is not recursive.
  std::unique_lock lock(slot.mutex);
  // The exchange reads and clears the request in one step. If the rebuild then fails, the reset is
  // not lost, because the slot is left empty and the next call builds anyway.
  const bool reset = backend_reset_requested().exchange(false);
  if (slot.filled && slot.use_trt == use_trt && !reset)
    return OcrBackendGuard(std::move(lock), *slot.backend);
  // The old backend goes first, so its daemon has stopped before a new one can start.
  slot.backend.reset();
  slot.filled = false;
  auto fresh = new_ocr_backend(use_trt, settings, log);
  if (!fresh)
    return std::unexpected(fresh.error());
  slot.backend = std::move(*fresh);
  slot.use_trt = use_trt;
  slot.filled = true;
  // The lock moves into the guard, so the slot stays taken until the caller drops it.
  return OcrBackendGuard(std::move(lock), *slot.backend);
}

// Waits for the current guard to go, then releases the engine while the backend itself stays in
// the slot for reuse.
void release_shared_backend() {
  BackendSlot &slot = shared_backend();
  std::lock_guard lock(slot.mutex);
  if (slot.filled && slot.backend)
    slot.backend->release_daemon();
}

} // namespace varno::doclayer
