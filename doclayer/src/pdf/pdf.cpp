#include "doclayer/src/pdf/pdf.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/pdf/pdfium_api.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

namespace {

// The process-wide library lock: one initialised binding at a time. It is a flag under a mutex rather than a
// held mutex, so the binding may be released on another thread than the one that made it.
struct LibraryLock {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
};

LibraryLock &library_lock() {
  static LibraryLock lock;
  return lock;
}

bool entry_exists(const std::filesystem::path &p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  return exe.parent_path();
}

constexpr const char *kLibraryFile = "libpdfium.so";

// ---- Fonts a document names but does not carry ----
//
// PDFium looks a font that is not embedded up on the system by name, and when the system has no face of that name
// it draws with small fonts of its own; it does the same for the standard names (Helvetica, Times, Courier, and
// Arial or Times New Roman, which it reads as those). Those fonts have no ş, ğ or İ: a Turkish page drawn with
// them loses its letters on screen, and a page sent to recognition is read without them ("Sözle me örne i").
// The lookup below passes every question to the system's own lookup and, when that finds no face of the name,
// asks it for a face of the same kind that has the letters: Liberation (the widths of Arial, Times New Roman
// and Courier New), then FreeFont (those of Helvetica, Times and Courier), then DejaVu. Symbol fonts and the
// East Asian character sets are left to PDFium.
struct FontLookup {
  pdfium::FPDF_SYSFONTINFO table{}; // first member: PDFium hands it back as `self`
  pdfium::FPDF_SYSFONTINFO *system = nullptr;
  void (*free_system)(pdfium::FPDF_SYSFONTINFO *) = nullptr;
};
static_assert(std::is_standard_layout_v<FontLookup>);

pdfium::FPDF_SYSFONTINFO *system_of(pdfium::FPDF_SYSFONTINFO *self) {
  return reinterpret_cast<FontLookup *>(self)->system;
}

std::span<const char *const> stand_ins(const char *face, int pitch_family) {
  static constexpr const char *sans[] = {"Liberation Sans", "FreeSans", "DejaVu Sans"};
  static constexpr const char *serif[] = {"Liberation Serif", "FreeSerif", "DejaVu Serif"};
  static constexpr const char *mono[] = {"Liberation Mono", "FreeMono", "DejaVu Sans Mono"};
  constexpr int fixed_pitch = 1, roman = 1 << 4;
  const std::string name = base::ascii_lower(face != nullptr ? face : "");
  if (name.starts_with("courier") || (pitch_family & fixed_pitch) != 0)
    return mono;
  if (name.starts_with("times") || (pitch_family & roman) != 0)
    return serif;
  return sans;
}

bool left_to_pdfium(int charset) {
  constexpr int symbol = 2, shift_jis = 128, hangeul = 129, gb2312 = 134, big5 = 136;
  return charset == symbol || charset == shift_jis || charset == hangeul || charset == gb2312 || charset == big5;
}

void *map_font(pdfium::FPDF_SYSFONTINFO *self, int weight, pdfium::FPDF_BOOL italic, int charset, int pitch_family,
               const char *face, pdfium::FPDF_BOOL *exact) {
  pdfium::FPDF_SYSFONTINFO *system = system_of(self);
  if (system == nullptr || system->MapFont == nullptr)
    return nullptr;
  if (void *found = system->MapFont(system, weight, italic, charset, pitch_family, face, exact))
    return found;
  if (left_to_pdfium(charset))
    return nullptr;
  for (const char *stand_in : stand_ins(face, pitch_family))
    if (void *found = system->MapFont(system, weight, italic, charset, pitch_family, stand_in, exact))
      return found;
  return nullptr;
}

void enum_fonts(pdfium::FPDF_SYSFONTINFO *self, void *mapper) {
  if (auto *system = system_of(self); system != nullptr && system->EnumFonts != nullptr)
    system->EnumFonts(system, mapper);
}

void *get_font(pdfium::FPDF_SYSFONTINFO *self, const char *face) {
  auto *system = system_of(self);
  return system != nullptr && system->GetFont != nullptr ? system->GetFont(system, face) : nullptr;
}

unsigned long get_font_data(pdfium::FPDF_SYSFONTINFO *self, void *font, unsigned int table, unsigned char *buffer,
                            unsigned long size) {
  auto *system = system_of(self);
  return system != nullptr && system->GetFontData != nullptr ? system->GetFontData(system, font, table, buffer, size)
                                                             : 0;
}

unsigned long get_face_name(pdfium::FPDF_SYSFONTINFO *self, void *font, char *buffer, unsigned long size) {
  auto *system = system_of(self);
  return system != nullptr && system->GetFaceName != nullptr ? system->GetFaceName(system, font, buffer, size) : 0;
}

int get_font_charset(pdfium::FPDF_SYSFONTINFO *self, void *font) {
  auto *system = system_of(self);
  return system != nullptr && system->GetFontCharset != nullptr ? system->GetFontCharset(system, font) : 0;
}

void delete_font(pdfium::FPDF_SYSFONTINFO *self, void *font) {
  if (auto *system = system_of(self); system != nullptr && system->DeleteFont != nullptr)
    system->DeleteFont(system, font);
}

// Called by PDFium when the library is destroyed: the system's lookup goes with it.
void release_lookup(pdfium::FPDF_SYSFONTINFO *self) {
  auto *lookup = reinterpret_cast<FontLookup *>(self);
  if (lookup->system != nullptr && lookup->free_system != nullptr)
    lookup->free_system(lookup->system);
  lookup->system = nullptr;
}

// Installs the lookup on a library just initialised; nothing when this PDFium has no system lookup to ask.
std::unique_ptr<FontLookup> install_font_lookup(const pdfium::Api &api) {
  pdfium::FPDF_SYSFONTINFO *system = api.FPDF_GetDefaultSystemFontInfo();
  if (system == nullptr)
    return nullptr;
  auto lookup = std::make_unique<FontLookup>();
  lookup->system = system;
  lookup->free_system = api.FPDF_FreeDefaultSystemFontInfo;
  lookup->table = pdfium::FPDF_SYSFONTINFO{1,           &release_lookup, &enum_fonts,    &map_font,
                                           &get_font,   &get_font_data,  &get_face_name, &get_font_charset,
                                           &delete_font};
  api.FPDF_SetSystemFontInfo(&lookup->table);
  return lookup;
}

} // namespace

struct PdfiumLibrary::Impl {
  void *module = nullptr;
  pdfium::Api api;
  bool lock_held = false;
  std::mutex call_lock;
  // Destroyed after the library, which releases it first.
  std::unique_ptr<FontLookup> fonts;

  ~Impl() {
    if (lock_held) {
      api.FPDF_DestroyLibrary();
      auto &lock = library_lock();
      {
        std::lock_guard guard(lock.mutex);
        lock.held = false;
      }
      lock.released.notify_one();
    }
    if (module != nullptr)
      ::dlclose(module);
  }
};

PdfiumLibrary::PdfiumLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfiumLibrary::PdfiumLibrary(PdfiumLibrary &&) noexcept = default;
PdfiumLibrary &PdfiumLibrary::operator=(PdfiumLibrary &&) noexcept = default;
PdfiumLibrary::~PdfiumLibrary() = default;

const pdfium::Api &pdfium_api(const PdfiumLibrary &lib) { return lib.impl_->api; }
std::mutex &pdfium_call_lock(const PdfiumLibrary &lib) { return lib.impl_->call_lock; }

std::optional<std::filesystem::path> find_pdfium_library_from(const char *env_value,
                                                              const std::filesystem::path &exe_dir) {
  if (env_value != nullptr && *env_value != '\0' && base::is_valid_utf8(env_value)) {
    std::filesystem::path p(env_value);
    if (entry_exists(p))
      return p;
  }
  if (!exe_dir.empty()) {
    auto beside = exe_dir / kLibraryFile;
    if (entry_exists(beside))
      return beside;
    for (auto dir = exe_dir;; dir = dir.parent_path()) {
      auto candidate = dir / "deps" / "pdfium" / "bin" / kLibraryFile;
      if (entry_exists(candidate))
        return candidate;
      if (dir == dir.parent_path() || dir.empty())
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_pdfium_library(const Settings &settings) {
  const auto &chosen = settings.pdfium;
  return find_pdfium_library_from(chosen ? chosen->c_str() : nullptr, executable_dir());
}

[[nodiscard]] std::expected<PdfiumLibrary, std::string>
load_pdfium_from(const std::optional<std::filesystem::path> &path) {
  auto fail = [&](const std::string &why) -> std::unexpected<std::string> {
    if (path)
      return std::unexpected(fmt::format("libpdfium.so bağlanamadı ({}): {}", path->string(), why));
    return std::unexpected("libpdfium.so bulunamadı (VARNO_PDFIUM ayarla): " + why);
  };
  // A found path is loaded as that file: a bare file name would make the loader search its own folders instead.
  std::string name = std::string(kLibraryFile);
  if (path) {
    name = path->string();
    if (name.find('/') == std::string::npos)
      name = "./" + name;
  }
  ::dlerror();
  void *module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *err = ::dlerror();
    return fail(err != nullptr ? err : "kitaplık yüklenemedi");
  }
  auto impl = std::make_unique<PdfiumLibrary::Impl>();
  impl->module = module;
  std::string missing;
#define VARNO_PDFIUM_RESOLVE(fn, ret, args)                                                                            \
  impl->api.fn = reinterpret_cast<decltype(impl->api.fn)>(::dlsym(module, #fn));                                       \
  if (impl->api.fn == nullptr && missing.empty())                                                                      \
    missing = #fn;
  VARNO_PDFIUM_FUNCTIONS(VARNO_PDFIUM_RESOLVE)
#undef VARNO_PDFIUM_RESOLVE
  if (!missing.empty())
    return fail("işlev bulunamadı: " + missing); // impl's destructor unloads the module

  auto &lock = library_lock();
  {
    std::unique_lock guard(lock.mutex);
    lock.released.wait(guard, [&] { return !lock.held; });
    lock.held = true;
  }
  impl->lock_held = true;
  impl->api.FPDF_InitLibrary();
  impl->fonts = install_font_lookup(impl->api);
  return PdfiumLibrary(std::move(impl));
}

[[nodiscard]] std::expected<PdfiumLibrary, std::string> load_pdfium(const Settings &settings) {
  return load_pdfium_from(find_pdfium_library(settings));
}

namespace pdfium {

std::string error_text(unsigned long code) {
  switch (code) {
  case 2:
    return "PDF dosyası bulunamadı ya da okunamadı (PDFium hata 2)";
  case 3:
    return "dosya PDF değil ya da bozuk (PDFium hata 3)";
  case 4:
    return "PDF parola korumalı (PDFium hata 4)";
  case 5:
    return "PDF'nin güvenlik düzeni desteklenmiyor (PDFium hata 5)";
  case 6:
    return "PDF sayfası bulunamadı ya da bozuk (PDFium hata 6)";
  default:
    return "bilinmeyen PDF hatası (PDFium hata 1)";
  }
}

std::string no_pages_error() { return "PDF'de hiç sayfa yok (sayfa ağacı boş ya da bozuk)"; }

namespace {

int read_block(void *param, unsigned long position, unsigned char *buf, unsigned long size) {
  const int fd = *static_cast<int *>(param);
  unsigned long done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

} // namespace

[[nodiscard]] std::expected<std::unique_ptr<Document>, std::string> Document::open(const Api &api,
                                                                                   const std::filesystem::path &path) {
  std::unique_ptr<Document> d(new Document(api));
  // Non-blocking, so that a FIFO under a PDF's name fails at once instead of waiting for a writer.
  d->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (d->fd_ < 0 || ::fstat(d->fd_, &st) != 0) {
    const int err = errno;
    return std::unexpected(error_text(2) + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(error_text(2) + ": normal bir dosya değil");
  d->access_.m_FileLen = static_cast<unsigned long>(st.st_size);
  d->access_.m_GetBlock = &read_block;
  d->access_.m_Param = &d->fd_;
  d->doc_ = api.FPDF_LoadCustomDocument(&d->access_, nullptr);
  if (d->doc_ == nullptr)
    return std::unexpected(error_text(api.FPDF_GetLastError()));
  // Some damaged files open without complaint but have an empty page tree.
  if (api.FPDF_GetPageCount(d->doc_) <= 0)
    return std::unexpected(no_pages_error());
  d->form_info_.version = 1;
  d->form_ = api.FPDFDOC_InitFormFillEnvironment(d->doc_, &d->form_info_);
  return d;
}

Document::~Document() {
  if (form_ != nullptr)
    api_.FPDFDOC_ExitFormFillEnvironment(form_);
  if (doc_ != nullptr)
    api_.FPDF_CloseDocument(doc_);
  if (fd_ >= 0)
    ::close(fd_);
}

int Document::page_count() const {
  const int n = api_.FPDF_GetPageCount(doc_);
  return std::clamp(n, 0, 65535);
}

PageGeometry page_geometry(const Api &api, FPDF_PAGE page) {
  PageGeometry g;
  g.width = api.FPDF_GetPageWidthF(page);
  g.height = api.FPDF_GetPageHeightF(page);
  float l = 0, b = 0, r = 0, t = 0;
  bool have = api.FPDFPage_GetCropBox(page, &l, &b, &r, &t) != 0;
  if (!have)
    have = api.FPDFPage_GetMediaBox(page, &l, &b, &r, &t) != 0;
  if (have) {
    g.box = {std::min(l, r), std::min(b, t), std::max(l, r) - std::min(l, r), std::max(b, t) - std::min(b, t)};
  } else {
    g.box.w = g.width;
    g.box.h = g.height;
  }
  const int rot = api.FPDFPage_GetRotation(page);
  g.rotation = (rot >= 0 && rot <= 3) ? static_cast<std::uint32_t>(rot) * 90u : 0u;
  return g;
}

PointF to_display(const PageGeometry &g, float px, float py) {
  const float u = px - g.box.x;
  const float v = py - g.box.y;
  switch (g.rotation) {
  case 90:
    return {v, u};
  case 180:
    return {g.box.w - u, v};
  case 270:
    return {g.box.h - v, g.box.w - u};
  default:
    return {u, g.box.h - v};
  }
}

} // namespace pdfium

[[nodiscard]] std::expected<std::vector<std::pair<float, float>>, std::string>
pdf_page_size(const PdfiumLibrary &lib, const std::filesystem::path &path) {
  std::lock_guard guard(pdfium_call_lock(lib));
  const auto &api = pdfium_api(lib);
  std::vector<std::pair<float, float>> sizes;
  auto walked = pdfium::walk_pages(api, path, [&](pdfium::FPDF_PAGE page, int) {
    sizes.emplace_back(api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page));
  });
  if (!walked)
    return std::unexpected(walked.error());
  return sizes;
}

namespace {

float round_half_away(float v) { return std::round(v); }

std::int32_t saturate_i32(float v) {
  if (std::isnan(v))
    return 0;
  if (v >= 2147483647.0f)
    return INT32_MAX;
  if (v <= -2147483648.0f)
    return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

} // namespace

PixelSize pixel_size_at_dpi(float width_pt, float height_pt, float dpi, std::uint32_t cap) {
  auto side = [&](float pt) {
    float v = round_half_away(pt * dpi / 72.0f);
    if (std::isnan(v) || v < 1.0f)
      v = 1.0f;
    return v;
  };
  float w = side(width_pt);
  float h = side(height_pt);
  if (cap != 0) {
    const float longer = std::max(w, h);
    const float fcap = static_cast<float>(cap);
    if (longer > fcap) {
      const float s = fcap / longer;
      w = std::max(1.0f, round_half_away(w * s));
      h = std::max(1.0f, round_half_away(h * s));
    }
  }
  return {saturate_i32(w), saturate_i32(h)};
}

namespace {

// True when the object is drawn unclipped, or clipped by one rectangle that holds the whole box (a page-sized clip,
// as some scanners write around their image).
bool clip_holds_box(const pdfium::Api &api, pdfium::FPDF_PAGEOBJECT object, float left, float bottom, float right,
                    float top) {
  pdfium::FPDF_CLIPPATH clip = api.FPDFPageObj_GetClipPath(object);
  if (clip == nullptr)
    return true;
  // The library answers -1 for an object that has no clip at all.
  const int paths = api.FPDFClipPath_CountPaths(clip);
  if (paths <= 0)
    return true;
  if (paths != 1)
    return false;
  const int segments = api.FPDFClipPath_CountPathSegments(clip, 0);
  if (segments < 4 || segments > 5)
    return false;
  // Every corner outside the box, each edge along one axis: an upright rectangle around the box.
  float px = 0, py = 0;
  for (int k = 0; k <= segments; ++k) {
    float x = 0, y = 0;
    if (!api.FPDFPathSegment_GetPoint(api.FPDFClipPath_GetPathSegment(clip, 0, k % segments), &x, &y))
      return false;
    if (!(x <= left || x >= right) || !(y <= bottom || y >= top))
      return false;
    if (k > 0 && px != x && py != y)
      return false;
    px = x;
    py = y;
  }
  return true;
}

// A scanner's page: one opaque image in grey or colour, upright, drawn over exactly the page's visible area, with
// nothing else on the page (no clip but one around the page, no annotation or form field). A JPEG's bytes as the
// file holds them; an image the file holds unfiltered or deflated (as programs that turn PNG scans into a PDF write
// it), its samples, row after row; nothing for any other page, which is drawn.
struct LoneScan {
  std::string bytes;
  bool jpeg = true;
  bool grey = false;
  unsigned width = 0;
  unsigned height = 0;
};
std::optional<LoneScan> lone_scan_of_page(const pdfium::Api &api, pdfium::FPDF_PAGE page) {
  using namespace pdfium;
  if (api.FPDFPage_GetRotation(page) != 0 || api.FPDFPage_GetAnnotCount(page) != 0 ||
      api.FPDFPage_CountObjects(page) != 1)
    return std::nullopt;
  FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page, 0);
  if (object == nullptr || api.FPDFPageObj_GetType(object) != kObjImage || api.FPDFPageObj_HasTransparency(object))
    return std::nullopt;
  const int filters = api.FPDFImageObj_GetImageFilterCount(object);
  if (filters > 1)
    return std::nullopt;
  bool jpeg = false;
  if (filters == 1) {
    char filter[16] = {};
    const unsigned long filter_size = api.FPDFImageObj_GetImageFilter(object, 0, filter, sizeof filter);
    const auto named = [&](std::string_view name) {
      return filter_size == name.size() + 1 && std::string_view(filter) == name;
    };
    jpeg = named("DCTDecode");
    if (!jpeg && !named("FlateDecode"))
      return std::nullopt;
  }
  FPDF_IMAGEOBJ_METADATA meta{};
  if (!api.FPDFImageObj_GetImageMetadata(object, page, &meta))
    return std::nullopt;
  const bool grey = meta.colorspace == kColorspaceDeviceGray && meta.bits_per_pixel == 8;
  const bool colour = meta.colorspace == kColorspaceDeviceRgb && meta.bits_per_pixel == 24;
  if (!grey && !colour)
    return std::nullopt;
  FS_MATRIX m{};
  if (!api.FPDFPageObj_GetMatrix(object, &m) || m.b != 0.0f || m.c != 0.0f || !(m.a > 0.0f) || !(m.d > 0.0f))
    return std::nullopt;
  float left = 0, bottom = 0, right = 0, top = 0;
  if (!api.FPDFPage_GetCropBox(page, &left, &bottom, &right, &top) &&
      !api.FPDFPage_GetMediaBox(page, &left, &bottom, &right, &top))
    return std::nullopt;
  // Half a point is under two pixels at 300 dpi.
  constexpr float tolerance = 0.5f;
  const auto near = [](float a, float b) { return std::abs(a - b) <= tolerance; };
  if (!near(m.e, left) || !near(m.e + m.a, right) || !near(m.f, bottom) || !near(m.f + m.d, top) ||
      !near(right - left, api.FPDF_GetPageWidthF(page)) || !near(top - bottom, api.FPDF_GetPageHeightF(page)) ||
      !clip_holds_box(api, object, left + tolerance, bottom + tolerance, right - tolerance, top - tolerance))
    return std::nullopt;
  if (meta.width == 0 || meta.height == 0)
    return std::nullopt;
  LoneScan scan{.bytes = {}, .jpeg = jpeg, .grey = grey, .width = meta.width, .height = meta.height};
  if (jpeg) {
    const unsigned long size = api.FPDFImageObj_GetImageDataRaw(object, nullptr, 0);
    if (size == 0)
      return std::nullopt;
    scan.bytes.resize(size);
    if (api.FPDFImageObj_GetImageDataRaw(object, scan.bytes.data(), size) != size)
      return std::nullopt;
    return scan;
  }
  // Samples are exactly the image's rows, each of whole bytes; a stream that inflates to more or less is drawn.
  // Asked into a buffer of that size at once: the library inflates the stream for its size as for its bytes.
  const std::uint64_t samples = static_cast<std::uint64_t>(meta.width) * meta.height * (grey ? 1 : 3);
  if (samples > kDecodeByteBudget)
    return std::nullopt;
  scan.bytes.resize(samples);
  if (api.FPDFImageObj_GetImageDataDecoded(object, scan.bytes.data(), static_cast<unsigned long>(samples)) != samples)
    return std::nullopt;
  return scan;
}

// The width and height a JPEG's frame header gives; nothing when the bytes hold none before their scan.
std::optional<std::pair<unsigned, unsigned>> jpeg_frame_size(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
    return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF)
      return std::nullopt;
    const unsigned marker = byte(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > bytes.size())
        return std::nullopt;
      return std::pair{(byte(at + 7) << 8) | byte(at + 8), (byte(at + 5) << 8) | byte(at + 6)};
    }
    if (marker == 0xDA || length < 2)
      return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// An image at w × h in red-green-blue: averaged down, or enlarged bicubically, as a rendering scales an image, then
// converted by `conversion` (none when it is negative).
RgbImage scaled_page(const cv::Mat &decoded, int w, int h, int conversion) {
  cv::Mat source = decoded;
  if (decoded.cols != w || decoded.rows != h) {
    const bool smaller = static_cast<double>(w) * h < static_cast<double>(decoded.cols) * decoded.rows;
    cv::resize(decoded, source, {w, h}, 0, 0, smaller ? cv::INTER_AREA : cv::INTER_CUBIC);
  }
  RgbImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                 std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)};
  cv::Mat rgb(h, w, CV_8UC3, image.pixels.data());
  if (conversion < 0)
    source.copyTo(rgb);
  else
    cv::cvtColor(source, rgb, conversion);
  return image;
}

// The page's JPEG decoded at w × h in red-green-blue: decoded at the smallest of a half, a quarter or an eighth of
// its size that still holds the page's pixels (the JPEG decoder scales as it decodes), then averaged down, or
// enlarged bicubically, as a rendering scales an image. Nothing when the bytes do not decode to the image the
// file describes.
std::optional<RgbImage> decode_page_jpeg(const LoneScan &jpeg, int w, int h) {
  int reduced = 1;
  for (const int r : {8, 4, 2}) {
    if ((jpeg.width + r - 1) / r >= static_cast<unsigned>(w) && (jpeg.height + r - 1) / r >= static_cast<unsigned>(h)) {
      reduced = r;
      break;
    }
  }
  static constexpr int grey_flags[] = {cv::IMREAD_GRAYSCALE, cv::IMREAD_REDUCED_GRAYSCALE_2,
                                       cv::IMREAD_REDUCED_GRAYSCALE_4, cv::IMREAD_REDUCED_GRAYSCALE_8};
  static constexpr int colour_flags[] = {cv::IMREAD_COLOR, cv::IMREAD_REDUCED_COLOR_2, cv::IMREAD_REDUCED_COLOR_4,
                                         cv::IMREAD_REDUCED_COLOR_8};
  // The decoder allocates what the JPEG's own header says: it must be the image the file describes, and no larger
  // than an image file may decode to.
  const auto frame = jpeg_frame_size(jpeg.bytes);
  const std::uint64_t samples = static_cast<std::uint64_t>((jpeg.width + reduced - 1) / reduced) *
                                ((jpeg.height + reduced - 1) / reduced) * (jpeg.grey ? 1 : 3);
  if (!frame || frame->first != jpeg.width || frame->second != jpeg.height || samples > kDecodeByteBudget)
    return std::nullopt;
  const int step = reduced == 8 ? 3 : reduced == 4 ? 2 : reduced == 2 ? 1 : 0;
  // A PDF shows a JPEG as its samples lie; an orientation tag inside it is not the page's.
  const int flags = (jpeg.grey ? grey_flags[step] : colour_flags[step]) | cv::IMREAD_IGNORE_ORIENTATION;
  cv::Mat decoded;
  try {
    const cv::Mat bytes(1, static_cast<int>(jpeg.bytes.size()), CV_8U, const_cast<char *>(jpeg.bytes.data()));
    decoded = cv::imdecode(bytes, flags);
  } catch (const cv::Exception &) {
    return std::nullopt;
  }
  if (decoded.empty() || decoded.cols != static_cast<int>((jpeg.width + reduced - 1) / reduced) ||
      decoded.rows != static_cast<int>((jpeg.height + reduced - 1) / reduced))
    return std::nullopt;
  return scaled_page(decoded, w, h, jpeg.grey ? cv::COLOR_GRAY2RGB : cv::COLOR_BGR2RGB);
}

// The page's samples (grey, or red-green-blue) at w × h in red-green-blue, scaled as the JPEG's are.
RgbImage page_of_samples(const LoneScan &scan, int w, int h) {
  const cv::Mat samples(static_cast<int>(scan.height), static_cast<int>(scan.width), scan.grey ? CV_8UC1 : CV_8UC3,
                        const_cast<char *>(scan.bytes.data()));
  return scaled_page(samples, w, h, scan.grey ? cv::COLOR_GRAY2RGB : -1);
}

std::optional<RgbImage> decode_page_scan(const LoneScan &scan, int w, int h) {
  return scan.jpeg ? decode_page_jpeg(scan, w, h) : std::optional<RgbImage>(page_of_samples(scan, w, h));
}

// True when the file's bytes name a mask ("/SMask", "/Mask") or a decode array ("/Decode") anywhere: an image's
// samples taken as they are know neither, so a page whose image may have one is drawn. Both are named in an image's
// stream dictionary, which a file always holds as plain bytes.
bool bytes_name_a_mask_or_decode(std::string_view bytes) {
  // One pass over the names; "/DecodeParms" is not a decode array.
  for (std::size_t at = bytes.find('/'); at != std::string_view::npos; at = bytes.find('/', at + 1)) {
    const std::string_view name = bytes.substr(at + 1, 11);
    if (name.starts_with("SMask") || name.starts_with("Mask") ||
        (name.starts_with("Decode") && !name.starts_with("DecodeParms")))
      return true;
  }
  return false;
}

// The answer for the file as it is now, or nothing when it cannot be read.
std::optional<bool> scan_for_mask_or_decode(int fd, const struct stat &st) {
  if (st.st_size <= 0)
    return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED)
    return std::nullopt;
  const bool named = bytes_name_a_mask_or_decode(std::string_view(static_cast<const char *>(mapped), size));
  ::munmap(mapped, size);
  return named;
}

// The same for a file on disk, true when it cannot be read. The pages of one document ask one after another, so the
// answers for the last few files are kept, each with the file's identity, size and modification time: a file written
// anew is read again.
bool file_names_a_mask_or_decode(const std::filesystem::path &path) {
  struct Known {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified_ns;
    bool named;
  };
  static std::mutex known_mutex;
  static std::deque<Known> known;
  constexpr std::size_t kKept = 8;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return true;
  }
  const std::int64_t modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const auto same = [&](const Known &k) {
    return k.device == st.st_dev && k.inode == st.st_ino && k.size == st.st_size && k.modified_ns == modified_ns;
  };
  {
    std::lock_guard lock(known_mutex);
    if (const auto it = std::find_if(known.begin(), known.end(), same); it != known.end()) {
      ::close(fd);
      return it->named;
    }
  }
  const std::optional<bool> named = scan_for_mask_or_decode(fd, st);
  ::close(fd);
  if (!named)
    return true;
  std::lock_guard lock(known_mutex);
  if (std::find_if(known.begin(), known.end(), same) == known.end()) {
    known.push_back(Known{st.st_dev, st.st_ino, st.st_size, modified_ns, *named});
    if (known.size() > kKept)
      known.pop_front();
  }
  return *named;
}

// Four bytes a pixel must fit the library's int stride and the address space.
bool bitmap_fits(int w, int h) {
  return w > 0 && h > 0 && w <= std::numeric_limits<int>::max() / 4 &&
         static_cast<std::size_t>(h) <= std::numeric_limits<std::size_t>::max() / 4 / static_cast<std::size_t>(w);
}

// The loaded page drawn at w × h into a new BGRA buffer of our own, filled white with a plain fill: page with
// annotations and then the form fields, in red-green-blue-alpha byte order. Called under the library's lock.
std::expected<std::unique_ptr<std::uint8_t[]>, std::string>
draw_loaded_page(const pdfium::Api &api, const pdfium::Document &doc, pdfium::FPDF_PAGE page, int w, int h) {
  std::unique_ptr<std::uint8_t[]> buffer;
  if (bitmap_fits(w, h))
    buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4]);
  pdfium::FPDF_BITMAP bitmap =
      buffer ? api.FPDFBitmap_CreateEx(w, h, pdfium::kBitmapBGRA, buffer.get(), w * 4) : nullptr;
  if (bitmap == nullptr)
    return std::unexpected(fmt::format("sayfa görüntüsü için bellek ayrılamadı ({}×{})", w, h));
  std::memset(buffer.get(), 0xFF, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  constexpr int kFlags = 0x01 | 0x10; // annotations, bytes in red-green-blue order
  api.FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, kFlags);
  if (doc.form() != nullptr)
    api.FPDF_FFLDraw(doc.form(), bitmap, page, 0, 0, w, h, 0, kFlags);
  api.FPDFBitmap_Destroy(bitmap);
  return buffer;
}

// A drawn BGRA buffer of w × h as red-green-blue pixels, its alpha dropped.
RgbImage rgb_of_drawn_page(const std::uint8_t *buffer, int w, int h) {
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  RgbImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  // Each pixel is copied as four bytes and the output advances by three, so the alpha byte is overwritten by the
  // next pixel; only the image's very last pixel is copied byte by byte (no room for a fourth byte there).
  std::uint8_t *out = image.pixels.data();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t *row = buffer + static_cast<std::size_t>(y) * stride;
    const int wide = (y + 1 == h) ? w - 1 : w;
    for (int x = 0; x < wide; ++x) {
      std::memcpy(out, row, 4);
      out += 3;
      row += 4;
    }
    if (wide != w) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
    }
  }
  return image;
}

// Opens the document, loads the page and renders it at the size `size_of` picks for it, holding the library's
// lock only while the library works: the alpha byte is dropped once it is released. A scanner's page (when
// `scans` allows it) is its image instead, a JPEG decoded or samples taken as they are, and scaled outside the
// lock, since a rendering's decoding, stretching and compositing took most of its time under the lock; such a page
// is drawn after all when its image cannot stand for it.
template <typename SizeOf>
[[nodiscard]] std::expected<RgbImage, std::string>
render_page(const PdfiumLibrary &lib, const std::filesystem::path &path, std::uint16_t page_index, SizeOf size_of,
            bool scans = true) {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::optional<LoneScan> scanned;
  int w = 0;
  int h = 0;
  {
    std::lock_guard guard(pdfium_call_lock(lib));
    const auto &api = pdfium_api(lib);
    auto doc = pdfium::Document::open(api, path);
    if (!doc)
      return std::unexpected(doc.error());
    if (page_index >= (*doc)->page_count())
      return std::unexpected(fmt::format("sayfa {} yok: belgede {} sayfa var", page_index + 1, (*doc)->page_count()));
    pdfium::Page page(api, api.FPDF_LoadPage((*doc)->handle(), page_index));
    if (!page)
      return std::unexpected(pdfium::error_text(api.FPDF_GetLastError()));
    const PixelSize size = size_of(api, page.handle());
    w = size.width;
    h = size.height;
    if (scans && bitmap_fits(w, h))
      scanned = lone_scan_of_page(api, page.handle());
    if (!scanned) {
      auto drawn = draw_loaded_page(api, **doc, page.handle(), w, h);
      if (!drawn)
        return std::unexpected(drawn.error());
      buffer = std::move(*drawn);
    }
  }
  if (scanned) {
    if (!file_names_a_mask_or_decode(path))
      if (auto image = decode_page_scan(*scanned, w, h))
        return std::move(*image);
    return render_page(lib, path, page_index, size_of, false);
  }
  return rgb_of_drawn_page(buffer.get(), w, h);
}

} // namespace

[[nodiscard]] std::expected<RgbImage, std::string> render_pdf_page(const PdfiumLibrary &lib,
                                                                   const std::filesystem::path &path,
                                                                   std::uint16_t page_index, float dpi,
                                                                   std::uint32_t cap) {
  return render_page(lib, path, page_index, [&](const pdfium::Api &api, pdfium::FPDF_PAGE page) {
    return pixel_size_at_dpi(api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page), dpi, cap);
  });
}

[[nodiscard]] std::expected<RgbImage, std::string> render_pdf_page_to_size(const PdfiumLibrary &lib,
                                                                           const std::filesystem::path &path,
                                                                           std::uint16_t page_index, std::int32_t width,
                                                                           std::int32_t height) {
  return render_page(lib, path, page_index, [&](const pdfium::Api &, pdfium::FPDF_PAGE) {
    return PixelSize{width, height};
  });
}

} // namespace varno::doclayer
