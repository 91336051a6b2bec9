/*
 * Turns the text an engine sends back into page records. Text is parsed strictly, then once more
 * if a repair changed it, and each page of the parsed reply is rebuilt as a plain JSON record that
 * parse_ocr_page_result reads. An element of "pages" that is no object still yields a record, so
 * positions stay in step with the request and check_engine_page_count can notice a short or long
 * reply.
 */
#include "doclayer/src/engine/reply.hpp"

#include "base/src/json_members.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/engine.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace varno::doclayer {

using nlohmann::json;

// Scales by 1000 and looks at the fraction above the floor. Near one half the even neighbour is
// taken: 0.0625 gives 62.5, floor 62 is even, result 0.062; 0.1875 gives 187.5, floor 187 is odd,
// result 0.188. The tolerance catches ties that the multiplication moved slightly off one half.
double round_score3(double value) {
  const double v = value * 1000.0;
  const double f = std::floor(v);
  double r;
  if (std::fabs(v - f - 0.5) < 1e-9)
    r = (std::fmod(f, 2.0) == 0.0) ? f : f + 1.0;
  else
    r = std::round(v);
  return r / 1000.0;
}

namespace {

bool is_ascii_alnum_or_paren(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' || c == ')';
}

} // namespace

// One pass over the bytes with two states, inside and outside a string, so that a nan or inf
// within recognised text stays untouched.
std::string repair_engine_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool in_string = false;
  bool escaped = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        out.push_back(c);
        in_string = true;
        ++i;
      } else if (c == '-' || c == 'i' || c == 'n') {
        // Takes the whole word, parentheses included, so -nan(ind) becomes a single 0. Words such
        // as null or -5 go through unchanged.
        std::size_t end = i + 1;
        while (end < text.size() && is_ascii_alnum_or_paren(text[end]))
          ++end;
        const std::string_view token = text.substr(i, end - i);
        std::string folded;
        std::size_t k = 0;
        while (k < token.size() && token[k] == '-')
          ++k;
        for (; k < token.size(); ++k) {
          char t = token[k];
          if (t >= 'A' && t <= 'Z')
            t = static_cast<char>(t - 'A' + 'a');
          folded.push_back(t);
        }
        if (folded.size() >= 3 && (folded.starts_with("nan") || folded.starts_with("inf")))
          out.push_back('0');
        else
          out.append(token);
        i = end;
      } else {
        out.push_back(c);
        ++i;
      }
    } else {
      // The byte after a backslash is copied without a look at it, so an escaped quote does not
      // end the string.
      if (escaped) {
        out.push_back(c);
        escaped = false;
      } else if (c == '\\') {
        out.push_back(c);
        escaped = true;
      } else if (c == '"') {
        out.push_back(c);
        in_string = false;
      } else if (static_cast<unsigned char>(c) < 32) {
        // A raw newline (10) comes out as its u000a escape. The unsigned casts keep the bytes of
        // UTF-8 letters, negative in a signed char, from passing for control characters.
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      } else {
        out.push_back(c);
      }
      ++i;
    }
  }
  return out;
}

[[nodiscard]] std::expected<json, std::string> parse_engine_json(std::string_view text,
                                                                 const std::function<void(const std::string &)> &warn) {
  // The parser's messages quote the byte it stopped at, possibly half of a letter; they travel on into page
  // records, so they are made valid text here.
  std::string first_error;
  try {
    return json::parse(text);
  } catch (const json::exception &e) {
    first_error = base::to_valid_utf8(e.what());
  }
  const std::string repaired = repair_engine_json(text);
  // With nothing repaired a second parse would fail the same way, so the first error is returned
  // and no warning is given.
  if (repaired == text)
    return std::unexpected(first_error);
  warn(fmt::format("[UYARI][OCR] motor JSON'u geçersizdi ({}) → onarılıp ayrıştırıldı", first_error));
  try {
    return json::parse(repaired);
  } catch (const json::exception &e) {
    return std::unexpected(base::to_valid_utf8(e.what()));
  }
}

namespace {

// Only a missing member becomes 0; one that is present, null included, is copied as it stands. A
// page that is not an object also gets 0.
json copied_or_zero(const json &object, const char *key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end())
      return *it;
  }
  return 0;
}

// Region records of the kept regions (those with a non-empty string text).
json ocr_lines_to_json(const std::vector<const json *> &kept_regions) {
  json out = json::array();
  for (const json *region : kept_regions) {
    json rec = json::object();
    // Indexing a const object needs the key to exist; parse_engine_pages keeps only regions that
    // have it.
    rec["text"] = (*region)["text"];
    for (const char *key : {"x", "y", "w", "h"})
      rec[key] = copied_or_zero(*region, key);
    rec["score"] = round_score3(base::json_number(*region, "score"));
    auto poly = region->find("poly");
    if (poly != region->end() && !poly->is_null())
      rec["poly"] = *poly;
    out.push_back(std::move(rec));
  }
  return out;
}

} // namespace

std::vector<OcrPageRecord> parse_engine_pages(const json &reply) {
  std::vector<OcrPageRecord> pages;
  if (!reply.is_object())
    return pages;
  auto it = reply.find("pages");
  if (it == reply.end() || !it->is_array())
    return pages;
  for (const json &page : *it) {
    std::vector<const json *> kept;
    if (page.is_object()) {
      auto regions = page.find("regions");
      if (regions != page.end() && regions->is_array()) {
        for (const json &region : *regions) {
          if (!region.is_object())
            continue;
          auto t = region.find("text");
          if (t != region.end() && t->is_string() && !t->get_ref<const std::string &>().empty())
            kept.push_back(&region);
        }
      }
    }
    std::string text;
    double sum = 0.0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (k > 0)
        text.push_back('\n');
      text += (*kept[k])["text"].get_ref<const std::string &>();
      sum += base::json_number(*kept[k], "score");
    }
    // The page is put together as the engine's own kind of record first, then read as any reading is, so that a
    // member of an odd form reaches the stages as it would from a canned file.
    json record = json::object();
    record["w"] = copied_or_zero(page, "w");
    record["h"] = copied_or_zero(page, "h");
    record["regions"] = ocr_lines_to_json(kept);
    record["text"] = std::move(text);
    // The mean uses the unrounded line scores: 0.9, 0.8 and 0.8 sum to 2.5 and give 0.833. Without
    // kept lines there is nothing to divide by, so the score is 0.
    record["score"] = kept.empty() ? 0.0 : round_score3(sum / static_cast<double>(kept.size()));
    pages.push_back(parse_ocr_page_result(record));
  }
  return pages;
}

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
check_engine_page_count(std::vector<OcrPageRecord> pages, std::size_t images) {
  if (pages.size() == images)
    return pages;
  return std::unexpected(fmt::format("motor {} sayfa istendi, {} döndü", images, pages.size()));
}

// Width and height are set to 0, not left out; merge_strip_results takes such a size for a strip
// the engine did not read.
OcrPageRecord empty_ocr_result() {
  OcrPageRecord r;
  r.w = RecordNumber(0);
  r.h = RecordNumber(0);
  r.text = "";
  r.score = 0.0;
  return r;
}

OcrPageRecord failed_ocr_result(const std::string &error) {
  OcrPageRecord r = empty_ocr_result();
  r.ocr_error = error;
  return r;
}

} // namespace varno::doclayer
