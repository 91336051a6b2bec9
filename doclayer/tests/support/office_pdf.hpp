#pragma once

// Pages written the way a word processor's PDF export writes them (LibreOffice 7 here): every line of text is a
// text object of its own, placed with a text matrix and drawn with a TJ array, and every cell border is a thin
// filled rectangle of its own, drawn cell by cell. Turkish letters outside WinAnsi come from an encoding with
// glyph names, as an embedded subset font with a /Differences array gives them.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace varno::testing {

// Helvetica with ı, İ, ş, Ş, ğ and Ğ on the codes 1 to 6; WinAnsi gives ç, Ç, ö, Ö, ü and Ü.
inline const std::string kTurkishHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
    "/WinAnsiEncoding /Differences [1 /dotlessi /Idotaccent /scedilla /Scedilla /gbreve /Gbreve] >> >>";

// A UTF-8 text as the characters of a PDF string literal in that encoding, each escaped as needed.
inline std::vector<std::string> turkish_pdf_chars(const std::string &utf8) {
  struct Mapping {
    const char *letter;
    const char *code;
  };
  static const Mapping mappings[] = {
      {"ı", "\\001"}, {"İ", "\\002"}, {"ş", "\\003"}, {"Ş", "\\004"}, {"ğ", "\\005"},
      {"Ğ", "\\006"}, {"ç", "\\347"}, {"Ç", "\\307"}, {"ö", "\\366"}, {"Ö", "\\326"},
      {"ü", "\\374"}, {"Ü", "\\334"}, {"(", "\\("},   {")", "\\)"},   {"\\", "\\\\"},
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const auto &m : mappings) {
      const std::string letter = m.letter;
      if (utf8.compare(i, letter.size(), letter) == 0) {
        out.emplace_back(m.code);
        i += letter.size();
        mapped = true;
        break;
      }
    }
    if (!mapped)
      out.emplace_back(1, utf8[i++]);
  }
  return out;
}

// One line of text as its own text object, with a small kern inside the TJ array as word processors write it.
inline std::string office_text_line(double x, double baseline, double size, const std::string &text) {
  const auto chars = turkish_pdf_chars(text);
  std::string first, second;
  for (std::size_t i = 0; i < chars.size(); ++i)
    (i < chars.size() / 2 ? first : second) += chars[i];
  return fmt::format("BT /F2 {} Tf 1 0 0 1 {:.2f} {:.2f} Tm [({})-2({})]TJ ET\n", size, x, baseline, first, second);
}

// A thin filled rectangle: one cell border.
inline std::string office_border(double x, double y, double w, double h) {
  return fmt::format("0 0 0 rg {:.2f} {:.2f} {:.2f} {:.2f} re f\n", x, y, w, h);
}

// A table as a word processor lays it out: columns of the given widths from `left`, rows from `top` (PDF
// coordinates, y upwards), each cell a list of lines (its wrapped text). A row is as tall as its tallest cell.
struct OfficeTable {
  double left = 56.7;
  double top = 760.0;
  double size = 10.0;
  double line_pitch = 11.5;
  double padding = 2.0;
  std::vector<double> widths;
  std::vector<std::vector<std::vector<std::string>>> rows; // row, cell, lines
  // Cells whose lines are right-aligned, by column.
  std::vector<bool> right_aligned;

  double row_height(std::size_t r) const {
    std::size_t lines = 1;
    for (const auto &cell : rows[r])
      lines = std::max(lines, cell.size());
    return static_cast<double>(lines) * line_pitch + 2.0 * padding;
  }
  double bottom() const {
    double y = top;
    for (std::size_t r = 0; r < rows.size(); ++r)
      y -= row_height(r);
    return y;
  }

  // The content stream: the cells' text, then every cell's borders (top and left, and the right and bottom ones
  // of the last column and row), each a 0.5 pt rectangle.
  std::string content() const {
    std::string out;
    double y = top;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const double h = row_height(r);
      double x = left;
      for (std::size_t c = 0; c < widths.size(); ++c) {
        const auto &lines = c < rows[r].size() ? rows[r][c] : std::vector<std::string>{};
        for (std::size_t k = 0; k < lines.size(); ++k) {
          const double baseline = y - padding - 0.8 * size - static_cast<double>(k) * line_pitch;
          double at = x + 2.0;
          if (c < right_aligned.size() && right_aligned[c])
            at = x + widths[c] - 2.0 - 0.5 * size * static_cast<double>(lines[k].size());
          out += office_text_line(at, baseline, size, lines[k]);
        }
        x += widths[c];
      }
      y -= h;
    }
    y = top;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const double h = row_height(r);
      double x = left;
      for (std::size_t c = 0; c < widths.size(); ++c) {
        out += office_border(x - 0.25, y - 0.25, widths[c] + 0.5, 0.5);
        out += office_border(x - 0.25, y - h - 0.25, 0.5, h + 0.5);
        if (c + 1 == widths.size())
          out += office_border(x + widths[c] - 0.25, y - h - 0.25, 0.5, h + 0.5);
        if (r + 1 == rows.size())
          out += office_border(x - 0.25, y - h - 0.25, widths[c] + 0.5, 0.5);
        x += widths[c];
      }
      y -= h;
    }
    return out;
  }
};

// An A4 page of the given content with the Turkish Helvetica as /F2.
inline std::string office_pdf(const std::string &content) {
  return make_pdf({PageSetup{.content = content, .media = "[0 0 595.3 841.9]"}},
                  [](RawPdf &pdf, std::vector<PageSetup> &pages) {
                    pages[0].fonts += fmt::format("/F2 {} 0 R ", pdf.add(kTurkishHelvetica));
                  });
}

// The first page of a PDF read as both roads read a digital page: its text layer and drawing into blocks, the
// blocks into Markdown.
struct OfficePage {
  std::vector<doclayer::BlockRecord> blocks;
  std::string markdown;
};

inline OfficePage read_office_page(const std::string &pdf_bytes) {
  ScratchDir dir;
  const auto path = dir.write("sayfa.pdf", pdf_bytes);
  OfficePage page;
  const auto runs = doclayer::extract_pdf_page_chars(shared_pdfium(), path, base::log_to_stderr);
  const auto shapes = doclayer::extract_pdf_vector_lines(shared_pdfium(), path);
  EXPECT_TRUE(runs.has_value() && shapes.has_value());
  if (!runs || !shapes || runs->empty() || shapes->empty())
    return page;
  page.blocks = doclayer::build_text_layer_blocks(runs->front(), shapes->front(), 595.3f, 841.9f);
  page.markdown = doclayer::render_page_markdown(page.blocks);
  return page;
}

} // namespace varno::testing
