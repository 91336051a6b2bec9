/*
 * Rebuilds a page's missing images from the document the page came from. `restore_page_images`
 * finds out which files are gone, `page_of_document` fetches the page as the document holds it,
 * and `write_working_image` repeats the run's steps on it. When the document is itself an
 * attachment of a court file and has gone too, `take_out_again` first writes it back. Errors
 * travel up as user-facing text, and only the failure to write a preview is ignored.
 */
#include "doclayer/src/jobs/working_image.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/relayout.hpp"
#include "doclayer/src/analysis/scanned.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using base::path_text;

// `symlink_status` does not follow links, so a link whose target is gone still counts as present
// and is not written over. An empty path counts as absent.
bool on_disk(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

std::unexpected<std::string> source_missing(const fs::path &file) {
  return std::unexpected(fmt::format("Bu sayfanın OCR çalışma görüntüsü diskte yok ve kaynak belgesi de bulunamadı: "
                                     "{} — belgeyi yerine koyup yeniden deneyin ya da projeyi yeniden analiz edin.",
                                     path_text(file)));
}

// The court file's attachment that the job wrote to the origin's file, written there again from the court file.
std::expected<void, std::string> take_out_again(const PageOrigin &origin, const base::LogSink &log) {
  // The caller must have checked that `origin.from` is set; it is dereferenced here without a
  // test.
  const OriginContainer &from = *origin.from;
  std::error_code ec;
  if (!fs::is_regular_file(from.file, ec))
    return source_missing(from.file);
  const auto failed = [&](const std::string &why) {
    return std::unexpected(
        fmt::format("Sayfanın kaynağı belgesinden yeniden çıkarılamadı ({}): {}", path_text(from.file), why));
  };
  // The folder may have been deleted along with the file. A failure here is not reported at once;
  // the write below then fails and gives the reason.
  fs::create_directories(origin.file.parent_path(), ec);
  auto court_file = read_udf(from.file, log);
  if (!court_file)
    return failed(court_file.error());
  // `item` counts from zero and the message from one: item 2 of a court file with two attachments
  // is reported as "3. ek yok".
  if (from.item >= court_file->attachments.size())
    return failed(fmt::format("belgede {}. ek yok", from.item + 1));
  const std::string &data = court_file->attachments[from.item].data;
  if (auto written = base::write_atomic(origin.file, std::span<const char>(data.data(), data.size())); !written)
    return failed(base::system_error_text(written.error().value()));
  return {};
}

// The page as the document holds it: a PDF page rendered as the run rendered it, or the frame of an image file.
std::expected<RgbImage, std::string> page_of_document(const PageOrigin &origin, const Settings &settings,
                                                      const base::LogSink &log) {
  std::error_code ec;
  // The attachment is taken out again only when the origin's file is absent; a file that is there
  // is used as it stands.
  if (!fs::is_regular_file(origin.file, ec) && origin.from)
    if (auto taken = take_out_again(origin, log); !taken)
      return std::unexpected(taken.error());
  // Tested a second time because an origin without a container skips the step above and must still
  // end in the message that names the missing document.
  if (!fs::is_regular_file(origin.file, ec))
    return source_missing(origin.file);
  const auto failed = [&](const std::string &why) {
    return std::unexpected(fmt::format("Sayfanın çalışma görüntüsü kaynağından yeniden oluşturulamadı ({}): {}",
                                       path_text(origin.file), why));
  };
  // A resolution in the origin marks a PDF page. Rendering at that same resolution gives the pixel
  // size the stored zones were measured on.
  if (origin.dpi) {
    auto pdf = load_pdfium(settings);
    if (!pdf)
      return failed(pdf.error());
    auto image = render_recognition_image(*pdf, origin.file, origin.index, static_cast<float>(*origin.dpi));
    if (!image)
      return failed(image.error());
    return image;
  }
  auto frames = load_image_frames(origin.file, log);
  if (!frames)
    return failed(frames.error());
  if (origin.index >= frames->size())
    return failed(fmt::format("belgede {}. kare yok", origin.index + 1));
  // Each frame carries its own result, so an unreadable frame fails only the page that was made
  // from it.
  auto &frame = (*frames)[origin.index];
  if (!frame)
    return failed(fmt::format("{}. kare okunamadı: {}", origin.index + 1, frame.error()));
  return std::move(*frame);
}

// The working image out of the page image, by the origin's steps; written over `work`.
std::expected<RgbImage, std::string> write_working_image(RgbImage page, const PageOrigin &origin,
                                                         const fs::path &work) {
  // The order is fill, turn, deskew, each step working on the result of the one before. When
  // `white_filled_page` returns nothing, the page goes on unchanged.
  if (origin.fill)
    if (auto filled = white_filled_page(page))
      page = std::move(*filled);
  auto turned = turned_page_image(std::move(page), origin.turn);
  if (!turned)
    return std::unexpected(turned.error());
  // `deskew_image` is given a path and not pixels, so the turned image has to be on disk before it
  // is called.
  if (auto written = write_png(work, *turned); !written)
    return std::unexpected(fmt::format("çalışma görüntüsü yazılamadı ({}): {}", path_text(work), written.error()));
  if (origin.deskew == 0.0)
    return turned;
  DeskewResult straightened = deskew_image(work, origin.deskew, min_skew_degrees);
  // The file now holds the turned but still crooked image. If it stayed, the next call would find
  // a working image on disk and leave it alone, although the zones do not fit it.
  if (straightened.kind == DeskewResult::Kind::Failed || straightened.kind == DeskewResult::Kind::Unreadable) {
    std::error_code ec;
    fs::remove(work, ec);
    return std::unexpected(
        fmt::format("çalışma görüntüsü düzleştirilemedi ({}): {}", path_text(work), straightened.message));
  }
  return std::move(straightened.image);
}

} // namespace

// Success does not prove that the images exist: a page without a working path or an origin also
// returns without error.
std::expected<void, std::string> restore_page_images(PageRecord &page, bool raw_image, const Settings &settings,
                                                     const base::LogSink &log) {
  const std::string work = text_or_empty(page.work_path);
  if (work.empty())
    return {};
  const std::optional<PageOrigin> origin = page_origin_of(page);
  if (!origin)
    return {};
  const std::string raw = text_or_empty(page.raw_path);
  const bool work_missing = !on_disk(work);
  // The raw image matters only when the caller asks for it and the page names one.
  const bool raw_missing = raw_image && !raw.empty() && !on_disk(raw);
  if (!work_missing && !raw_missing)
    return {};
  auto image = page_of_document(*origin, settings, log);
  if (!image)
    return std::unexpected(image.error());
  // The raw image is the page before any fill or turn, so it is written before the pixels are
  // moved into `write_working_image`.
  if (raw_missing)
    if (auto written = write_png(raw, *image); !written)
      return std::unexpected(fmt::format("Sayfanın ham görüntüsü yazılamadı ({}): {}", raw, written.error()));
  if (!work_missing)
    return {};
  auto working = write_working_image(std::move(*image), *origin, work);
  if (!working)
    return std::unexpected("Sayfanın çalışma görüntüsü kaynağından yeniden oluşturulamadı: " + working.error());
  // Reached only after the working image was made again; a missing preview alone does not start a
  // rebuild. Its write may fail without failing the call.
  const std::string prev = text_or_empty(page.prev_path);
  if (!prev.empty() && !on_disk(prev))
    (void)write_preview_jpeg(*working, prev);
  return {};
}

} // namespace varno::doclayer
