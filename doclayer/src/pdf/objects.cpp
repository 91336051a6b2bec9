// Page objects of PDF pages: the straight segments of path objects (ruled tables) and the embedded images.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/src/log.hpp"
#include "base/src/numeric.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/pdfium_api.hpp"

namespace varno::doclayer {

namespace {

using namespace pdfium;

// Colour of a fill or stroke, when it counts: components within 0..255 and a visible alpha.
bool read_colour(FPDF_BOOL ok, unsigned r, unsigned g, unsigned b, unsigned a, float &fr, float &fg, float &fb) {
  // Each component is tested as well as the success flag, and a fully transparent colour (alpha 0)
  // does not count. On false the three outputs keep what they held, so a caller must look at the
  // result before using them.
  if (ok == 0 || r > 255 || g > 255 || b > 255 || a < 1 || a > 255)
    return false;
  // Scaled from 0..255 to 0..1: a component of 51 becomes 0.2.
  fr = static_cast<float>(r) / 255.0f;
  fg = static_cast<float>(g) / 255.0f;
  fb = static_cast<float>(b) / 255.0f;
  return true;
}

// Gives nothing only when the object's bounds cannot be read. A path without straight segments
// still returns its bounds and colours, with an empty segment list. All coordinates leave through
// `to_display`, so they share the page's displayed orientation.
std::optional<VectorPath> path_object_segments(const Api &api, FPDF_PAGEOBJECT obj, const PageGeometry &g) {
  float l = 0, b = 0, r = 0, t = 0;
  if (api.FPDFPageObj_GetBounds(obj, &l, &b, &r, &t) == 0)
    return std::nullopt;
  VectorPath path;
  {
    // Display space turns with the page and may flip an axis, so minima and maxima are taken again
    // after the mapping. On an unrotated page whose box starts at 0 and is 800 high, a bottom of
    // 100 and a top of 120 become y 700 and 680.
    const PointF corners[4] = {to_display(g, l, b), to_display(g, r, b), to_display(g, l, t), to_display(g, r, t)};
    path.bounds.x1 = path.bounds.x2 = corners[0].x;
    path.bounds.y1 = path.bounds.y2 = corners[0].y;
    for (const auto &c : corners) {
      path.bounds.x1 = std::min(path.bounds.x1, c.x);
      path.bounds.x2 = std::max(path.bounds.x2, c.x);
      path.bounds.y1 = std::min(path.bounds.y1, c.y);
      path.bounds.y2 = std::max(path.bounds.y2, c.y);
    }
  }
  int fill_mode = 0;
  FPDF_BOOL stroke = 0;
  // When the draw mode cannot be read, neither colour is asked for. A colour is read only for a
  // paint operation the path really uses.
  if (api.FPDFPath_GetDrawMode(obj, &fill_mode, &stroke) != 0) {
    unsigned cr = 0, cg = 0, cb = 0, ca = 0;
    if (fill_mode != 0) {
      const FPDF_BOOL ok = api.FPDFPageObj_GetFillColor(obj, &cr, &cg, &cb, &ca);
      path.has_fill = read_colour(ok, cr, cg, cb, ca, path.fill_r, path.fill_g, path.fill_b);
    }
    if (stroke != 0) {
      const FPDF_BOOL ok = api.FPDFPageObj_GetStrokeColor(obj, &cr, &cg, &cb, &ca);
      path.has_stroke = read_colour(ok, cr, cg, cb, ca, path.stroke_r, path.stroke_g, path.stroke_b);
    }
  }
  // Segment points come in the object's own coordinates, unlike the bounds above, and need this
  // matrix to reach the page. Without a matrix they are taken as they are.
  FS_MATRIX m{};
  const bool have_matrix = api.FPDFPageObj_GetMatrix(obj, &m) != 0;

  PointF current, start;
  bool have_current = false, have_start = false;
  const int count = api.FPDFPath_CountSegments(obj);
  for (int i = 0; i < count; ++i) {
    FPDF_PATHSEGMENT seg = api.FPDFPath_GetPathSegment(obj, i);
    PointF user; // the point in the page's user space
    PointF p;
    if (seg != nullptr && api.FPDFPathSegment_GetPoint(seg, &user.x, &user.y) != 0) {
      // Both new coordinates are computed from the old pair before the assignment. Split into two
      // statements, the second would use the x already transformed.
      if (have_matrix)
        user = {m.a * user.x + m.c * user.y + m.e, m.b * user.x + m.d * user.y + m.f};
      p = to_display(g, user.x, user.y);
    } else {
      p = to_display(g, 0.0f, 0.0f);
    }
    const int type = seg != nullptr ? api.FPDFPathSegment_GetType(seg) : -1;
    // A move opens a subpath and draws nothing; its point is kept as the place a later close
    // returns to.
    if (type == kSegMoveTo) {
      start = p;
      have_start = true;
    } else if (type == kSegLineTo && have_current) {
      path.segments.push_back({current.x, current.y, p.x, p.y});
    }
    // Every segment moves the current point, also a curve, which adds no line. A straight line
    // after a curve therefore starts where the curve ended.
    current = p;
    have_current = true;
    // The close flag sits on a subpath's last segment and stands for an edge that has no segment
    // of its own. A rectangle given as a move and three lines with a close gets its fourth side
    // here; one that already drew back to its start, within 0.01, gets no extra edge.
    if (seg != nullptr && api.FPDFPathSegment_GetClose(seg) != 0) {
      if (have_start) {
        if (std::fabs(p.x - start.x) > 0.01f || std::fabs(p.y - start.y) > 0.01f)
          path.segments.push_back({p.x, p.y, start.x, start.y});
        // A line that follows the close without a new move starts at the subpath's start.
        current = start;
      } else {
        have_current = false;
      }
    }
  }
  return path;
}

} // namespace

[[nodiscard]] std::expected<std::vector<std::vector<VectorPath>>, std::string>
extract_pdf_vector_lines(const PdfiumLibrary &lib, const std::filesystem::path &path) {
  // PDFium is not thread-safe, so the lock is held for the whole walk. It is a plain mutex: the
  // callback must not call a function that takes it again, such as `pdf_page_size`, or the thread
  // deadlocks.
  std::lock_guard guard(pdfium_call_lock(lib));
  const auto &api = pdfium_api(lib);
  std::vector<std::vector<VectorPath>> pages;
  auto walked = walk_pages(api, path, [&](FPDF_PAGE page, int) {
    const PageGeometry g = page_geometry(api, page);
    std::vector<VectorPath> paths;
    auto take = [&](FPDF_PAGEOBJECT obj) {
      if (auto p = path_object_segments(api, obj, g))
        paths.push_back(std::move(*p));
    };
    const int objects = api.FPDFPage_CountObjects(page);
    for (int k = 0; k < objects; ++k) {
      FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page, k);
      if (obj == nullptr)
        continue;
      const int type = api.FPDFPageObj_GetType(obj);
      if (type == kObjPath) {
        take(obj);
      } else if (type == kObjForm) {
        // Form objects are opened one level deep here: paths directly inside a form are taken, a
        // form inside a form is passed over.
        const int children = api.FPDFFormObj_CountObjects(obj);
        for (int c = 0; c < children; ++c) {
          FPDF_PAGEOBJECT child = api.FPDFFormObj_GetObject(obj, static_cast<unsigned long>(c));
          if (child != nullptr && api.FPDFPageObj_GetType(child) == kObjPath)
            take(child);
        }
      }
    }
    // Added even when the page has no paths, so that list positions keep following the walk.
    pages.push_back(std::move(paths));
  });
  // An error discards the pages gathered so far; the caller gets all or none.
  if (!walked)
    return std::unexpected(walked.error());
  return pages;
}

// ---- SipHash-1-3 ----

namespace {

// `b` must lie in 1..63, since a shift by 64 bits is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash with one round per eight-byte word and three at the end. Input may arrive in pieces of
// any size: the hash depends on the bytes and their order, not on how the `write` calls divide
// them. `finish` changes the state, so it is called once, after the last write.
struct SipHasher13 {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  // Bytes that do not yet fill a word, the first in the lowest position. Between writes `ntail` is
  // 0..7, and the bits above those bytes are zero.
  std::uint64_t tail = 0;
  unsigned ntail = 0;
  std::uint64_t length = 0;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  void write(const std::uint8_t *data, std::size_t n) {
    length += n;
    std::size_t i = 0;
    // Completes a word left over from an earlier write first. With 3 bytes pending and 10
    // arriving, 5 fill the word and the other 5 become the new tail.
    while (ntail != 0 && i < n) {
      tail |= static_cast<std::uint64_t>(data[i++]) << (8 * ntail);
      if (++ntail == 8) {
        block(tail);
        tail = 0;
        ntail = 0;
      }
    }
    // Reached with input left only when the tail is empty, so whole words can be taken straight
    // from the data. They are put together byte by byte, which needs no alignment and gives the
    // same value on any byte order.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t m = 0;
      for (int k = 0; k < 8; ++k)
        m |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
      block(m);
    }
    for (; i < n; ++i)
      tail |= static_cast<std::uint64_t>(data[i]) << (8 * ntail++);
  }
  // The width of `T` decides how many bytes enter the hash, so callers cast to a fixed-width type.
  template <typename T> void write_le(T value) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t k = 0; k < sizeof(T); ++k)
      bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
    write(bytes, sizeof(T));
  }
  std::uint64_t finish() {
    // The tail fills at most seven bytes, which leaves the top one for the length modulo 256.
    // After 11 bytes the word holds 3 tail bytes and the value 11 on top.
    const std::uint64_t b = ((length & 0xff) << 56) | tail;
    block(b);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

} // namespace

// ---- embedded images ----

namespace {

// PNG of a PDFium bitmap as 8-bit RGB; nothing for grey or empty bitmaps. Rows are read through the stride
// because image bitmaps pad their rows.
std::optional<std::vector<std::uint8_t>> encode_bitmap_png(const Api &api, FPDF_BITMAP bitmap) {
  const int w = api.FPDFBitmap_GetWidth(bitmap);
  const int h = api.FPDFBitmap_GetHeight(bitmap);
  const int format = api.FPDFBitmap_GetFormat(bitmap);
  const int stride = api.FPDFBitmap_GetStride(bitmap);
  const auto *buffer = static_cast<const std::uint8_t *>(api.FPDFBitmap_GetBuffer(bitmap));
  int bpp = 0;
  if (format == kBitmapBGRx || format == kBitmapBGRA)
    bpp = 4;
  else if (format == kBitmapBGR)
    bpp = 3;
  // The stride test also turns away a negative stride, and with it any row shorter than its
  // pixels, before the copy reads through the buffer.
  if (w <= 0 || h <= 0 || bpp == 0 || buffer == nullptr || stride < w * bpp)
    return std::nullopt;
  cv::Mat rgb(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t *row = buffer + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    auto *out = rgb.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      // OpenCV writes BGR memory as RGB files, so PDFium's BGR order goes through unchanged.
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out += 3;
      // Steps over the fourth byte of a four-byte pixel: alpha is dropped, not blended.
      row += bpp;
    }
  }
  std::vector<std::uint8_t> png;
  try {
    if (!cv::imencode(".png", rgb, png))
      return std::nullopt;
  } catch (const cv::Exception &) {
    return std::nullopt;
  }
  return png;
}

// Owns the bitmap, so each early return below releases it. A copy would destroy it a second time.
struct BitmapGuard {
  const Api &api;
  FPDF_BITMAP bitmap;
  ~BitmapGuard() {
    if (bitmap != nullptr)
      api.FPDFBitmap_Destroy(bitmap);
  }
};

// Appends at most one entry for an image object and walks into forms. `seen` and `out` are shared
// through the recursion, so an image inside a form is compared with those directly on the page. An
// object that fails a test is left out without an error.
void embedded_image_of_object(const Api &api, FPDF_PAGEOBJECT obj, const PageGeometry &g,
                              std::unordered_set<std::uint64_t> &seen, bool with_data, std::vector<EmbeddedImage> &out,
                              const base::LogSink &debug_log, int depth) {
  const int type = api.FPDFPageObj_GetType(obj);
  if (type == kObjForm) {
    // Bounds the recursion on deeply nested forms: the page's own objects have depth 0, and a form
    // at depth 16 is no longer opened.
    if (depth >= 16)
      return;
    const int children = api.FPDFFormObj_CountObjects(obj);
    for (int c = 0; c < children; ++c) {
      FPDF_PAGEOBJECT child = api.FPDFFormObj_GetObject(obj, static_cast<unsigned long>(c));
      if (child != nullptr)
        embedded_image_of_object(api, child, g, seen, with_data, out, debug_log, depth + 1);
    }
    return;
  }
  if (type != kObjImage)
    return;
  const bool debug = static_cast<bool>(debug_log);
  BitmapGuard bitmap{api, api.FPDFImageObj_GetBitmap(obj)};
  if (bitmap.bitmap == nullptr) {
    if (debug)
      debug_log(fmt::format("DBG raw_bitmap ERR: {}", error_text(api.FPDF_GetLastError())));
    return;
  }
  const int bw = api.FPDFBitmap_GetWidth(bitmap.bitmap);
  const int bh = api.FPDFBitmap_GetHeight(bitmap.bitmap);
  if (debug)
    debug_log(fmt::format("DBG img {}x{}", bw, bh));
  // Tested in bitmap pixels before any hashing: 64×64 passes, 63×200 does not.
  if (bw < 64 || bh < 64)
    return;

  // The key is made of the pixel size, the data length and the data. The position is no part of
  // it, so a picture repeated on a page counts once at most.
  SipHasher13 hasher;
  hasher.write_le(static_cast<std::uint32_t>(bw));
  hasher.write_le(static_cast<std::uint32_t>(bh));
  std::vector<std::uint8_t> raw;
  // The first call, without a buffer, only asks for the size. If the second call reports another
  // size, the data is dropped and the bitmap's bytes are hashed instead.
  const unsigned long raw_len = api.FPDFImageObj_GetImageDataRaw(obj, nullptr, 0);
  if (raw_len > 0) {
    raw.resize(raw_len);
    if (api.FPDFImageObj_GetImageDataRaw(obj, raw.data(), raw_len) != raw_len)
      raw.clear();
  }
  if (raw.empty()) {
    const auto *buffer = static_cast<const std::uint8_t *>(api.FPDFBitmap_GetBuffer(bitmap.bitmap));
    const int stride = api.FPDFBitmap_GetStride(bitmap.bitmap);
    if (buffer != nullptr && stride > 0)
      raw.assign(buffer, buffer + static_cast<std::size_t>(stride) * static_cast<std::size_t>(bh));
  }
  hasher.write_le(static_cast<std::uint64_t>(raw.size()));
  hasher.write(raw.data(), raw.size());
  if (!seen.insert(hasher.finish()).second) {
    if (debug)
      debug_log("DBG dedup atladı");
    return;
  }

  FS_QUADPOINTSF quad{};
  if (api.FPDFPageObj_GetRotatedBounds(obj, &quad) == 0) {
    if (debug)
      debug_log(fmt::format("DBG bounds ERR: {}", error_text(api.FPDF_GetLastError())));
    return;
  }
  // The four corners may be those of a turned image; this is the upright box around them.
  const float min_x = std::min({quad.x1, quad.x2, quad.x3, quad.x4});
  const float max_x = std::max({quad.x1, quad.x2, quad.x3, quad.x4});
  const float min_y = std::min({quad.y1, quad.y2, quad.y3, quad.y4});
  const float max_y = std::max({quad.y1, quad.y2, quad.y3, quad.y4});
  if (debug)
    debug_log(fmt::format("DBG bounds: ({:.1f},{:.1f})-({:.1f},{:.1f})", min_x, min_y, max_x, max_y));
  // Two opposite corners are enough, because `to_display` only turns by quarter turns and flips.
  // Which of them ends up left or top depends on the rotation, hence the minimum and the absolute
  // differences.
  const PointF a = to_display(g, min_x, min_y);
  const PointF b = to_display(g, max_x, max_y);
  const float x = std::min(a.x, b.x);
  const float y = std::min(a.y, b.y);
  const float w = std::fabs(a.x - b.x);
  const float h = std::fabs(a.y - b.y);

  const float shorter = std::min(w, h);
  const float longer = std::max(w, h);
  if (shorter < 28.0f)
    return;
  // The placed image must cover at least 0.4% of the page. On a 600×800 page that is 1920 square
  // units: 40×40 is dropped, 50×40 stays.
  const float page_area = g.width * g.height;
  if (page_area > 0 && w * h < 0.004f * page_area)
    return;
  // Leaves out long strips: 400×30 (about 13.3) is dropped, 360×30 (exactly 12) stays.
  if (longer / std::max(shorter, 1.0f) > 12.0f)
    return;

  EmbeddedImage image;
  // Encoding comes last, after the cheaper tests. An image that cannot be encoded is dropped
  // altogether, so a run with data can list fewer images than one without.
  if (with_data) {
    auto png = encode_bitmap_png(api, bitmap.bitmap);
    if (!png)
      return;
    image.png = std::move(*png);
  }
  // The box is the place on the displayed page, while the pixel size is that of the bitmap; the
  // two differ in scale.
  image.box = {base::round_to_i32(x), base::round_to_i32(y), base::round_to_i32(w), base::round_to_i32(h)};
  image.pixel_width = static_cast<std::uint32_t>(bw);
  image.pixel_height = static_cast<std::uint32_t>(bh);
  out.push_back(std::move(image));
}

} // namespace

[[nodiscard]] std::expected<std::vector<std::vector<EmbeddedImage>>, std::string>
extract_pdf_embedded_images(const PdfiumLibrary &lib, const std::filesystem::path &path, bool with_data,
                            const base::LogSink &debug_log) {
  std::lock_guard guard(pdfium_call_lock(lib));
  const auto &api = pdfium_api(lib);
  std::vector<std::vector<EmbeddedImage>> pages;
  auto walked = walk_pages(api, path, [&](FPDF_PAGE page, int) {
    const PageGeometry g = page_geometry(api, page);
    // Made anew for each page, so an image used on several pages is listed on each of them.
    std::unordered_set<std::uint64_t> seen;
    std::vector<EmbeddedImage> images;
    const int objects = api.FPDFPage_CountObjects(page);
    for (int k = 0; k < objects; ++k) {
      FPDF_PAGEOBJECT obj = api.FPDFPage_GetObject(page, k);
      if (obj == nullptr)
        continue;
      if (debug_log) {
        int type = api.FPDFPageObj_GetType(obj);
        // Types outside 1..5 are logged as 0; this changes only the log, since the call below
        // reads the type itself.
        if (type < 1 || type > 5)
          type = 0;
        debug_log(fmt::format("DBG obj tür: {}", type));
      }
      embedded_image_of_object(api, obj, g, seen, with_data, images, debug_log, 0);
    }
    pages.push_back(std::move(images));
  });
  if (!walked)
    return std::unexpected(walked.error());
  return pages;
}

} // namespace varno::doclayer
