#pragma once

// The stages of a page that the quick job and the analysis both run, so that a stage is written once:
// - what a job lends to the reading of its pages (engines, options, events, log, pause and cancel);
// - where a document sits in its job and the progress events that say so;
// - the working folders, the document stamp and the page file names;
// - the page kind of a PDF page (usable text layer, full-page image);
// - the page rasters of a PDF page (recognition image and preview), both capped at the same longer side;
// - the straightening of a page image: its turn upright and its deskew, with the preview that follows it;
// - the closing of a page record read in one pass from its blocks.
// Where the two jobs differ, the difference is a named parameter.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/counters.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

class OcrBackend;
struct LayoutModel;

// ---- The run of a job's pages ----

// Receives a job's progress events. The analysis's page workers call it at the same time, so there it must be
// safe to call from several threads.
using ProgressSink = std::function<void(const nlohmann::json &)>;

// The layout model as the page stages see it: the boxes of one page image, or why there are none. In the service
// it is the process-wide model (held by the caller for as long as the detector is used); tests give boxes of their
// own.
using LayoutDetector = std::function<std::expected<std::vector<LayoutBox>, std::string>(const RgbImage &)>;
// The model's detector; the line of a graphics session replaced by a processor one goes to `log`.
LayoutDetector model_layout_detector(LayoutModel &model, base::LogSink log);

// The automatic zones that the layout boxes of a W × H recognition image make (no boxes: the zones of a page
// without layout).
using ZonesOfLayout = std::function<std::vector<ZoneRecord>(const std::vector<LayoutBox> &, double, double)>;

// The zones of a mixed page of width × height points: its text-layer blocks, its embedded images, and its page
// image (with the file it was written to) for the codes on it.
using ZonesOfMixedPage =
    std::function<std::vector<ZoneRecord>(const std::vector<BlockRecord> &, const std::vector<EmbeddedImage> &, double,
                                          double, const RgbImage &, const std::filesystem::path &)>;

// What one job lends to the reading of its pages; everything referred to outlives the run. The two jobs differ
// in two named places: the quick job may run without a layout model (an empty `layout`; the analysis always has
// one) and counts what it did in `stats` (the analysis counts nothing there). The quick job also keeps, in
// `zones_of_layout`, the zones and the recognition image of each page it recognised, and, in `zones_of_mixed_page`,
// those of each page it read from its text layer and its pictures, so that the page can be corrected and recognised
// again after the run.
struct PageRun {
  const PdfiumLibrary &pdfium;
  OcrBackend &ocr;
  const LayoutDetector &layout;
  const JobOptions &options;
  const ProgressSink &progress;
  const base::LogSink &log;
  // Holds while the job is paused; true once it is cancelled.
  const std::function<bool()> &wait;
  RunCounters *stats = nullptr;
  ZonesOfLayout zones_of_layout = {};
  ZonesOfMixedPage zones_of_mixed_page = {};
  // The settings the program started with; the stages read theirs here.
  const Settings &settings;

  // Adds one to the counter when the run counts.
  void count(RunCounter counter) const {
    if (stats != nullptr)
      ++(*stats)[counter];
  }
};

// The sink of the image debug lines of the PDF reader: standard error while the switch is on, none otherwise.
base::LogSink image_debug_log(const Settings &settings);

// ---- Documents and progress events ----

// Where a document sits in the job and how it is named in events and log lines.
struct DocumentPlace {
  std::size_t index = 0; // from 0
  std::size_t count = 0;
  std::string name;
};

// {"type":"start","ndocs"}.
nlohmann::json run_start_event(std::size_t documents);
// {"type":"finish","ndocs"}, with the job's counters under "stats" when it has any.
nlohmann::json run_finish_event(std::size_t documents, const RunCounters *stats = nullptr);

// {"type":"doc","i","n","name","stage"}; i counts from 1.
nlohmann::json document_event(const DocumentPlace &place, std::string_view stage);
// The same with "npages".
nlohmann::json document_event(const DocumentPlace &place, std::string_view stage, std::size_t page_count);

// The type of a page event: the quick job sends "page", the analysis "doc" (a document event with a page).
enum class PageEventType { Page, Document };
// A document event with "page" (from 1) and "npages".
nlohmann::json page_event(const DocumentPlace &place, std::string_view stage, std::size_t page_index,
                          std::size_t page_count, PageEventType type);

// The documents a job takes, in list order, and for each kept document the files found identical to it (in list
// order); with the filter off every document is kept.
struct DuplicateFilter {
  std::vector<std::filesystem::path> keep;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> duplicates;

  // The copies of a kept document; none for a document without copies.
  const std::vector<std::filesystem::path> &copies_of(const std::filesystem::path &document) const;
};
DuplicateFilter filter_duplicate_files(std::span<const std::filesystem::path> documents, const JobOptions &options,
                                       const base::LogSink &log);

// ---- Folders and names ----

// The working folder of a job's page files inside its output folder.
std::filesystem::path pages_folder_of(const std::filesystem::path &output);
// The working folder of the document at `index` of the job: doc000, doc001, …
std::filesystem::path document_folder(const std::filesystem::path &pages_folder, std::size_t index);

// Makes the folder with its parents; the error names the folder and the system's reason.
[[nodiscard]] std::expected<void, std::string> make_work_folder(const std::filesystem::path &path);

// A page file of a document's working folder: "prev_0001.jpg" for stem "prev", the key of the first page
// (`page_file_key`) and extension "jpg".
std::string page_file_name(std::string_view stem, std::string_view key, std::string_view extension);

// What an attachment whose lower-cased name has no "." is written under: "ek.png" in the quick job, "ek." and the
// whole name in the analysis.
enum class DotlessAttachment { AsPng, WholeNameAsExtension };
// The file name a court file's attachment is written under: "ek.pdf" for a PDF, else "ek." + its lower-cased
// extension when that is 1 to 10 ASCII letters or digits, else "ek.png". An outside name never reaches a path.
std::string attachment_file_name(std::string_view attachment_name, DotlessAttachment dotless);

// The stamp of the document at `path` (pages_total left at 0): its name and kind, its place below the job's input
// root, and the places of the files found identical to it.
DocumentStamp document_stamp(const std::filesystem::path &path, std::string name, DocumentKind kind,
                             const std::optional<std::filesystem::path> &root,
                             const std::vector<std::filesystem::path> &duplicates);

// ---- Page kind of a PDF page ----

// The least text, in Unicode scalar values after trimming, that makes a text layer worth using.
inline constexpr std::size_t min_digital_chars = 50;
// An embedded image covering this share of the page or more makes the page one to recognise.
inline constexpr double full_page_image_share = 0.85;

// Which text the garble check reads: the analysis's document-wide pre-test reads the trimmed text, the page
// decision of either job the text as the layer gives it.
enum class GarbleCheck { OnTrimmed, OnUntrimmed };
// True when the page's text layer is long enough and not garbled.
bool text_layer_usable(const std::string &text, GarbleCheck check);

// The largest share of the page that one embedded image covers (the part of its box inside the page); images are
// not added, a share that is not a number is skipped.
double largest_image_share(const std::vector<EmbeddedImage> &images, double page_width, double page_height);

// True (and the "[KARAR]" line logged) when one embedded image covers so much of a text page that the page is
// recognised from its image instead.
bool full_page_image(const std::vector<EmbeddedImage> &images, double page_width, double page_height,
                     const std::string &name, std::size_t page_index, const base::LogSink &log);

// ---- Layout and recognition ----

// The recognised lines placed into the layout's boxes, as block records in reading order; width and height are
// those of the image the lines were recognised on, and `page`, when given, that image's pixels (a table's columns too
// close for the engine to part are parted on them).
std::vector<BlockRecord> lines_in_layout(const std::vector<OcrRegion> &lines, const std::vector<LayoutBox> &boxes,
                                         double width, double height, const RgbImage *page = nullptr);

// ---- Closing a page record from its blocks ----

// Which blocks give a line of the page's text: every block, one without text an empty line (the quick job's
// recognised pages, a line per recognised line), or only the blocks that have text (pages read from a text layer).
enum class BlockTextLines { EveryBlock, BlocksWithText };
// The text of a page none of whose blocks gives a line: empty, or the page's Markdown (the quick job's pages read
// from a text layer, whose Markdown may still note a code or a picture).
enum class TextWithoutLines { Empty, Markdown };
struct PageClosing {
  BlockTextLines lines = BlockTextLines::BlocksWithText;
  TextWithoutLines without_lines = TextWithoutLines::Empty;
  // The record's score: the engine's page score of a recognised page, 1.0 of a page read from its text layer.
  double score = 1.0;
};

// Writes the record's `md`, `text`, `blocks` and `score` from the blocks in the order given. The analysis's
// recognition closes its pages with `finish_page_record` instead, which orders the blocks and takes their mean score.
void close_page_record(PageRecord &record, std::vector<BlockRecord> blocks, const PageClosing &closing);

// ---- Page rasters of a PDF page ----

// Recognition images and previews alike: a huge page box must not become a huge raster.
inline constexpr std::uint32_t max_page_image_side = 4000;
// The least skew, in degrees, that deskewing a page corrects.
inline constexpr double min_skew_degrees = 0.3;

// The page index as the PDF binding takes it.
std::uint16_t pdf_page_index(std::size_t index);

// The 150-dpi preview raster of a page of width × height points: sides rounded up, at least 1; when the longer
// side is above the cap, both are multiplied by cap / longer and rounded (halves away from zero), at least 1.
PixelSize preview_raster_size(double width, double height);

// The page rendered for recognition at `dpi`, its longer side capped.
[[nodiscard]] std::expected<RgbImage, std::string>
render_recognition_image(const PdfiumLibrary &pdf, const std::filesystem::path &path, std::size_t index, float dpi);
// The page rendered at `size`.
[[nodiscard]] std::expected<RgbImage, std::string>
render_page_raster(const PdfiumLibrary &pdf, const std::filesystem::path &path, std::size_t index, PixelSize size);

// ---- Straightening a page image ----

// What a page image whose turn failed counts as: turned all the same (the quick road's PDF pages, whose previews are
// turned anyway and whose origins name the document's turn), or upright, turn 0 (the other roads).
enum class FailedTurn { CountsAsTurned, CountsAsUpright };

// Where pixels held in memory go when the straightening changes them: over the image's file (the analysis, whose
// later stages read the file), or nowhere yet (the quick road's images handed to the engine, written afterwards).
enum class ChangedPixels { WrittenToFile, KeptInMemory };

// The lines a road logs when a step fails, each made from the failure's reason; an empty one logs nothing (the
// analysis, whose page falls back on its file, logs no failed deskew). A preview held as pixels cannot fail its turn.
struct StraighteningLines {
  std::function<std::string(const std::string &)> turn_failed;
  std::function<std::string(const std::string &)> preview_turn_failed;
  std::function<std::string(const std::string &)> deskew_failed;
  std::function<std::string(const std::string &)> preview_deskew_failed;
};

struct Straightening {
  FailedTurn failed_turn = FailedTurn::CountsAsUpright;
  ChangedPixels changed = ChangedPixels::WrittenToFile;
  StraighteningLines lines;
};

// A page image to straighten: its file, its pixels when the road holds them (none: the file is read and written),
// and the preview that takes the same turn and straightening, when the road keeps one beside it: as a file, turned
// and straightened where it lies, or as pixels, changed in memory for the road to encode once they are final.
struct PageImage {
  std::filesystem::path path;
  std::shared_ptr<const RgbImage> pixels;
  std::optional<std::filesystem::path> preview;
  std::optional<RgbImage> preview_pixels = std::nullopt;
};

// Turns the image, and its preview, clockwise by `angle` (a multiple of 90 degrees); nothing for 0. Pixels that
// could not be written over their file are dropped, so that later stages read what the file holds. The turn the
// image counts as having: `angle`, or 0 when the turn failed and `how` counts such a page as upright.
std::int64_t turn_page_image(PageImage &image, std::int64_t angle, const Straightening &how, const base::LogSink &log);

// Deskews the image by the skew found on it, when that is at least `min_skew_degrees`, and its preview by the same
// angle. Afterwards the image holds the straightened pixels (Rotated), the pixels as they are (Unchanged; decoded from
// the file when none were held), or what it held before (Failed, Unreadable). The result carries no image.
DeskewResult deskew_page_image(PageImage &image, const Straightening &how, const base::LogSink &log);

} // namespace varno::doclayer
