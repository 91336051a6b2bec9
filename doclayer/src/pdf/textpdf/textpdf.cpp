// The typeset text PDF writer: pagination of the page items and drawing them through PDFium.

#include "doclayer/src/pdf/textpdf/textpdf.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <unistd.h>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "base/src/utf8.hpp"
#include "doclayer/src/pdf/pdfium_api.hpp"

namespace varno::doclayer {

namespace {

using namespace pdfium;

constexpr double kPageWidth = 595.2755737304688;  // 210 mm
constexpr double kPageHeight = 841.8898315429688; // 297 mm
constexpr int kFileVersion = 17;

std::u16string utf16(std::string_view s) {
  std::u16string out = base::utf16_from_utf8(s);
  // PDFium reads the text up to its first NUL: one stray NUL would cut or lose the run.
  std::erase(out, u'\0');
  return out;
}

// Every character a page of the plan draws, as `utf16` passes it to PDFium.
std::set<char32_t> drawn_characters(const PagePlan &plan) {
  std::set<char32_t> characters;
  const auto add = [&](std::string_view s) {
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    while (i < n) {
      UChar32 c = 0;
      U8_NEXT(s.data(), i, n, c);
      if (c != 0)
        characters.insert(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
  };
  const auto add_line = [&](const LayoutLine &line) {
    for (const auto &run : line)
      add(run.text);
  };
  for (const auto &page : plan.pages) {
    for (const PageItem *item : page) {
      if (const auto *line = std::get_if<TextLineItem>(item)) {
        if (line->marker)
          add(*line->marker);
        add_line(line->runs);
      } else if (const auto *row = std::get_if<TableRowItem>(item)) {
        for (const auto &cell : row->cells)
          for (const auto &cell_line : cell)
            add_line(cell_line);
      }
    }
  }
  return characters;
}

} // namespace

float item_advance(const PageItem &item) {
  if (const auto *line = std::get_if<TextLineItem>(&item))
    return line->space_before + std::max(1.35f * line->size, 15.0f);
  if (const auto *row = std::get_if<TableRowItem>(&item))
    return row->height;
  return std::get<GapItem>(item).height;
}

TextLineItem page_limit_notice(std::size_t page_limit) {
  TextLineItem notice;
  notice.runs = parse_inline_runs(fmt::format("*(Sayfa görünümü {} sayfada kesildi — belgenin TAM metni raporda bu "
                                              "belgenin sonunda ayrı bölüm olarak yer alır.)*",
                                              page_limit),
                                  false, true);
  notice.size = 11.0f;
  notice.indent = 0.0f;
  notice.space_before = 15.0f;
  notice.starts_paragraph = true;
  return notice;
}

PagePlan paginate_items(const std::vector<PageItem> &items, const PageItem &notice, std::size_t page_limit) {
  PagePlan plan;
  std::vector<const PageItem *> page;
  float used = 0.0f;
  for (const auto &item : items) {
    const float h = item_advance(item);
    if (!page.empty() && used + h > kTextHeight) {
      if (plan.pages.size() + 1 >= page_limit) {
        page.push_back(&notice);
        plan.pages.push_back(std::move(page));
        plan.cut = true;
        return plan;
      }
      plan.pages.push_back(std::move(page));
      page.clear();
    }
    if (page.empty()) {
      if (std::holds_alternative<GapItem>(item))
        continue;
      page.push_back(&item);
      used = h;
    } else {
      page.push_back(&item);
      used += h;
    }
  }
  if (!page.empty())
    plan.pages.push_back(std::move(page));
  if (plan.pages.empty())
    plan.pages.emplace_back();
  return plan;
}

namespace {

// One typeset document being drawn: its PDFium document, fonts and the page being filled.
class Typesetter {
public:
  Typesetter(const Api &api, const FontFaces &faces) : api_(api), faces_(faces) {}
  Typesetter(const Typesetter &) = delete;
  Typesetter &operator=(const Typesetter &) = delete;
  ~Typesetter() {
    // Fonts go before the document: releasing a loaded font reaches back into its document's font cache.
    for (FPDF_FONT font : loaded_)
      api_.FPDFFont_Close(font);
    if (page_ != nullptr)
      api_.FPDF_ClosePage(page_);
    if (doc_ != nullptr)
      api_.FPDF_CloseDocument(doc_);
  }

  // Each font goes in as a subset of `characters` when `embedding` asks for it and the subsetter can cut it; else
  // whole. The subset keeps the advances the layout measured with, so every glyph lands where it did.
  [[nodiscard]] std::expected<void, std::string> create(const FontFiles &files, FontEmbedding embedding,
                                                        const std::set<char32_t> &characters) {
    doc_ = api_.FPDF_CreateNewDocument();
    if (doc_ == nullptr)
      return std::unexpected("PDF belgesi oluşturulamadı: " + error_text(api_.FPDF_GetLastError()));
    if (!files.slots[kRegular] || !faces_.has(kRegular))
      return std::unexpected(std::string("normal yüz yukarıda doğrulandı"));
    auto load = [&](const std::vector<std::uint8_t> &whole) -> FPDF_FONT {
      std::optional<std::vector<std::uint8_t>> subset;
      if (embedding == FontEmbedding::subset)
        subset = subset_font_file(whole, characters);
      const std::vector<std::uint8_t> &bytes = subset ? *subset : whole;
      // PDFium copies the bytes into the document's font stream.
      FPDF_FONT font = api_.FPDFText_LoadFont(doc_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 2, 1);
      if (font != nullptr)
        loaded_.push_back(font);
      return font;
    };
    fonts_[kRegular] = load(*files.slots[kRegular]);
    if (fonts_[kRegular] == nullptr)
      return std::unexpected(std::string("yazı tipi PDF'ye gömülemedi"));
    for (FontStyle style : {kBold, kItalic, kBoldItalic}) {
      fonts_[style] = fonts_[kRegular];
      if (files.slots[style] && faces_.has(style)) {
        fonts_[style] = load(*files.slots[style]);
        if (fonts_[style] == nullptr)
          return std::unexpected(std::string("yazı tipi PDF'ye gömülemedi"));
      }
    }
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> draw_page(const std::vector<const PageItem *> &items) {
    page_ = api_.FPDFPage_New(doc_, api_.FPDF_GetPageCount(doc_), kPageWidth, kPageHeight);
    if (page_ == nullptr)
      return std::unexpected(std::string("PDF sayfası oluşturulamadı"));
    float y = kTextTop;
    for (const PageItem *item : items) {
      std::expected<void, std::string> drawn;
      if (const auto *line = std::get_if<TextLineItem>(item)) {
        const float top = y - line->space_before;
        const float baseline = top - line->size;
        if (line->marker)
          drawn = draw_text(*line->marker, kRegular, line->size, kLeftMargin + line->marker_x, baseline);
        float x = kLeftMargin + line->indent;
        for (const auto &run : line->runs) {
          if (!drawn)
            break;
          if (run.text.empty())
            continue;
          drawn = draw_text(run.text, run.style, line->size, x, baseline);
          x += measure_text_width(faces_, run.style, run.text, line->size);
        }
        y = top - std::max(1.35f * line->size, 15.0f);
      } else if (const auto *row = std::get_if<TableRowItem>(item)) {
        drawn = draw_table_row(*row, y);
        y -= row->height;
      } else {
        y -= std::get<GapItem>(*item).height;
      }
      if (!drawn)
        return drawn;
    }
    const bool generated = api_.FPDFPage_GenerateContent(page_) != 0;
    api_.FPDF_ClosePage(page_);
    page_ = nullptr;
    if (!generated)
      return std::unexpected(std::string("PDF sayfa içeriği üretilemedi"));
    return {};
  }

  // Written to a temporary sibling and renamed over the output once complete, so that a crash or a kill
  // mid-write leaves the earlier file (or none), never half a PDF.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path &output) {
    struct Writer {
      FPDF_FILEWRITE base;
      std::FILE *file;
      bool failed;
    };
    const std::filesystem::path temp = output.string() + ".varno-tmp";
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
      const int err = errno;
      return std::unexpected(fmt::format("çıktı dosyası oluşturulamadı ({}): {}", output.string(), std::strerror(err)));
    }
    Writer writer{{1,
                   [](FPDF_FILEWRITE *self, const void *data, unsigned long size) -> int {
                     auto *w = reinterpret_cast<Writer *>(self);
                     if (size > 0 && std::fwrite(data, 1, size, w->file) != size)
                       w->failed = true;
                     return w->failed ? 0 : 1;
                   }},
                  file,
                  false};
    const bool saved = api_.FPDF_SaveWithVersion(doc_, &writer.base, 0, kFileVersion) != 0;
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!saved || writer.failed || !flushed || !closed || std::rename(temp.c_str(), output.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return std::unexpected(fmt::format("PDF kaydedilemedi ({})", output.string()));
    }
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> draw_rule_line(float x1, float y1, float x2, float y2) {
    FPDF_PAGEOBJECT path = api_.FPDFPageObj_CreateNewPath(x1, y1);
    if (path == nullptr)
      return std::unexpected(std::string("PDF çizgisi oluşturulamadı"));
    const bool ok = api_.FPDFPath_MoveTo(path, x1, y1) != 0 &&
                    api_.FPDFPageObj_SetStrokeColor(path, 70, 70, 70, 255) != 0 &&
                    api_.FPDFPageObj_SetStrokeWidth(path, 0.6f) != 0 && api_.FPDFPath_SetDrawMode(path, 0, 1) != 0 &&
                    api_.FPDFPath_LineTo(path, x2, y2) != 0;
    if (!ok) {
      api_.FPDFPageObj_Destroy(path);
      return std::unexpected(std::string("PDF çizgisi oluşturulamadı"));
    }
    api_.FPDFPage_InsertObject(page_, path);
    return {};
  }

private:
  [[nodiscard]] std::expected<void, std::string> draw_text(std::string_view text, FontStyle style, float size, float x,
                                                           float y) {
    const std::u16string wide = utf16(text);
    if (wide.empty())
      return {};
    FPDF_PAGEOBJECT obj = api_.FPDFPageObj_CreateTextObj(doc_, fonts_[style], size);
    if (obj == nullptr)
      return std::unexpected(std::string("PDF metin nesnesi oluşturulamadı"));
    if (api_.FPDFText_SetText(obj, reinterpret_cast<const unsigned short *>(wide.c_str())) == 0) {
      api_.FPDFPageObj_Destroy(obj);
      return std::unexpected(std::string("PDF metni yazılamadı"));
    }
    api_.FPDFPageObj_Transform(obj, 1, 0, 0, 1, x, y);
    api_.FPDFPage_InsertObject(page_, obj);
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> draw_table_row(const TableRowItem &row, float y) {
    if (row.edges.empty())
      return {};
    const float left = kLeftMargin + row.edges.front();
    const float right = kLeftMargin + row.edges.back();
    const float bottom = y - row.height;
    if (auto r = draw_rule_line(left, y, right, y); !r)
      return r;
    if (row.is_last)
      if (auto r = draw_rule_line(left, bottom, right, bottom); !r)
        return r;
    for (float edge : row.edges)
      if (auto r = draw_rule_line(kLeftMargin + edge, y, kLeftMargin + edge, bottom); !r)
        return r;
    for (std::size_t c = 0; c < row.cells.size() && c < row.edges.size(); ++c) {
      for (std::size_t k = 0; k < row.cells[c].size(); ++k) {
        const float baseline = y - 3.0f - 14.0f * static_cast<float>(k) - 11.0f;
        float x = kLeftMargin + row.edges[c] + 4.0f;
        for (const auto &run : row.cells[c][k]) {
          if (run.text.empty())
            continue;
          if (auto r = draw_text(run.text, run.style, 11.0f, x, baseline); !r)
            return r;
          x += measure_text_width(faces_, run.style, run.text, 11.0f);
        }
      }
    }
    return {};
  }

  const Api &api_;
  const FontFaces &faces_;
  FPDF_DOCUMENT doc_ = nullptr;
  FPDF_PAGE page_ = nullptr;
  std::array<FPDF_FONT, 4> fonts_{};
  std::vector<FPDF_FONT> loaded_;
};

} // namespace

[[nodiscard]] std::expected<TextPdfResult, std::string>
write_text_pdf_with(const PdfiumLibrary &lib, const std::optional<FontFiles> &fonts, std::string_view markdown,
                    const std::filesystem::path &output, const CancelCheck &cancelled, std::size_t page_limit,
                    FontEmbedding embedding) {
  if (!fonts)
    return std::unexpected(std::string("Türkçe destekli sistem yazı tipi bulunamadı"));
  auto faces = load_font_faces(*fonts);
  if (!faces)
    return std::unexpected(faces.error());
  const std::string drawable = drawable_text(*faces, markdown);
  const auto items = build_page_items(*faces, drawable, cancelled);
  const PageItem notice(std::in_place_type<TextLineItem>, page_limit_notice(page_limit));

  // The whole page tree is walked for each page's content (inside PDFium), so the limit also bounds that cost.
  const PagePlan plan = paginate_items(items, notice, page_limit);

  std::lock_guard guard(pdfium_call_lock(lib));
  Typesetter doc(pdfium_api(lib), *faces);
  if (auto made = doc.create(*fonts, embedding, drawn_characters(plan)); !made)
    return std::unexpected(made.error());
  for (const auto &page : plan.pages) {
    if (cancelled && cancelled())
      break;
    if (auto drawn = doc.draw_page(page); !drawn)
      return std::unexpected(drawn.error());
  }
  if (auto saved = doc.save(output); !saved)
    return std::unexpected(saved.error());
  return TextPdfResult{plan.pages.size(), plan.cut, page_word_breaks(plan), page_paragraph_starts(plan)};
}

// The same walk down the page as the drawing: a line's band runs from its top (below the space before it) to where
// the next item starts.
std::vector<std::vector<BoxF>> page_paragraph_starts(const PagePlan &plan) {
  std::vector<std::vector<BoxF>> pages;
  pages.reserve(plan.pages.size());
  const auto page_height = static_cast<float>(kPageHeight);
  for (const auto &page : plan.pages) {
    std::vector<BoxF> starts;
    float y = kTextTop;
    for (const PageItem *item : page) {
      if (const auto *line = std::get_if<TextLineItem>(item)) {
        const float top = y - line->space_before;
        const float advance = std::max(1.35f * line->size, 15.0f);
        if (line->starts_paragraph)
          starts.push_back(BoxF{kLeftMargin, page_height - top, kTextWidth, advance});
        y = top - advance;
      } else {
        y -= item_advance(*item);
      }
    }
    pages.push_back(std::move(starts));
  }
  return pages;
}

std::vector<std::vector<WordBreak>> page_word_breaks(const PagePlan &plan) {
  std::vector<std::vector<WordBreak>> pages;
  pages.reserve(plan.pages.size());
  for (const auto &page : plan.pages) {
    std::vector<WordBreak> breaks;
    for (const PageItem *item : page)
      if (const auto *row = std::get_if<TableRowItem>(item))
        breaks.insert(breaks.end(), row->word_breaks.begin(), row->word_breaks.end());
    pages.push_back(std::move(breaks));
  }
  return pages;
}

[[nodiscard]] std::expected<TextPdfResult, std::string>
write_text_pdf(const PdfiumLibrary &lib, const Settings &settings, std::string_view markdown,
               const std::filesystem::path &output, const CancelCheck &cancelled) {
  return write_text_pdf_with(lib, find_text_font(settings), markdown, output, cancelled);
}

} // namespace varno::doclayer
