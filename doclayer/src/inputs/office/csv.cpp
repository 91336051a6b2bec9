// CSV and TSV files as one Markdown table.
#include <fmt/format.h>

#include <algorithm>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/model/markdown.hpp"

namespace varno::doclayer {
namespace {

// Delimited text passes through in stages: table_rows_to_markdown loads and decodes the file and
// picks the tab for a ".tsv" extension, and otherwise the first record's punctuation decides. All
// rows are parsed before any output, because the column count comes from the widest one. Blank
// rows are then dropped, and the first remaining row becomes the header. Cells stay raw until they
// are written, so parsing and the blank test never see Markdown escapes.
char sniff_delimiter(std::string_view text) {
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      // A doubled quote flips the state twice and so leaves it unchanged.
      quoted = !quoted;
      continue;
    }
    if (quoted)
      continue;
    // A line feed inside quotes does not get here, so a header cell may span lines.
    if (c == '\n')
      break;
    tabs += c == '\t';
    commas += c == ',';
    semicolons += c == ';';
  }
  if (tabs > commas && tabs > semicolons)
    return '\t';
  // Ties go to the semicolon, as does a first line with no candidate at all.
  return commas > semicolons ? ',' : ';';
}

struct Field {
  std::string text;
  bool at_start = true;
};

std::vector<std::vector<std::string>> parse_rows(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> row;
  Field field;
  bool quoted = false;
  const auto end_field = [&] {
    row.push_back(std::move(field.text));
    field = Field{};
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.text += '"';
          i += 2;
          continue;
        }
        if (i + 1 == text.size())
          break; // a closing quote as the last character ends the text
        quoted = false;
        ++i;
        continue; // the next character is handled outside the quoted section
      }
      field.text += c;
      ++i;
      continue;
    }
    // A quote opens a section only after nothing but white space, which is discarded; in 5" the
    // text already holds 5, so the quote stays literal.
    if (c == '"' && (field.at_start || base::trim_unicode_space(field.text).empty())) {
      field.text.clear();
      field.at_start = false;
      quoted = true;
    } else if (c == delimiter) {
      end_field();
    } else if (c == '\r') {
      // dropped outside quotes
    } else if (c == '\n') {
      end_field();
      table.push_back(std::move(row));
      row.clear();
    } else {
      field.text += c;
      field.at_start = false;
    }
    ++i;
  }
  // Catches a last row without a line feed: "a," still gives two fields, while text ending in a
  // line feed adds no extra row.
  if (!field.text.empty() || !row.empty()) {
    end_field();
    table.push_back(std::move(row));
  }
  return table;
}

std::string escape_cell(std::string_view field) {
  std::string cell = base::trim_unicode_space(field);
  cell = escape_table_pipes(cell);
  // The pair goes first; otherwise the next replacement would leave a stray carriage return before
  // each break.
  cell = base::replace_all(cell, "\r\n", "<br>");
  return base::replace_all(cell, "\n", "<br>");
}

} // namespace

std::string delimited_text_to_markdown(std::string_view text, bool tab, const OfficeLimits &limits) {
  const char delimiter = tab ? '\t' : sniff_delimiter(text);
  auto rows = parse_rows(text, delimiter);
  std::erase_if(rows, [](const std::vector<std::string> &row) {
    return std::all_of(row.begin(), row.end(),
                       [](const std::string &f) { return base::trim_unicode_space(f).empty(); });
  });
  if (rows.empty())
    return {};
  std::size_t width = 0;
  for (const auto &row : rows)
    width = std::max(width, row.size());
  if (width > limits.row_cells) {
    // Padding every row to one hostile row's width would multiply the file; wider rows are cut.
    limits.log(
        fmt::format("[UYARI] CSV satırı {} sütun içeriyor; tablo {} sütunla sınırlandı", width, limits.row_cells));
    width = limits.row_cells;
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Tested before each row, so the cut falls between rows and the output may pass the ceiling by
    // one row.
    if (out.size() > limits.markdown_ceiling) {
      limits.log(fmt::format("[UYARI] CSV tablosu {} MB tavanını aşıyor, kesildi", limits.markdown_ceiling >> 20));
      break;
    }
    if (r > 0)
      out += '\n';
    // Short rows are padded: at width 3, a row of two fields gets an empty third cell.
    std::vector<std::string> cells(width);
    for (std::size_t k = 0; k < width && k < rows[r].size(); ++k)
      cells[k] = escape_cell(rows[r][k]);
    out += markdown_table_row(cells);
    if (r == 0)
      out += "\n" + markdown_table_rule(width, TableRule::tight);
  }
  return out;
}

OfficeResult table_rows_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto bytes = read_office_file(path, limits);
  if (!bytes)
    return std::unexpected(bytes.error());
  const std::string text = decode_text_bytes(*bytes);
  const bool tab = base::ascii_lower(path.extension().string()) == ".tsv";
  OfficeContent content;
  content.markdown = delimited_text_to_markdown(text, tab, limits);
  return content;
}

} // namespace varno::doclayer
