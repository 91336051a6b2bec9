#pragma once

// PDF access through PDFium: the run-time binding of the library, page sizes and rendering, vector lines,
// embedded images, the text layer with character boxes, line grouping and the text-layer quality test.
//
// Every operation opens the document by its path, works and closes it again before it returns; no PDFium handle
// outlives a call. Operations made through one binding never overlap (PDFium is not thread-safe).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

struct Settings;

namespace pdfium {
struct Api;
}

// The process's binding of PDFium for one job. Made by `load_pdfium`, released by its destructor
// (library destroyed, library lock given back, module unloaded). Move-only.
class PdfiumLibrary {
public:
  PdfiumLibrary(PdfiumLibrary &&) noexcept;
  PdfiumLibrary &operator=(PdfiumLibrary &&) noexcept;
  PdfiumLibrary(const PdfiumLibrary &) = delete;
  PdfiumLibrary &operator=(const PdfiumLibrary &) = delete;
  ~PdfiumLibrary();

  struct Impl;

private:
  explicit PdfiumLibrary(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend std::expected<PdfiumLibrary, std::string> load_pdfium_from(const std::optional<std::filesystem::path> &);
  friend const pdfium::Api &pdfium_api(const PdfiumLibrary &);
  friend std::mutex &pdfium_call_lock(const PdfiumLibrary &);
};

// The binding's function table, and the lock held around each whole operation made through it.
const pdfium::Api &pdfium_api(const PdfiumLibrary &lib);
std::mutex &pdfium_call_lock(const PdfiumLibrary &lib);

// Where the library is: `VARNO_PDFIUM` of the settings when it names an existing entry, else libpdfium.so
// beside the executable, else deps/pdfium/bin/libpdfium.so below the executable's folder or one of its parents. Never
// searches from the working directory, so a library planted there cannot run as ours.
std::optional<std::filesystem::path> find_pdfium_library(const Settings &settings);
// The same search with the VARNO_PDFIUM value and the executable's folder given (null = unset).
std::optional<std::filesystem::path> find_pdfium_library_from(const char *env_value,
                                                              const std::filesystem::path &exe_dir);

// Finds, loads, binds and initialises PDFium. Waits while another binding of this process is alive.
[[nodiscard]] std::expected<PdfiumLibrary, std::string> load_pdfium(const Settings &settings);
// Loads the library at `path`, or by its bare name through the system's search when there is none.
[[nodiscard]] std::expected<PdfiumLibrary, std::string>
load_pdfium_from(const std::optional<std::filesystem::path> &path);

// (width, height) in points of every page, in page order; the list ends before the first page that fails to load.
[[nodiscard]] std::expected<std::vector<std::pair<float, float>>, std::string>
pdf_page_size(const PdfiumLibrary &lib, const std::filesystem::path &path);

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
// Raster size of a page of the given size in points at `dpi`, the longer side capped at `cap` (0: no cap).
PixelSize pixel_size_at_dpi(float width_pt, float height_pt, float dpi, std::uint32_t cap);

[[nodiscard]] std::expected<RgbImage, std::string> render_pdf_page(const PdfiumLibrary &lib,
                                                                   const std::filesystem::path &path,
                                                                   std::uint16_t page_index, float dpi,
                                                                   std::uint32_t cap);
[[nodiscard]] std::expected<RgbImage, std::string> render_pdf_page_to_size(const PdfiumLibrary &lib,
                                                                           const std::filesystem::path &path,
                                                                           std::uint16_t page_index, std::int32_t width,
                                                                           std::int32_t height);

// ---- vector lines ----

// One path object: straight segments, colours (0..1) and bounds, all on the displayed page (points, top-left
// origin, y downwards).
struct VectorPath {
  std::vector<LineSegment> segments;
  bool has_fill = false;
  float fill_r = 0, fill_g = 0, fill_b = 0;
  bool has_stroke = false;
  float stroke_r = 0, stroke_g = 0, stroke_b = 0;
  CornersF bounds;
};

[[nodiscard]] std::expected<std::vector<std::vector<VectorPath>>, std::string>
extract_pdf_vector_lines(const PdfiumLibrary &lib, const std::filesystem::path &path);

// ---- embedded images ----

struct EmbeddedImage {
  std::vector<std::uint8_t> png;   // 8-bit RGB PNG of the image's own bitmap; empty unless asked for
  std::optional<std::string> text; // left for the caller
  PixelBox box;                    // on the displayed page, in whole points
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// With `debug_log`, a line for each object of a page and each step of an image's decode (the image debug switch).
[[nodiscard]] std::expected<std::vector<std::vector<EmbeddedImage>>, std::string>
extract_pdf_embedded_images(const PdfiumLibrary &lib, const std::filesystem::path &path, bool with_data,
                            const base::LogSink &debug_log = {});

// ---- text layer ----

struct PdfChar {
  std::string font;
  char32_t code = 0;
  // A combining mark that follows `code` when an accent drawn as a glyph of its own was put back on this
  // letter and Unicode has no precomposed form for the pair; 0 otherwise.
  char32_t mark = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float size = 0;
  std::uint32_t color = 0;
  bool bold = false;
  bool italic = false;
  // A white space PDFium put in where it guessed a word ended (no character of the page's content); it separates
  // words only where the drawn gap says so.
  bool generated = false;
  // Drawn width in points of the font's space at this size; 0 when the font does not tell.
  float space = 0;
};

struct PdfTextRun {
  std::string text;
  std::string font;
  BoxF box;
  float size = 0;
  std::uint32_t color = 0;
  bool bold = false;
  bool italic = false;
  // The run ends in a hyphen that PDFium found at the end of a text line (it reports it as U+0002); the run's
  // text carries "-" in its place.
  bool line_end_hyphen = false;
};

struct PdfTextLine {
  std::string text;
  std::vector<PdfTextRun> runs;
  BoxF box;
  float size = 0;
};

// A page whose broken ToUnicode map was repaired is told to `log`.
[[nodiscard]] std::expected<std::vector<std::vector<PdfTextRun>>, std::string>
extract_pdf_page_chars(const PdfiumLibrary &lib, const std::filesystem::path &path, const base::LogSink &log);
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
extract_pdf_page_text(const PdfiumLibrary &lib, const std::filesystem::path &path);

// Both of the above from one pass over the document: each page's text page is built once. Callers that need the
// runs and the plain text of the same document use this.
struct PdfPageTextLayer {
  std::vector<PdfTextRun> runs;
  std::string text;
};
[[nodiscard]] std::expected<std::vector<PdfPageTextLayer>, std::string>
extract_pdf_text_layer(const PdfiumLibrary &lib, const std::filesystem::path &path, const base::LogSink &log);

// A page's plain text as PDFium gives it, finished: trailing NULs dropped, CR LF and lone CR made LF, and the
// ToUnicode repair applied.
std::string normalize_page_text(std::string text);

// Repairs a text whose every "i" came out as "Ĝ" through a broken ToUnicode map: (text, characters replaced).
std::pair<std::string, std::size_t> repair_tounicode(std::string_view text);

// Puts accents that the page draws as glyphs of their own (a cedilla, breve or dot above beside "s", "g", "I")
// back on the letter their box overlaps on the same line, and removes them from the list.
void attach_spacing_accents(std::vector<PdfChar> &chars);

// The page text with PDFium's line-end hyphen marks (U+0002) resolved: a word broken across lines ("düzen-" +
// "lenmesi") is joined, any other hyphen stays a hyphen at the end of its line.
std::string resolve_line_end_hyphens(std::string_view text);

// Splits characters into runs as the page extraction does: white space of the page separates them, and so does a
// gap wider than half the font size. Where PDFium put in a space of its own, the drawn gap decides: the words part
// when it is at least half the font's space width, so a letter drawn from another font or placed on its own (TeX's
// accented letters, desktop-publishing output) stays in its word.
std::vector<PdfTextRun> build_text_runs(const std::vector<PdfChar> &chars);
// Appends the summary of `run` to `out` (nothing for an empty text) and empties the run.
void pdf_text_stats(std::vector<PdfChar> &run, std::vector<PdfTextRun> &out);

std::vector<PdfTextLine> group_chars_into_lines(const std::vector<PdfTextRun> &runs);

// True when a page's text layer is unusable (too many bad or foreign characters, no Turkish, vowelless words).
bool text_layer_is_garbled(std::string_view text);

} // namespace varno::doclayer
