// The text layer of PDF pages: characters with boxes grouped into runs, plain page text, the repair of a known
// broken ToUnicode map, line grouping and the test for garbled text layers.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/pdfium_api.hpp"

namespace varno::doclayer {

using base::nan_max;
using base::nan_min;
using base::utf32_from_utf8;

namespace {

using namespace pdfium;

constexpr char32_t kBrokenI = U'\u011C';

bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Unicode default lower case (root locale, never the Turkish one).
std::u32string lower_default(std::u32string_view s) {
  const std::u16string u16 = base::utf16_from_utf32(s);
  std::u16string lowered(u16.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n =
      u_strToLower(reinterpret_cast<UChar *>(lowered.data()), static_cast<int32_t>(lowered.size()),
                   reinterpret_cast<const UChar *>(u16.data()), static_cast<int32_t>(u16.size()), "", &status);
  if (U_FAILURE(status))
    return std::u32string(s);
  std::u32string out;
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(reinterpret_cast<const UChar *>(lowered.data()), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string decode_utf16(const unsigned short *data, std::size_t n, bool &ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = data[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < n && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
        ++i;
      } else {
        ok = false;
        return {};
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      ok = false;
      return {};
    }
    base::append_utf8(out, c);
  }
  return out;
}

// ---- accents drawn apart from their letters ----

// Typesetting programs (TeX above all) draw ş, ğ, İ and the like as a base letter plus an accent glyph placed
// over or under it; PDFium reports the accent as the spacing character below. Each stands for one combining mark.
char32_t combining_mark_for(char32_t c) {
  switch (c) {
  case 0x00B8: // cedilla
    return 0x0327;
  case 0x02DB: // ogonek
    return 0x0328;
  case 0x02D8: // breve
    return 0x0306;
  case 0x02D9: // dot above
    return 0x0307;
  case 0x00A8: // diaeresis
    return 0x0308;
  case 0x02C6: // circumflex
    return 0x0302;
  case 0x00B4: // acute
    return 0x0301;
  case 0x02CB: // grave
    return 0x0300;
  case 0x02DC: // small tilde
    return 0x0303;
  case 0x02DA: // ring above
    return 0x030A;
  case 0x02C7: // caron
    return 0x030C;
  case 0x00AF: // macron
  case 0x02C9:
    return 0x0304;
  case 0x02DD: // double acute
    return 0x030B;
  default:
    return 0;
  }
}

struct GlyphBox {
  char32_t code = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// (accent index, letter index) for every accent whose box overlaps a letter's box on the same line. The letter is
// the one the accent covers most; letters that are themselves accents never take one.
std::vector<std::pair<std::size_t, std::size_t>> pair_spacing_accents(const std::vector<GlyphBox> &glyphs) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t a = 0; a < glyphs.size(); ++a) {
    const GlyphBox &accent = glyphs[a];
    if (combining_mark_for(accent.code) == 0)
      continue;
    const float accent_w = accent.x1 - accent.x0;
    std::size_t best = glyphs.size();
    float best_overlap = 0;
    std::size_t best_distance = 0;
    for (std::size_t b = 0; b < glyphs.size(); ++b) {
      const GlyphBox &letter = glyphs[b];
      if (b == a || combining_mark_for(letter.code) != 0 || u_isalpha(static_cast<UChar32>(letter.code)) == 0)
        continue;
      if (!(letter.y1 > accent.y0 && accent.y1 > letter.y0))
        continue;
      const float overlap = std::min(accent.x1, letter.x1) - std::max(accent.x0, letter.x0);
      const float narrower = std::min(accent_w, letter.x1 - letter.x0);
      if (!(narrower > 0) || !(overlap > 0.3f * narrower))
        continue;
      const std::size_t distance = a > b ? a - b : b - a;
      if (best == glyphs.size() || overlap > best_overlap || (overlap == best_overlap && distance < best_distance)) {
        best = b;
        best_overlap = overlap;
        best_distance = distance;
      }
    }
    if (best != glyphs.size())
      pairs.emplace_back(a, best);
  }
  return pairs;
}

// The letter with the accent put on it: the precomposed character where Unicode has one (s + cedilla = ş,
// I + dot above = İ), else the letter followed by the combining mark. A dotless i under an accent is TeX's way
// of writing î, í, ï: the accent goes on a plain i.
std::u32string compose_accent(char32_t letter, char32_t mark) {
  if (letter == 0x0131 || letter == 0x0237) {
    const char32_t plain = letter == 0x0131 ? U'i' : U'j';
    if (mark == 0x0307)
      return std::u32string(1, plain);
    letter = plain;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr)
    return std::u32string{letter, mark};
  icu::UnicodeString pair;
  pair.append(static_cast<UChar32>(letter)).append(static_cast<UChar32>(mark));
  const icu::UnicodeString composed = nfc->normalize(pair, status);
  if (U_FAILURE(status))
    return std::u32string{letter, mark};
  std::u32string out;
  for (int32_t i = 0; i < composed.length(); i = composed.moveIndex32(i, 1))
    out.push_back(static_cast<char32_t>(composed.char32At(i)));
  return out;
}

bool has_spacing_accent(std::string_view text) {
  std::size_t i = 0;
  char32_t c = 0;
  while (i < text.size()) {
    const std::size_t n = base::decode_utf8_at(text, i, c);
    if (n == 0) {
      ++i;
      continue;
    }
    if (combining_mark_for(c) != 0)
      return true;
    i += n;
  }
  return false;
}

// The page text with its accents put back on their letters. `text` is PDFium's text of the page, which lists the
// page's characters in the order of `glyphs`, some perhaps left out; it is matched to them in that order. When it
// cannot be matched, it is returned unchanged.
std::string attach_accents_in_text(const std::string &text, const std::vector<GlyphBox> &glyphs) {
  const auto pairs = pair_spacing_accents(glyphs);
  if (pairs.empty())
    return text;
  std::vector<char32_t> mark_of(glyphs.size(), 0);
  std::vector<bool> dropped(glyphs.size(), false);
  for (const auto &[a, b] : pairs) {
    if (mark_of[b] != 0)
      continue;
    mark_of[b] = combining_mark_for(glyphs[a].code);
    dropped[a] = true;
  }
  const std::u32string chars = utf32_from_utf8(text);
  std::u32string out;
  out.reserve(chars.size());
  std::size_t k = 0;
  for (const char32_t c : chars) {
    while (k < glyphs.size() && glyphs[k].code != c)
      ++k;
    if (k == glyphs.size())
      return text;
    if (dropped[k]) {
      ++k;
      continue;
    }
    if (mark_of[k] != 0)
      out += compose_accent(c, mark_of[k]);
    else
      out.push_back(c);
    ++k;
  }
  return base::utf8_from_utf32(out);
}

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

} // namespace

void attach_spacing_accents(std::vector<PdfChar> &chars) {
  std::vector<GlyphBox> glyphs;
  glyphs.reserve(chars.size());
  bool any = false;
  for (const PdfChar &c : chars) {
    glyphs.push_back(GlyphBox{c.code, c.x0, c.y0, c.x1, c.y1});
    any = any || combining_mark_for(c.code) != 0;
  }
  if (!any)
    return;
  std::vector<bool> dropped(chars.size(), false);
  for (const auto &[a, b] : pair_spacing_accents(glyphs)) {
    PdfChar &letter = chars[b];
    if (letter.mark != 0 || dropped[b])
      continue;
    const std::u32string composed = compose_accent(letter.code, combining_mark_for(chars[a].code));
    letter.code = composed[0];
    letter.mark = composed.size() > 1 ? composed[1] : 0;
    dropped[a] = true;
  }
  std::size_t keep = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (dropped[i])
      continue;
    if (keep != i)
      chars[keep] = std::move(chars[i]);
    ++keep;
  }
  chars.resize(keep);
}

std::string resolve_line_end_hyphens(std::string_view text) {
  if (text.find('\x02') == std::string_view::npos)
    return std::string(text);
  const std::u32string in = utf32_from_utf8(text);
  std::u32string out;
  out.reserve(in.size() + 8);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != U'\x02') {
      out.push_back(in[i]);
      continue;
    }
    // PDFium drops the line break after the hyphen; it may also have kept it.
    std::size_t next = i + 1;
    while (next < in.size() && (in[next] == U'\r' || in[next] == U'\n'))
      ++next;
    const bool broken_word =
        !out.empty() && is_letter(out.back()) && next < in.size() && u_islower(static_cast<UChar32>(in[next])) != 0;
    if (broken_word) {
      i = next - 1;
      continue;
    }
    out.push_back(U'-');
    if (next == i + 1 && next < in.size() && !is_white_space(in[next]))
      out.push_back(U'\n');
  }
  return base::utf8_from_utf32(out);
}

// ---- runs ----

void pdf_text_stats(std::vector<PdfChar> &run, std::vector<PdfTextRun> &out) {
  if (run.empty())
    return;
  PdfTextRun r;
  for (const auto &c : run) {
    base::append_utf8(r.text, c.code);
    if (c.mark != 0)
      base::append_utf8(r.text, c.mark);
  }
  // A run holds no white space, but the text is trimmed all the same so a run never starts or ends with it.
  auto u = utf32_from_utf8(r.text);
  std::size_t b = 0, e = u.size();
  while (b < e && is_white_space(u[b]))
    ++b;
  while (e > b && is_white_space(u[e - 1]))
    --e;
  r.text = base::utf8_from_utf32(std::u32string_view(u).substr(b, e - b));
  if (r.text.empty()) {
    run.clear();
    return;
  }
  float x = NAN, y = NAN, x1 = NAN, y1 = NAN;
  std::vector<float> sizes;
  std::map<std::string, std::size_t> fonts;
  std::size_t bold = 0, italic = 0;
  for (const auto &c : run) {
    x = nan_min(x, c.x0);
    y = nan_min(y, c.y0);
    x1 = nan_max(x1, c.x1);
    y1 = nan_max(y1, c.y1);
    if (c.size > 0)
      sizes.push_back(c.size);
    ++fonts[c.font];
    bold += c.bold ? 1 : 0;
    italic += c.italic ? 1 : 0;
  }
  r.box = {x, y, std::max(x1 - x, 0.0f), std::max(y1 - y, 0.0f)};
  r.size = base::median_f32(std::move(sizes), 11.0f);
  std::size_t best = 0;
  for (const auto &[name, n] : fonts) {
    if (n > best) {
      best = n;
      r.font = name;
    }
  }
  r.color = run.front().color;
  r.bold = 2 * bold >= run.size();
  r.italic = 2 * italic >= run.size();
  out.push_back(std::move(r));
  run.clear();
}

namespace {

// The space width a gap is judged against where PDFium guessed a word break: the wider of the two fonts' spaces,
// a quarter of the font size where neither font tells.
float space_width_between(const PdfChar &a, const PdfChar &b) {
  const float known = std::max(a.space, b.space);
  return known > 0.0f ? known : 0.25f * std::max(a.size, b.size);
}

} // namespace

std::vector<PdfTextRun> build_text_runs(const std::vector<PdfChar> &chars) {
  std::vector<PdfTextRun> runs;
  std::vector<PdfChar> current;
  bool guessed_break = false;
  for (const auto &c : chars) {
    if (is_white_space(c.code)) {
      if (c.generated)
        guessed_break = true;
      else
        pdf_text_stats(current, runs);
      continue;
    }
    if (!current.empty()) {
      const PdfChar &last = current.back();
      const bool overlaps = last.y1 > c.y0 && c.y1 > last.y0;
      const float gap = c.x0 - last.x1;
      bool together = false;
      if (guessed_break) {
        // Side by side on one line: mostly the same height, and no jump back to the start of a line.
        const float shared = std::min(last.y1, c.y1) - std::max(last.y0, c.y0);
        const bool same_line = shared >= 0.5f * std::min(last.y1 - last.y0, c.y1 - c.y0);
        const float size = std::max(last.size, c.size);
        together = same_line && gap >= -0.5f * size && gap < 0.5f * space_width_between(last, c);
      } else {
        // A NaN gap keeps the characters together.
        together = overlaps && !(gap > 0.5f * std::max(last.size, c.size));
      }
      if (!together)
        pdf_text_stats(current, runs);
    }
    guessed_break = false;
    current.push_back(c);
    // PDFium marks a hyphen it found at a line end as U+0002 and leaves out the line break after it, so the next
    // line's first letter would join this run: the hyphen ends the run, and stands as "-" in its text.
    if (c.code == U'\x02') {
      current.back().code = U'-';
      const std::size_t before = runs.size();
      pdf_text_stats(current, runs);
      if (runs.size() > before)
        runs.back().line_end_hyphen = true;
    }
  }
  pdf_text_stats(current, runs);
  return runs;
}

std::pair<std::string, std::size_t> repair_tounicode(std::string_view text) {
  static const std::string broken = "\xC4\x9C"; // U+011C
  if (text.find('i') != std::string_view::npos)
    return {std::string(text), 0};
  std::size_t count = 0;
  for (std::size_t pos = text.find(broken); pos != std::string_view::npos; pos = text.find(broken, pos + 2))
    ++count;
  if (count < 3)
    return {std::string(text), 0};
  return {base::replace_all(text, broken, "i"), count};
}

std::string normalize_page_text(std::string text) {
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  text = base::replace_all(text, "\r\n", "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  return repair_tounicode(resolve_line_end_hyphens(text)).first;
}

namespace {

// What the character pass keeps between the pages of one document.
struct CharReader {
  std::vector<PdfChar> chars;
  // Space width per em of each font of the page in hand (0: the font does not tell).
  std::map<FPDF_FONT, float> space_per_em;
  std::string font_buf = std::string(256, '\0');
  std::string named_font;
  bool named_italic = false;
};

// The runs of one page's text page.
std::vector<PdfTextRun> read_page_runs(const Api &api, FPDF_PAGE page_handle, FPDF_TEXTPAGE tp, int i,
                                       CharReader &reader, const base::LogSink &log) {
  const PageGeometry g = page_geometry(api, page_handle);
  auto &chars = reader.chars;
  auto &font_buf = reader.font_buf;
  auto &named_font = reader.named_font;
  auto &named_italic = reader.named_italic;
  chars.clear();
  reader.space_per_em.clear();
  // The advance of the font's space, as a fraction of the em. A font without a space (TeX's text fonts) gives the
  // width of no character, or its default width: such values do not count.
  const auto space_of = [&](int k) -> float {
    FPDF_PAGEOBJECT object = api.FPDFText_GetTextObject(tp, k);
    FPDF_FONT font = object != nullptr ? api.FPDFTextObj_GetFont(object) : nullptr;
    if (font == nullptr)
      return 0.0f;
    const auto [it, fresh] = reader.space_per_em.try_emplace(font, 0.0f);
    if (fresh) {
      float width = 0;
      if (api.FPDFFont_GetGlyphWidth(font, U' ', 1.0f, &width) != 0 && width >= 0.15f && width <= 0.65f)
        it->second = width;
    }
    return it->second;
  };
  const int n = api.FPDFText_CountChars(tp);
  for (int k = 0; k < n; ++k) {
    PdfChar c;
    const unsigned code = api.FPDFText_GetUnicode(tp, k);
    if (!is_scalar(code))
      continue;
    c.code = static_cast<char32_t>(code);
    FS_RECTF box{};
    if (api.FPDFText_GetLooseCharBox(tp, k, &box) == 0)
      continue;
    const PointF a = to_display(g, box.left, box.bottom);
    const PointF b = to_display(g, box.right, box.top);
    c.x0 = nan_min(a.x, b.x);
    c.x1 = nan_max(a.x, b.x);
    c.y0 = nan_min(a.y, b.y);
    c.y1 = nan_max(a.y, b.y);
    int flags = 0;
    const unsigned long need = api.FPDFText_GetFontInfo(tp, k, font_buf.data(), font_buf.size(), &flags);
    if (need > font_buf.size()) {
      font_buf.assign(need, '\0');
      api.FPDFText_GetFontInfo(tp, k, font_buf.data(), font_buf.size(), &flags);
    }
    if (need > 0) {
      std::string name(font_buf.data(), std::min<std::size_t>(need, font_buf.size()));
      while (!name.empty() && name.back() == '\0')
        name.pop_back();
      if (base::is_valid_utf8(name))
        c.font = std::move(name);
    }
    c.bold = api.FPDFText_GetFontWeight(tp, k) >= 600 || (flags & 0x40000) != 0;
    c.italic = (flags & 0x40) != 0;
    if (!c.italic && !c.font.empty()) {
      // Neighbouring characters nearly always share their font: the lower-casing is done once per change.
      if (c.font != named_font) {
        named_font = c.font;
        named_italic = lower_default(utf32_from_utf8(c.font)).find(U"italic") != std::u32string::npos;
      }
      c.italic = named_italic;
    }
    unsigned r = 0, gr = 0, bl = 0, al = 0;
    if (api.FPDFText_GetFillColor(tp, k, &r, &gr, &bl, &al) != 0 && r <= 255 && gr <= 255 && bl <= 255)
      c.color = r * 65536u + gr * 256u + bl;
    // PDFium gives the size set with Tf; many programs set 1 there and scale the text matrix instead, so the
    // size as drawn is the Tf size times the matrix's scale. Run gaps and headings are judged in drawn points.
    double scale = 1.0;
    FS_MATRIX m{};
    if (api.FPDFText_GetMatrix(tp, k, &m) != 0) {
      const double det = std::fabs(static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c);
      if (std::isfinite(det) && det > 0.0)
        scale = std::sqrt(det);
    }
    c.size = static_cast<float>(api.FPDFText_GetFontSize(tp, k) * scale);
    c.generated = api.FPDFText_IsGenerated(tp, k) == 1;
    if (!c.generated)
      c.space = space_of(k) * c.size;
    chars.push_back(std::move(c));
  }
  attach_spacing_accents(chars);
  auto runs = build_text_runs(chars);
  std::string joined;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r != 0)
      joined.push_back(' ');
    joined += runs[r].text;
  }
  const auto [repaired, replaced] = repair_tounicode(joined);
  if (replaced > 0) {
    log(fmt::format("[DİJİTAL] bozuk ToUnicode onarıldı: 'Ĝ'→'i' ({} karakter) — sayfa {}", replaced, i + 1));
    for (auto &run : runs)
      run.text = base::replace_all(run.text, "\xC4\x9C", "i");
  }
  return runs;
}

// The plain text of one page's text page, finished.
std::string read_page_text(const Api &api, FPDF_PAGE page_handle, FPDF_TEXTPAGE tp, std::vector<unsigned short> &buf) {
  // Bounded by the unrotated visible box in page space: the displayed width and height would cut the text of
  // rotated pages and of pages whose box does not start at the origin.
  const PageGeometry g = page_geometry(api, page_handle);
  const double left = g.box.x;
  const double right = static_cast<double>(g.box.x) + g.box.w;
  const double bottom = g.box.y;
  const double top = static_cast<double>(g.box.y) + g.box.h;
  const int need = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, nullptr, 0);
  std::string text;
  if (need > 0) {
    buf.assign(static_cast<std::size_t>(need) + 1, 0);
    const int got = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, buf.data(), need);
    bool ok = true;
    text = decode_utf16(buf.data(), static_cast<std::size_t>(std::clamp(got, 0, need)), ok);
    if (!ok)
      text.clear();
  }
  if (has_spacing_accent(text)) {
    // Rare, so the characters' boxes are read only for pages that show an accent standing on its own.
    const int n = api.FPDFText_CountChars(tp);
    std::vector<GlyphBox> glyphs;
    glyphs.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int k = 0; k < n; ++k) {
      GlyphBox glyph;
      const unsigned code = api.FPDFText_GetUnicode(tp, k);
      glyph.code = is_scalar(code) ? static_cast<char32_t>(code) : 0;
      FS_RECTF box{};
      if (api.FPDFText_GetLooseCharBox(tp, k, &box) != 0) {
        glyph.x0 = std::min(box.left, box.right);
        glyph.x1 = std::max(box.left, box.right);
        glyph.y0 = std::min(box.bottom, box.top);
        glyph.y1 = std::max(box.bottom, box.top);
      }
      glyphs.push_back(glyph);
    }
    text = attach_accents_in_text(text, glyphs);
  }
  return normalize_page_text(std::move(text));
}

// Opens the document once and hands every page's text page to `per_page` (null when it does not load), in order,
// up to the first page that does not load.
template <class PerPage>
[[nodiscard]] std::expected<void, std::string> walk_text_pages(const PdfiumLibrary &lib,
                                                               const std::filesystem::path &path, PerPage &&per_page) {
  std::lock_guard guard(pdfium_call_lock(lib));
  const auto &api = pdfium_api(lib);
  return walk_pages(api, path, [&](FPDF_PAGE page, int i) {
    FPDF_TEXTPAGE tp = api.FPDFText_LoadPage(page);
    per_page(api, page, tp, i);
    if (tp != nullptr)
      api.FPDFText_ClosePage(tp);
  });
}

} // namespace

[[nodiscard]] std::expected<std::vector<std::vector<PdfTextRun>>, std::string>
extract_pdf_page_chars(const PdfiumLibrary &lib, const std::filesystem::path &path, const base::LogSink &log) {
  std::vector<std::vector<PdfTextRun>> pages;
  CharReader reader;
  auto walked = walk_text_pages(lib, path, [&](const Api &api, FPDF_PAGE page, FPDF_TEXTPAGE tp, int i) {
    pages.push_back(tp == nullptr ? std::vector<PdfTextRun>{} : read_page_runs(api, page, tp, i, reader, log));
  });
  if (!walked)
    return std::unexpected(walked.error());
  return pages;
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string>
extract_pdf_page_text(const PdfiumLibrary &lib, const std::filesystem::path &path) {
  std::vector<std::string> pages;
  std::vector<unsigned short> buf;
  auto walked = walk_text_pages(lib, path, [&](const Api &api, FPDF_PAGE page, FPDF_TEXTPAGE tp, int) {
    pages.push_back(tp == nullptr ? std::string() : read_page_text(api, page, tp, buf));
  });
  if (!walked)
    return std::unexpected(walked.error());
  return pages;
}

[[nodiscard]] std::expected<std::vector<PdfPageTextLayer>, std::string>
extract_pdf_text_layer(const PdfiumLibrary &lib, const std::filesystem::path &path, const base::LogSink &log) {
  std::vector<PdfPageTextLayer> pages;
  CharReader reader;
  std::vector<unsigned short> buf;
  auto walked = walk_text_pages(lib, path, [&](const Api &api, FPDF_PAGE page, FPDF_TEXTPAGE tp, int i) {
    PdfPageTextLayer layer;
    if (tp != nullptr) {
      layer.runs = read_page_runs(api, page, tp, i, reader, log);
      layer.text = read_page_text(api, page, tp, buf);
    }
    pages.push_back(std::move(layer));
  });
  if (!walked)
    return std::unexpected(walked.error());
  return pages;
}

// ---- line grouping ----

namespace {

bool yx_less(float ay, float ax, float by, float bx) {
  if (base::total_order_key(ay) != base::total_order_key(by))
    return base::total_less(ay, by);
  return base::total_less(ax, bx);
}

} // namespace

std::vector<PdfTextLine> group_chars_into_lines(const std::vector<PdfTextRun> &runs) {
  std::vector<const PdfTextRun *> order;
  order.reserve(runs.size());
  for (const auto &r : runs)
    order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const PdfTextRun *a, const PdfTextRun *b) {
    return yx_less(a->box.y, a->box.x, b->box.y, b->box.x);
  });

  std::vector<std::vector<const PdfTextRun *>> groups;
  for (const PdfTextRun *r : order) {
    bool placed = false;
    const std::size_t look = std::min<std::size_t>(groups.size(), 8);
    for (std::size_t k = 0; k < look && !placed; ++k) {
      auto &line = groups[groups.size() - 1 - k];
      float top = NAN, bottom = NAN;
      for (const PdfTextRun *m : line) {
        top = nan_min(top, m->box.y);
        bottom = nan_max(bottom, m->box.bottom());
      }
      const float overlap = std::min(r->box.bottom(), bottom) - std::max(r->box.y, top);
      const float threshold = 0.5f * std::max(std::min(r->box.h, bottom - top), 0.1f);
      if (overlap > threshold) {
        line.push_back(r);
        placed = true;
      }
    }
    if (!placed)
      groups.push_back({r});
  }

  std::vector<PdfTextLine> lines;
  lines.reserve(groups.size());
  for (auto &group : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const PdfTextRun *a, const PdfTextRun *b) { return base::total_less(a->box.x, b->box.x); });
    PdfTextLine line;
    float x = NAN, y = NAN, x1 = NAN, y1 = NAN;
    std::vector<float> sizes;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const PdfTextRun *r = group[i];
      x = nan_min(x, r->box.x);
      y = nan_min(y, r->box.y);
      x1 = nan_max(x1, r->box.right());
      y1 = nan_max(y1, r->box.bottom());
      sizes.push_back(r->size);
      if (i != 0)
        line.text.push_back(' ');
      line.text += r->text;
      line.runs.push_back(*r);
    }
    line.box = {x, y, x1 - x, y1 - y};
    line.size = base::median_f32(std::move(sizes), 11.0f);
    lines.push_back(std::move(line));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const PdfTextLine &a, const PdfTextLine &b) {
    return yx_less(a.box.y, a.box.x, b.box.y, b.box.x);
  });
  return lines;
}

// ---- garbled text test ----

namespace {

constexpr std::u32string_view kTurkishLetters = U"çğıöşüÇĞİÖŞÜ";
constexpr std::u32string_view kTurkishVowels = U"aeıioöuüAEIİOÖUÜâîûÂÎÛéÉ";
constexpr std::u32string_view kAllowedNonAscii =
    U"âîûÂÎÛéèêëàáäïíìóòôúùñæœßÉÈÊÀÁÄÍÓÔÚÜÑ«»„“”‘’‚–—…•·´`˜^¨§©®™°±½¼¾⅓⅔×÷¦€₺$£¥%‰№″′";
constexpr std::u32string_view kMarkerWords[] = {U" ve ",     U" bir ",   U" için ",   U" ile ",  U" bu ",   U" olan ",
                                                U" olarak ", U" ya da ", U" mahkeme", U" dava",  U" karar", U" sayı",
                                                U" tarih",   U"t.c.",    U" madde",   U" kanun", U" hakim", U" savc",
                                                U" taraf",   U" dosya",  U" esas",    U" talep"};

enum class CharClass { space, bad, normal, foreign };

CharClass classify(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0)
    return CharClass::space;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
    return CharClass::bad;
  if (c >= 0x21 && c <= 0x7E)
    return CharClass::normal;
  if (kTurkishLetters.find(c) != std::u32string_view::npos || kAllowedNonAscii.find(c) != std::u32string_view::npos)
    return CharClass::normal;
  const auto category = u_charType(static_cast<UChar32>(c));
  if (category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED)
    return CharClass::bad;
  return CharClass::foreign;
}

} // namespace

bool text_layer_is_garbled(std::string_view text_utf8) {
  if (text_utf8.empty())
    return false;
  const std::u32string text = utf32_from_utf8(text_utf8);
  std::size_t total = text.size(), non_space = 0, bad = 0, foreign = 0;
  for (char32_t c : text) {
    switch (classify(c)) {
    case CharClass::space:
      break;
    case CharClass::bad:
      ++non_space;
      ++bad;
      break;
    case CharClass::foreign:
      ++non_space;
      ++foreign;
      break;
    case CharClass::normal:
      ++non_space;
      break;
    }
  }
  if (bad >= 4 && static_cast<double>(bad) / static_cast<double>(std::max<std::size_t>(total, 1)) > 0.02)
    return true;
  if (non_space >= 40 && foreign >= 9 && static_cast<double>(foreign) / static_cast<double>(non_space) > 0.1)
    return true;

  std::size_t b = 0, e = text.size();
  while (b < e && is_white_space(text[b]))
    ++b;
  while (e > b && is_white_space(text[e - 1]))
    --e;
  const std::u32string_view trimmed = std::u32string_view(text).substr(b, e - b);
  if (trimmed.size() < 120)
    return false;

  std::u32string padded;
  {
    const std::u32string lowered = lower_default(trimmed);
    padded.reserve(lowered.size() + 2);
    padded.push_back(U' ');
    padded.append(lowered);
    padded.push_back(U' ');
  }
  bool marker = false;
  for (auto word : kMarkerWords) {
    if (padded.find(word) != std::u32string::npos) {
      marker = true;
      break;
    }
  }
  const bool turkish = std::any_of(trimmed.begin(), trimmed.end(),
                                   [](char32_t c) { return kTurkishLetters.find(c) != std::u32string_view::npos; });
  if (!marker && !turkish)
    return true;

  std::size_t long_words = 0, vowelless = 0;
  std::size_t letters = 0;
  bool has_vowel = false;
  auto end_word = [&] {
    if (letters >= 4) {
      ++long_words;
      if (!has_vowel)
        ++vowelless;
    }
    letters = 0;
    has_vowel = false;
  };
  for (char32_t c : trimmed) {
    if (is_white_space(c)) {
      end_word();
      continue;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      ++letters;
      if (kTurkishVowels.find(c) != std::u32string_view::npos)
        has_vowel = true;
    }
  }
  end_word();
  return long_words >= 8 && static_cast<double>(vowelless) / static_cast<double>(long_words) > 0.6;
}

} // namespace varno::doclayer
