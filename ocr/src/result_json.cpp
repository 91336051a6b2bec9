/*
 * Builds the JSON text of recognised pages by appending to one string the caller owns. Control
 * starts in write_pages_json, which lets read_pages hand over each page in order; append_reading
 * then chooses between an error, the short object of an unreadable page and the full page object
 * with its regions. Text passes through json_escape and coordinates through truncate on the way
 * out. Nothing is rolled back on failure, so `out` keeps what was appended before it and the
 * returned value has to be checked first.
 */
#include "ocr/src/result_json.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace varno::ocr {

// A carriage return is dropped, so CRLF comes out as a single \n escape. Bytes from 0x80 up are
// copied unchanged, which keeps UTF-8 sequences whole.
std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      // Every other control character is escaped, so that a file name holding one still gives a JSON line.
      if (static_cast<unsigned char>(c) < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
      } else {
        out += c;
      }
    }
  }
  return out;
}

// Six digits hide the noise of widening to double: 0.9f becomes 0.89999998 and prints as 0.9.
std::string format_score(float score) {
  // to_chars never consults the locale, so the separator is always a point.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(score), std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

namespace {

// Truncation toward zero, kept inside the int range so a wild coordinate cannot make undefined behaviour.
long long truncate(float value) {
  if (!std::isfinite(value))
    return 0;
  // The upper bound is the largest float below 2^31; 2147483647 has no float of its own and would
  // round up out of range.
  const float clamped = std::clamp(value, -2147483648.0f, 2147483520.0f);
  return static_cast<long long>(clamped);
}

} // namespace

// True when the quad fills less than nine tenths of its bounding box. Corners (0,0), (100,20),
// (100,40), (0,20) cover 2000 of 4000, and 3600 > 2000 asks for a polygon; a level rectangle fills
// its bounds and does not. The shoelace sum needs the corners in ring order.
bool region_needs_polygon(const Quad &box) {
  const size_t n = box.size();
  const Bounds b = bounds_of(box);
  const float box_area = (b.max_x - b.min_x) * (b.max_y - b.min_y);
  float shoelace = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const auto &p = box[i];
    const auto &q = box[(i + 1) % n];
    shoelace += p.x * q.y - p.y * q.x;
  }
  const float polygon_area = 0.5f * std::fabs(shoelace);
  return n >= 4 && box_area > 1.0f && polygon_area > 0.0f && 0.9f * box_area > polygon_area;
}

void append_region_json(std::string &out, const TextRegion &region) {
  const Bounds b = bounds_of(region.box);
  out += "{\"text\":\"";
  out += json_escape(region.text);
  out += "\",\"score\":";
  out += format_score(region.score);
  out += ",\"x\":" + std::to_string(truncate(b.min_x));
  out += ",\"y\":" + std::to_string(truncate(b.min_y));
  // Width is cut from the float difference, not from the cut edges: 10.6 to 20.4 gives x 10 and w
  // 9.
  out += ",\"w\":" + std::to_string(truncate(b.max_x - b.min_x));
  out += ",\"h\":" + std::to_string(truncate(b.max_y - b.min_y));
  if (region_needs_polygon(region.box)) {
    out += ",\"poly\":[";
    for (size_t i = 0; i < region.box.size(); ++i) {
      if (i > 0)
        out += ',';
      out += '[' + std::to_string(truncate(region.box[i].x)) + ',' + std::to_string(truncate(region.box[i].y)) + ']';
    }
    out += ']';
  }
  out += '}';
}

void append_page_json(std::string &out, const std::string &path, long long run_ms, int width, int height,
                      const std::vector<TextRegion> &regions) {
  out += "{\"file\": \"";
  out += json_escape(path);
  out += "\", \"run_ms\": " + std::to_string(run_ms);
  out += ", \"w\": " + std::to_string(width);
  out += ", \"h\": " + std::to_string(height);
  out += ", \"regions\": [";
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i > 0)
      out += ',';
    append_region_json(out, regions[i]);
  }
  out += "]}";
}

// Has no run_ms, but still takes the page's place, so objects stay aligned with the paths.
void append_unreadable_page_json(std::string &out, const std::string &path) {
  out += "{\"file\": \"";
  out += json_escape(path);
  out += "\", \"w\": 0, \"h\": 0, \"regions\": []}";
}

namespace {

std::expected<void, std::string> append_reading(const std::string &path, PageReading page, std::string &out,
                                                std::ostream &err) {
  if (!page.readable) {
    err << "[HATA] Görsel okunamadı: " << path << "\n";
    append_unreadable_page_json(out, path);
    return {};
  }
  if (!page.regions)
    return std::unexpected(page.regions.error());
  const long long run_ms = std::chrono::duration_cast<std::chrono::nanoseconds>(page.run_time).count() / 1'000'000;
  err << "  [" << path << " run=" << run_ms << "ms lines=" << page.regions->size() << "]\n";
  append_page_json(out, path, run_ms, page.width, page.height, *page.regions);
  return {};
}

} // namespace

std::expected<void, std::string> write_page_json(OcrEngine &engine, const std::string &path, std::string &out,
                                                 std::ostream &err) {
  return write_pages_json(engine, {path}, out, err);
}

std::expected<void, std::string> write_pages_json(OcrEngine &engine, const std::vector<std::string> &paths,
                                                  std::string &out, std::ostream &err) {
  // Starts as success, which is also the answer for an empty path list.
  std::expected<void, std::string> written;
  read_pages(engine, paths, [&](size_t index, PageReading page) {
    if (index > 0)
      out += ',';
    written = append_reading(paths[index], std::move(page), out, err);
    // False after an error stops the reading, so no later page overwrites `written`.
    return written.has_value();
  });
  return written;
}

} // namespace varno::ocr
