#include "doclayer/src/structure/mdgen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/src/json_members.hpp"
#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/markdown.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

using base::json_string;
using base::trim_unicode_space;

using nlohmann::json;

namespace {

constexpr std::uint64_t kMaxColumns = 10000;

std::string block_text(const json &block) { return trim_unicode_space(json_string(block, "text")); }

std::string block_kind(const json &block) {
  std::string kind = json_string(block, "type");
  return kind.empty() ? std::string("text") : kind;
}

void append_to_cell(std::string &cell, const std::string &text) {
  if (cell.empty())
    cell = text;
  else
    cell = trim_unicode_space(cell + " " + text);
}

// The record's column, 0 when absent or not an integer; negative or too large columns land in the last one,
// however large the integer is.
std::uint64_t column_key(const json &obj, std::uint64_t ncols) {
  const std::uint64_t last = ncols - 1;
  if (!obj.is_object())
    return 0;
  auto it = obj.find("c");
  if (it == obj.end())
    return 0;
  if (it->is_number_unsigned())
    return std::min(it->get<std::uint64_t>(), last);
  if (it->is_number_integer()) {
    const auto c = it->get<std::int64_t>();
    return c < 0 ? last : std::min(static_cast<std::uint64_t>(c), last);
  }
  return 0;
}

bool is_positive_integer(const json &v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() > 0;
  if (v.is_number_integer())
    return v.get<std::int64_t>() > 0;
  return false;
}

// The rows a table's cells left pending: a pipe table of two or more columns, else each non-empty row as a line.
void finish_table_rows(std::uint64_t ncols, std::vector<std::vector<std::string>> &pending,
                       std::vector<std::string> &lines) {
  if (ncols >= 2) {
    markdown_table(ncols, pending, lines);
  } else {
    for (const auto &row : pending)
      if (!row[0].empty())
        lines.push_back(row[0] + "\n");
  }
}

void render_table_cells(const json &block, std::uint64_t ncols, std::vector<std::string> &lines) {
  // Row groups in ascending r; records of one row keep their list order.
  std::map<std::int64_t, std::vector<const json *>> groups;
  for (const auto &cell : block["cells"])
    groups[base::json_integer(cell, "r")].push_back(&cell);

  std::vector<std::vector<std::string>> pending;
  for (const auto &[r, records] : groups) {
    bool full = false;
    for (const json *rec : records)
      if (rec->is_object() && rec->contains("full") && (*rec)["full"].is_boolean() && (*rec)["full"].get<bool>())
        full = true;
    if (full) {
      markdown_table(ncols, pending, lines);
      std::vector<std::string> texts;
      for (const json *rec : records)
        texts.push_back(json_string(*rec, "text"));
      const std::string t = trim_unicode_space(base::join(texts, " "));
      if (!t.empty())
        lines.push_back(t + "\n");
      continue;
    }
    std::vector<std::string> row(ncols);
    for (const json *rec : records) {
      std::uint64_t col = column_key(*rec, ncols);
      append_to_cell(row[col], json_string(*rec, "text"));
    }
    pending.push_back(std::move(row));
  }
  finish_table_rows(ncols, pending, lines);
}

void render_table_grid(std::vector<std::vector<std::string>> rows, const std::string &text,
                       std::vector<std::string> &lines) {
  std::size_t width = 0;
  for (const auto &row : rows)
    width = std::max(width, row.size());
  if (rows.size() < 2 || width < 2) {
    lines.push_back("\n" + text + "\n");
    return;
  }
  markdown_table(width, rows, lines);
}

void render_code_note(const std::string &ocr_text, const std::string &kind, const std::string &text,
                      std::vector<std::string> &lines) {
  const std::string label = kind == "qr" ? "QR" : "Barkod";
  if (!text.empty())
    lines.push_back("\n*(" + label + ": " + text + ")*");
  else
    lines.push_back("\n*(" + label + ")*");
  const std::string ocr = trim_unicode_space(ocr_text);
  if (!ocr.empty() && code_match_key(text).find(code_match_key(ocr)) == std::string::npos)
    lines.push_back(ocr);
  lines.emplace_back();
}

// The block text with every run of line feeds replaced by one space.
std::string one_line_flat(const std::string &text) {
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\n')
      flat += text[i];
    else if (i == 0 || text[i - 1] != '\n')
      flat += ' ';
  return flat;
}

// The paragraphs of a block's text: the recognition leaves an empty line where one ends.
std::vector<std::string> paragraphs_of(const std::string &text) {
  std::vector<std::string> paragraphs;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find("\n\n", from), text.size());
    const std::string part = trim_unicode_space(one_line_flat(text.substr(from, end - from)));
    if (!part.empty())
      paragraphs.push_back(part);
    from = end + 2;
  }
  return paragraphs;
}

// A line that opens with a short label and its colon ("Dosya No: 2024/123 Esas", "ESAS NO : 2025/88",
// "GEREĞİ DÜŞÜNÜLDÜ:"): one to four words before the colon, opening and ending with no digit (a clock's "10:30" is no
// label) and holding no sentence punctuation. The second line of a wrapped address is no label either, though it
// may hold a colon: a place with its province ("Yenimahalle/SAMSUN Vergi No: …") or a door number ("No:165 D:14").
bool label_line(std::string_view line) {
  const std::string trimmed = trim_unicode_space(line);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 40)
    return false;
  if (colon + 1 < trimmed.size() && trimmed[colon + 1] == '/')
    return false;
  const std::string label = trim_unicode_space(std::string_view(trimmed).substr(0, colon));
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (label.empty() || digit(label.front()) || digit(label.back()))
    return false;
  if (label.find_first_of(".,;!?()[]*#|\"/") != std::string::npos)
    return false;
  if (label.find(' ') == std::string::npos && base::utf32_from_utf8(label).size() <= 2)
    return false;
  std::size_t words = 1;
  for (std::size_t i = 0; i < label.size(); ++i)
    if (label[i] == ' ' && i + 1 < label.size() && label[i + 1] != ' ')
      ++words;
  return words <= 4;
}

// The lines of a block when each of them is a label line: a stack of labels ("Dosya No: …" over "Duruşma Tarihi:
// …") that one zone holds is a list of entries, never one paragraph. Nothing for any other block.
std::vector<std::string> label_stack(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string line = trim_unicode_space(std::string_view(text).substr(from, end - from));
    if (!line.empty()) {
      if (!label_line(line))
        return {};
      lines.push_back(line);
    }
    from = end + 1;
  }
  if (lines.size() < 2)
    return {};
  return lines;
}

} // namespace

std::string escape_table_cell(std::string_view cell) { return trim_unicode_space(escape_table_pipes(cell)); }

std::vector<std::vector<std::string>> grid_rows_from_json(const std::vector<json> &grid) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(grid.size());
  for (const json &element : grid) {
    std::vector<std::string> row;
    if (element.is_array())
      for (const json &item : element)
        row.push_back(item.is_string() ? item.get<std::string>() : std::string());
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> row_cells(const std::vector<std::string> &row, std::size_t ncols) {
  std::vector<std::string> cells;
  cells.reserve(ncols);
  for (std::size_t i = 0; i < ncols; ++i)
    cells.push_back(escape_table_cell(i < row.size() ? row[i] : std::string()));
  return cells;
}

std::vector<std::string> row_cells(const std::vector<std::vector<std::string>> &rows, std::size_t ncols) {
  static const std::vector<std::string> no_row;
  return row_cells(rows.empty() ? no_row : rows.front(), ncols);
}

void markdown_table(std::size_t ncols, std::vector<std::vector<std::string>> &rows, std::vector<std::string> &lines) {
  if (rows.empty())
    return;
  lines.emplace_back();
  lines.push_back(markdown_table_row(row_cells(rows[0], ncols)));
  lines.push_back(markdown_table_rule(ncols, TableRule::spaced));
  for (std::size_t i = 1; i < rows.size(); ++i)
    lines.push_back(markdown_table_row(row_cells(rows[i], ncols)));
  lines.emplace_back();
  rows.clear();
}

std::string code_match_key(std::string_view text) {
  return base::utf8_from_utf32(base::alphanumeric_key(text, base::KeyCasing::each_kept_character));
}

namespace {

// The lines of one block that reads as text: its paragraphs, or each line of a stack of labels.
void render_text_lines(const std::string &text, std::vector<std::string> &lines) {
  if (const std::vector<std::string> stack = label_stack(text); !stack.empty()) {
    for (const auto &line : stack)
      lines.push_back(line + "\n");
  } else {
    for (const auto &paragraph : paragraphs_of(text))
      lines.push_back(paragraph + "\n");
  }
}

// Where a title's heading ends in its text: after the first paragraph that ends in a colon, or at the end. A heading
// that ends in a colon opens what follows it ("GEREĞİ DÜŞÜNÜLDÜ:", then "1- Davanın kabulüne"): where the heading's
// zone took in the paragraph under it, that paragraph is text again.
std::size_t heading_end(const std::string &text) {
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2))
    if (const std::string head = trim_unicode_space(text.substr(0, at)); !head.empty() && head.back() == ':')
      return at;
  return text.size();
}

// Everything but tables reads the same of every block: its kind, its text, and of a code its recognised text.
// Returns false for a table, which the caller renders.
bool render_plain_kind(const std::string &kind, const std::string &text, const std::string &ocr_text,
                       std::vector<std::string> &lines) {
  if (kind == "title" && opens_with_item_marker(text) && paragraphs_of(text).size() >= 2) {
    // Items the layout model boxed as a title (a list set under a table, taken for its caption) are a list: each
    // item a paragraph of its own, as the zone's rows part them.
    render_text_lines(text, lines);
  } else if (kind == "title") {
    // A heading the page wrapped over two lines stays one heading: its second line must not become a paragraph;
    // the text under a heading that ends in a colon is text again (heading_end).
    const std::size_t end = heading_end(text);
    if (const std::string head = trim_unicode_space(text.substr(0, end)); !head.empty())
      lines.push_back("\n### " + one_line_flat(head) + "\n");
    if (end < text.size())
      render_text_lines(trim_unicode_space(text.substr(end)), lines);
  } else if (kind == "seal" || kind == "figure") {
    lines.push_back(kind == "seal" ? "\n*(Mühür/İmza)*" : "\n*(Görsel)*");
    if (!text.empty())
      lines.push_back(text);
    lines.emplace_back();
  } else if (kind == "hdrftr") {
    if (!text.empty()) {
      lines.push_back("\n*(Üst/alt bilgi)*");
      lines.push_back(text);
      lines.emplace_back();
    }
  } else if (kind == "qr" || kind == "barcode") {
    render_code_note(ocr_text, kind, text, lines);
  } else if (kind == "table") {
    return false;
  } else {
    render_text_lines(text, lines);
  }
  return true;
}

// A block as it is written, read as leniently as every reader of stored blocks: a stored session may hold blocks
// that another version or the user wrote, with members of any type.
void render_written_block(const json &block, std::vector<std::string> &lines) {
  const std::string kind = block_kind(block);
  const std::string text = block_text(block);
  if (render_plain_kind(kind, text, json_string(block, "ocr_text"), lines))
    return;
  const bool has_cells = block.is_object() && block.contains("cells") && block["cells"].is_array();
  // A column count no page can hold would only allocate without bound; such a block falls back to its grid.
  const bool has_ncols = block.is_object() && block.contains("ncols") && is_positive_integer(block["ncols"]) &&
                         !(block["ncols"].is_number_unsigned() && block["ncols"].get<std::uint64_t>() > kMaxColumns) &&
                         !(block["ncols"].is_number_integer() && !block["ncols"].is_number_unsigned() &&
                           block["ncols"].get<std::int64_t>() > static_cast<std::int64_t>(kMaxColumns));
  if (has_cells && has_ncols) {
    const json &n = block["ncols"];
    const std::uint64_t ncols =
        n.is_number_unsigned() ? n.get<std::uint64_t>() : static_cast<std::uint64_t>(n.get<std::int64_t>());
    render_table_cells(block, ncols, lines);
  } else {
    std::vector<std::vector<std::string>> rows;
    if (block.is_object() && block.contains("grid") && block["grid"].is_array())
      rows = grid_rows_from_json(std::vector<json>(block["grid"].begin(), block["grid"].end()));
    render_table_grid(std::move(rows), text, lines);
  }
}

// The row key a written cell's "r" reads as: a row beyond the signed range reads as 0.
std::int64_t row_key(std::uint64_t r) {
  return r > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(r);
}

void render_typed_cells(const std::vector<TableCell> &cells, std::uint64_t ncols, std::vector<std::string> &lines) {
  // Row groups in ascending r; cells of one row keep their list order.
  std::map<std::int64_t, std::vector<const TableCell *>> groups;
  for (const TableCell &cell : cells)
    groups[row_key(cell.r)].push_back(&cell);
  const std::uint64_t last = ncols - 1;
  std::vector<std::vector<std::string>> pending;
  for (const auto &[r, row_cells_of] : groups) {
    const bool full = std::any_of(row_cells_of.begin(), row_cells_of.end(),
                                  [](const TableCell *cell) { return cell->full.value_or(false); });
    if (full) {
      markdown_table(ncols, pending, lines);
      std::vector<std::string> texts;
      for (const TableCell *cell : row_cells_of)
        texts.push_back(cell->text);
      const std::string t = trim_unicode_space(base::join(texts, " "));
      if (!t.empty())
        lines.push_back(t + "\n");
      continue;
    }
    std::vector<std::string> row(ncols);
    for (const TableCell *cell : row_cells_of)
      append_to_cell(row[std::min(cell->c, last)], cell->text);
    pending.push_back(std::move(row));
  }
  finish_table_rows(ncols, pending, lines);
}

void render_typed_block(const BlockRecord &block, std::vector<std::string> &lines) {
  const std::string kind = block.type.empty() ? std::string("text") : block.type;
  const std::string text = trim_unicode_space(block.text);
  if (render_plain_kind(kind, text, block.ocr_text.value_or(std::string()), lines))
    return;
  if (block.cells && block.ncols && *block.ncols > 0 && *block.ncols <= kMaxColumns)
    render_typed_cells(*block.cells, *block.ncols, lines);
  else
    render_table_grid(block.grid.value_or(std::vector<std::vector<std::string>>{}), text, lines);
}

// The rows of a block's recognised lines at its top or at its bottom: the lines level with the first or the last.
struct EdgeRow {
  double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
};

EdgeRow edge_row(const std::vector<TextLine> &lines, double h, bool last) {
  const auto middle = [](const TextLine &l) { return l.box.y + 0.5 * l.box.h; };
  const auto edge = std::max_element(lines.begin(), lines.end(), [&](const TextLine &a, const TextLine &b) {
    return last ? middle(a) < middle(b) : middle(a) > middle(b);
  });
  EdgeRow row{static_cast<double>(edge->box.x), static_cast<double>(edge->box.right()),
              static_cast<double>(edge->box.y), static_cast<double>(edge->box.bottom())};
  for (const TextLine &l : lines)
    if (std::fabs(middle(l) - middle(*edge)) <= 0.5 * h) {
      row.left = std::min(row.left, static_cast<double>(l.box.x));
      row.right = std::max(row.right, static_cast<double>(l.box.right()));
      row.top = std::min(row.top, static_cast<double>(l.box.y));
      row.bottom = std::max(row.bottom, static_cast<double>(l.box.bottom()));
    }
  return row;
}

// A title zone that holds one paragraph opening with an item's number ("3 - VAZGEÇMEYECEĞİNİ …"): a numbered
// heading, or an item's first row that the layout model boxed apart from the rows under it.
bool numbered_title(const BlockRecord &block) {
  const std::string text = trim_unicode_space(block.text);
  return block.type == "title" && block.lines && !block.lines->empty() && opens_with_item_marker(text) &&
         paragraphs_of(text).size() == 1;
}

// The right edge of the column `lines` stand in, as the page's other rows show it (column_right_edge).
double column_right_of(std::span<const BlockRecord> page, const std::vector<TextLine> &lines) {
  const auto region = [](const TextLine &l) {
    return OcrRegion{l.text, 1.0,
                     Box{static_cast<double>(l.box.x), static_cast<double>(l.box.y), static_cast<double>(l.box.w),
                         static_cast<double>(l.box.h)},
                     std::nullopt, nlohmann::json::object()};
  };
  std::vector<OcrRegion> all, own;
  for (const BlockRecord &block : page)
    if (block.lines)
      for (const TextLine &l : *block.lines)
        all.push_back(region(l));
  for (const TextLine &l : lines)
    own.push_back(region(l));
  return column_right_edge(all, own);
}

// Whether the first paragraph of text block `b` carries on the last one of `a`, the block above it: the layout
// model now and then cuts a paragraph between two of its lines, and each zone would print a paragraph. It does
// where b's first row lies right under a's last one at a's margin, and a's last row runs to a's right edge (no room
// left for b's first word) without ending a sentence, and b's first word is in small letters: a caption, a label's
// entry or a heading set as text ends without a full stop, but the paragraph under it opens with a capital. An
// item's entry ("6 - Tamamlıyormuşum … Tütsülendik" over "Kadrolaştırarak …") carries on under a capital too, and a
// paragraph that opens with a name and a colon ("Zülfü İnan: Gömdürdüğünü …") only in small letters. `a_carries_item`:
// a's first paragraph carried on an item's entry from the zone above it, so where a holds that one paragraph its
// rows are the item's too (an entry cut over three zones). `page`: all the page's blocks.
bool paragraph_runs_on(const BlockRecord &a, const BlockRecord &b, bool a_carries_item,
                       std::span<const BlockRecord> page) {
  const auto plain = [](const BlockRecord &block) {
    return (block.type.empty() || block.type == "text") && block.lines && !block.lines->empty() &&
           label_stack(trim_unicode_space(block.text)).empty();
  };
  // A heading's zone that took in the first row of the item under it ("DAVACI İDDİASININ ÖZETİ :" over "3 -
  // VAZGEÇMEYECEĞİNİ …") prints that row as text (heading_end), which the next zone carries on.
  const std::string text = trim_unicode_space(a.text);
  const std::size_t body = a.type == "title" ? heading_end(text) : text.size();
  const bool heading = a.type == "title" && a.lines && !a.lines->empty() && body < text.size();
  if ((!plain(a) && !heading && !numbered_title(a)) || !plain(b) || (heading && a.lines->size() < 2))
    return false;
  const std::vector<std::string> above = paragraphs_of(heading ? trim_unicode_space(text.substr(body)) : text);
  const std::vector<std::string> below = paragraphs_of(trim_unicode_space(b.text));
  if (above.empty() || below.empty())
    return false;
  // The first word's first letter, past the quotation marks or bracket that may open it ("“tahsilatçılığa”").
  const std::u32string opening_word = base::utf32_from_utf8(below.front());
  const auto letter = std::find_if(opening_word.begin(), opening_word.end(),
                                   [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; });
  const bool opens_small =
      letter != opening_word.end() && letter - opening_word.begin() <= 2 &&
      std::all_of(opening_word.begin(), letter,
                  [](char32_t c) { return std::u32string_view(U"\"'“‘«([").find(c) != std::u32string_view::npos; }) &&
      u_islower(static_cast<UChar32>(*letter));
  const bool item_entry = opens_with_item_marker(above.back()) || (a_carries_item && above.size() == 1);
  if (std::string_view(".!?:;").find(above.back().back()) != std::string_view::npos || (!opens_small && !item_entry) ||
      opens_with_item_marker(below.front()) || (starts_with_label(above.back()) && !opens_small))
    return false;
  std::vector<double> heights;
  double right = -std::numeric_limits<double>::infinity();
  double leftmost = std::numeric_limits<double>::infinity();
  for (const TextLine &l : *a.lines) {
    heights.push_back(l.box.h);
    leftmost = std::min(leftmost, static_cast<double>(l.box.x));
    right = std::max(right, static_cast<double>(l.box.right()));
  }
  // A zone of one row (a justified row a detector read whole) has no right edge of its own: the column's is that of
  // the zone under it, where that zone has rows of its own to show it. An item's entry cut into zones of one row
  // each takes the edge the page's paragraph rows around it show; other rows over a zone of one row stay apart (list
  // items whose bullets no detector found, each boxed alone).
  if (a.lines->size() < 2) {
    right = -std::numeric_limits<double>::infinity();
    if (b.lines->size() < 2 && item_entry)
      right = column_right_of(page, *a.lines);
    else if (b.lines->size() >= 2)
      for (const TextLine &l : *b.lines)
        right = std::max(right, static_cast<double>(l.box.right()));
    if (!std::isfinite(right))
      return false;
  }
  const double h = base::median_f64(heights, 0.0);
  if (!(h > 0.0))
    return false;
  const EdgeRow last = edge_row(*a.lines, h, true);
  const EdgeRow first = edge_row(*b.lines, h, false);
  const double gap = first.top - last.bottom;
  // At a's margin: under its last row, or under the rows its first line was set in from; a zone of one row shows no
  // margin of its own, and its row may be the paragraph's first, set in by up to a few ems (up to six of its row's
  // heights: a row in capitals is lower than the type).
  const bool set_in_row = a.lines->size() < 2 && first.left < last.left && last.left - first.left <= 6.0 * h;
  if (gap < -0.5 * h || gap > 0.8 * h ||
      (std::fabs(first.left - last.left) > h && std::fabs(first.left - leftmost) > h && !set_in_row))
    return false;
  // The first row's own letters measure its first word: the paragraph's would make the word as narrow as the row is
  // short of holding the whole paragraph.
  const std::string below_text = trim_unicode_space(b.text);
  const std::string first_row = trim_unicode_space(std::string_view(below_text).substr(0, below_text.find('\n')));
  const std::u32string opening = base::utf32_from_utf8(first_row.empty() ? below.front() : first_row);
  const std::size_t word = std::min(opening.find(U' '), opening.size());
  const double row_width = first.right - first.left;
  const double word_width =
      row_width * static_cast<double>(std::min(word + 1, opening.size())) / static_cast<double>(opening.size());
  return right - last.right <= word_width + 0.5 * h;
}

} // namespace

std::string render_page_markdown(std::span<const BlockRecord> blocks) {
  std::vector<std::string> lines;
  // The last paragraph printed is an item's entry that the block before carried on.
  bool carried_item = false;
  // The last block that printed anything: a zone left without text (a box the layout model drew over words another
  // zone took) prints nothing and stands between no two paragraphs.
  std::optional<std::size_t> printed;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // An item's first row that the layout model boxed as a title prints as the text the next zone carries on.
    std::optional<BlockRecord> as_text;
    if (numbered_title(blocks[i]) && i + 1 < blocks.size() &&
        paragraph_runs_on(blocks[i], blocks[i + 1], false, blocks)) {
      as_text = blocks[i];
      as_text->type = "text";
    }
    const BlockRecord &block = as_text ? *as_text : blocks[i];
    std::vector<std::string> own;
    if (block_writes_typed(block))
      render_typed_block(block, own);
    else
      render_written_block(serialize_block_record(block), own);
    // A paragraph cut between two zones is printed as one.
    if (own.empty())
      continue;
    const bool joined = printed && !lines.empty() && lines.back().ends_with('\n') && own.front().ends_with('\n') &&
                        paragraph_runs_on(blocks[*printed], block, carried_item, blocks);
    if (joined) {
      lines.back().pop_back();
      lines.back() += " " + own.front();
      own.erase(own.begin());
    }
    carried_item = joined && own.empty() && opens_with_item_marker(trim_unicode_space(lines.back()));
    lines.insert(lines.end(), own.begin(), own.end());
    printed = i;
  }
  return base::join(lines, "\n");
}

} // namespace varno::doclayer
