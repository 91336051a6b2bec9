// The XML bodies of word-processing packages: WordprocessingML parts of a DOCX and the content.xml of an
// OpenDocument file, walked event by event into Markdown.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"
#include "doclayer/src/model/markdown.hpp"

namespace varno::doclayer {

using base::trim_unicode_space;
namespace {

bool toggle_property_on(const XmlEvent &element) {
  const auto val = xml_attr_by_local_name(element, "val");
  return !val || !(*val == "0" || *val == "none" || *val == "false");
}

struct TextRun {
  std::string text;
  bool bold = false;
  bool italic = false;
};

struct DocxParagraph {
  std::vector<TextRun> runs;
  std::optional<std::string> style_id;
  bool numbered = false;
  unsigned level = 0;
};

void push_run_text(DocxParagraph &paragraph, std::string_view text, bool bold, bool italic) {
  if (!paragraph.runs.empty() && paragraph.runs.back().bold == bold && paragraph.runs.back().italic == italic) {
    paragraph.runs.back().text += text;
    return;
  }
  paragraph.runs.push_back({std::string(text), bold, italic});
}

std::optional<std::string> render_paragraph(const DocxParagraph &paragraph, const StyleNameMap &style_names) {
  std::string all;
  for (const auto &run : paragraph.runs)
    all += run.text;
  const std::string plain = trim_unicode_space(all);
  if (plain.empty())
    return std::nullopt;
  std::string name;
  if (paragraph.style_id) {
    const auto it = style_names.find(*paragraph.style_id);
    name = it != style_names.end() ? it->second : *paragraph.style_id;
  }
  const std::string lower = base::lower_unicode(name);
  if (lower.find("heading") != std::string::npos || lower.find("title") != std::string::npos)
    return "\n### " + plain + "\n";
  std::string body;
  for (const auto &run : paragraph.runs) {
    const char *marker = run.bold ? "**" : (run.italic ? "*" : nullptr);
    const std::string trimmed = trim_unicode_space(run.text);
    if (!marker || trimmed.empty()) {
      body += run.text;
      continue;
    }
    const std::size_t lead = run.text.find(trimmed);
    body += run.text.substr(0, lead);
    body += marker;
    body += trimmed;
    body += marker;
    body += run.text.substr(lead + trimmed.size());
  }
  body = trim_unicode_space(body);
  if (paragraph.numbered)
    return std::string(2 * paragraph.level, ' ') + "- " + body + "\n";
  if (lower.find("list") != std::string::npos)
    return "- " + body + "\n";
  return body + "\n";
}

} // namespace

StyleNameMap read_docx_style_names(std::string_view styles_xml, const OfficeLimits &limits) {
  StyleNameMap names;
  XmlReader reader(styles_xml);
  XmlEvent event;
  std::optional<std::string> current;
  for (;;) {
    if (!reader.next(event)) {
      limits.log(fmt::format("[UYARI] DOCX gövdesi ayrıştırma hatası — kalan içerik OKUNAMADI: {}", reader.error()));
      break;
    }
    if (event.kind == XmlEventKind::eof)
      break;
    const auto local = xml_local_name(event.name);
    if (event.kind == XmlEventKind::start && local == "style")
      current = xml_attr_by_local_name(event, "styleId");
    else if (event.kind == XmlEventKind::empty && local == "name" && current) {
      if (auto val = xml_attr_by_local_name(event, "val"))
        names[*current] = std::move(*val);
    } else if (event.kind == XmlEventKind::end && local == "style")
      current.reset();
  }
  return names;
}

namespace {

// One walk through a WordprocessingML body: paragraphs (a paragraph opened inside another suspends it until it
// closes), their runs with bold and italic, and top-level tables, each finished piece appended to `pieces` as
// the Markdown of a paragraph or table. Text inside a table goes to its current cell; nested tables add their
// text to the enclosing cell.
class DocxBodyWalk {
public:
  explicit DocxBodyWalk(const StyleNameMap &style_names) : style_names_(style_names) {}

  // Character data, kept only inside a text element.
  void text(std::string_view raw) {
    if (!in_text_)
      return;
    const std::string text = xml_unescape(raw).value_or(std::string());
    if (current_)
      push_run_text(*current_, text, run_open_ && bold_, run_open_ && italic_);
    else if (cell_)
      *cell_ += text;
  }

  // A start, end or empty element, by its local name; elements the walk does not know are passed over.
  void element(std::string_view local, const XmlEvent &event) {
    const auto kind = event.kind;
    const bool start = kind == XmlEventKind::start, end = kind == XmlEventKind::end,
               empty = kind == XmlEventKind::empty;
    if (local == "p") {
      paragraph(start, end);
    } else if (local == "pPr") {
      if (start && current_)
        in_props_ = true;
      else if (end)
        in_props_ = false;
    } else if (local == "r") {
      if (start && current_ && !in_props_) {
        run_open_ = true;
        bold_ = false;
        italic_ = false;
      } else if (end) {
        run_open_ = false;
      }
    } else if (local == "b" || local == "i") {
      if ((start || empty) && run_open_ && !in_props_)
        (local == "b" ? bold_ : italic_) = toggle_property_on(event);
    } else if (local == "t") {
      if (start)
        in_text_ = true;
      else if (end)
        in_text_ = false;
    } else if (local == "br" || local == "tab") {
      if (empty) {
        const char *mark = local == "br" ? "\n" : "\t";
        if (current_)
          push_run_text(*current_, mark, run_open_ && bold_, run_open_ && italic_);
        else if (cell_)
          *cell_ += mark;
      }
    } else if (local == "pStyle" || local == "numPr" || local == "ilvl") {
      paragraph_property(local, event, start, empty);
    } else if (local == "tbl") {
      table(start, end);
    } else if (local == "tr") {
      if (start && table_depth_ == 1)
        rows_.emplace_back();
    } else if (local == "tc") {
      table_cell(start, end);
    }
  }

  std::vector<std::string> take_pieces() { return std::move(pieces_); }

private:
  // Inside a table a paragraph only separates the lines of its cell; outside, its end renders it and resumes the
  // paragraph it suspended.
  void paragraph(bool start, bool end) {
    if (start && table_depth_ > 0) {
      if (cell_ && !cell_->empty())
        *cell_ += '\n';
    } else if (start) {
      if (current_)
        suspended_.push_back(std::move(*current_));
      current_ = std::make_unique<DocxParagraph>();
      run_open_ = false;
      in_props_ = false;
    } else if (end && table_depth_ == 0) {
      if (current_) {
        if (auto piece = render_paragraph(*current_, style_names_))
          pieces_.push_back(std::move(*piece));
      }
      current_.reset();
      if (!suspended_.empty()) {
        current_ = std::make_unique<DocxParagraph>(std::move(suspended_.back()));
        suspended_.pop_back();
        run_open_ = false;
        in_props_ = false;
      }
    }
  }

  // The paragraph's style and its list numbering (level capped at 4), read from its properties.
  void paragraph_property(std::string_view local, const XmlEvent &event, bool start, bool empty) {
    if (local == "pStyle") {
      if (empty && current_)
        current_->style_id = xml_attr_by_local_name(event, "val");
    } else if (local == "numPr") {
      if ((start || empty) && current_ && in_props_) {
        if (!current_->numbered)
          current_->level = 0;
        current_->numbered = true;
      }
    } else if (empty && current_ && in_props_) { // ilvl
      const auto val = xml_attr_by_local_name(event, "val");
      const auto level = val ? parse_unsigned_decimal(*val) : std::nullopt;
      if (level) {
        current_->numbered = true;
        current_->level = static_cast<unsigned>(std::min<std::uint64_t>(*level, 4));
      }
    }
  }

  // The end of a top-level table writes it as a Markdown table between empty pieces, its first row the header.
  void table(bool start, bool end) {
    if (start) {
      if (table_depth_ > 0) {
        ++table_depth_;
      } else {
        rows_.clear();
        table_depth_ = 1;
      }
    } else if (end) {
      if (table_depth_ > 1) {
        --table_depth_;
      } else {
        pieces_.emplace_back();
        for (auto &line : markdown_table_lines(rows_))
          pieces_.push_back(std::move(line));
        pieces_.emplace_back();
        rows_.clear();
        table_depth_ = 0;
      }
    }
  }

  void table_cell(bool start, bool end) {
    if (start && table_depth_ == 1) {
      cell_ = std::string();
    } else if (end && table_depth_ == 1) {
      std::optional<std::string> taken = std::move(cell_);
      cell_.reset();
      if (taken && !rows_.empty())
        rows_.back().push_back(clean_cell_text(*taken));
    }
  }

  const StyleNameMap &style_names_;
  std::unique_ptr<DocxParagraph> current_; // a pointer: GCC 12 warns falsely on an optional of it
  std::vector<DocxParagraph> suspended_;
  bool run_open_ = false, bold_ = false, italic_ = false, in_props_ = false, in_text_ = false;
  std::size_t table_depth_ = 0;
  std::vector<std::vector<std::string>> rows_;
  std::optional<std::string> cell_;
  std::vector<std::string> pieces_;
};

} // namespace

std::expected<std::vector<std::string>, std::string>
walk_docx_body(std::string_view xml, const StyleNameMap &style_names, std::string_view label) {
  DocxBodyWalk walk(style_names);
  // The fallback copy of alternate content is skipped; its choice is read.
  std::size_t fallback_depth = 0;
  XmlReader reader(xml);
  XmlEvent event;
  for (;;) {
    if (!reader.next(event))
      return std::unexpected(fmt::format("{} ayrıştırma hatası: {}", label, reader.error()));
    if (event.kind == XmlEventKind::eof)
      break;
    const auto kind = event.kind;
    const bool start = kind == XmlEventKind::start, end = kind == XmlEventKind::end;
    const auto local = xml_local_name(event.name);
    if (local == "Fallback" && (start || end)) {
      if (start)
        ++fallback_depth;
      else if (fallback_depth > 0)
        --fallback_depth;
      continue;
    }
    if (fallback_depth > 0)
      continue;
    if (kind == XmlEventKind::text)
      walk.text(event.text);
    else if (start || end || kind == XmlEventKind::empty)
      walk.element(local, event);
  }
  return walk.take_pieces();
}

namespace {

// The number styles of an OpenDocument part and the cell styles that name them, read while the part is walked
// (the automatic styles come before the body), so a number cell can be written the way its style shows it.
class OdfNumberFormats {
public:
  // Takes the event when it belongs to a number style or names a cell style's number style; true when it did.
  // The text of a style (its literal parts) is the style's, never the document's.
  bool take(const XmlEvent &event) {
    const auto local = xml_local_name(event.name);
    const bool open = event.kind == XmlEventKind::start || event.kind == XmlEventKind::empty;
    if (kStyleKinds.find(local) != std::string_view::npos && local.ends_with("-style")) {
      if (event.kind == XmlEventKind::start) {
        current_ = &styles_[xml_attr_by_local_name(event, "name").value_or(std::string())];
        *current_ = NumberStyle{};
        current_->pattern.percent = local == "percentage-style";
        current_->plain = local == "number-style" || local == "percentage-style" || local == "currency-style";
      } else if (event.kind == XmlEventKind::end) {
        current_ = nullptr;
        in_text_ = false;
      }
      return true;
    }
    if (current_ == nullptr) {
      if (open && local == "style")
        if (const auto data = xml_attr_by_local_name(event, "data-style-name"))
          cell_styles_[xml_attr_by_local_name(event, "name").value_or(std::string())] = *data;
      return false;
    }
    NumberStyle &style = *current_;
    if (event.kind == XmlEventKind::text) {
      if (in_text_)
        (style.number_seen ? style.pattern.suffix : style.pattern.prefix) += xml_unescape(event.text).value_or("");
    } else if (local == "text" || local == "currency-symbol") {
      in_text_ = event.kind == XmlEventKind::start;
    } else if (open && local == "number") {
      const auto decimals = read_count(event, "decimal-places");
      const auto min_decimals = read_count(event, "min-decimal-places");
      // Without a decimal count the style is the general one: the cell's own text stands.
      style.plain = style.plain && decimals.has_value();
      style.number_seen = true;
      style.pattern.max_decimals = decimals.value_or(0);
      style.pattern.min_decimals =
          std::min(min_decimals.value_or(style.pattern.max_decimals), style.pattern.max_decimals);
      style.pattern.min_integer = read_count(event, "min-integer-digits").value_or(1);
      style.pattern.grouping = xml_attr_by_local_name(event, "grouping") == "true";
    } else if (open && local == "map") {
      const auto condition = xml_attr_by_local_name(event, "condition");
      const auto target = xml_attr_by_local_name(event, "apply-style-name");
      if (condition && target)
        style.maps.emplace_back(xml_unescape(*condition).value_or(*condition), *target);
    } else if (open && local != "text-properties") {
      style.plain = false; // scientific, fraction, or anything else this writer does not draw
    }
    return true;
  }

  // The text of a number cell as its style (or its column's) writes it; nothing when the cell holds no number or
  // its style no plain number.
  std::optional<std::string> cell_text(const XmlEvent &cell, const std::string &column_style) const {
    const auto type = xml_attr_by_local_name(cell, "value-type");
    if (!type || (*type != "float" && *type != "percentage" && *type != "currency"))
      return std::nullopt;
    const auto raw = xml_attr_by_local_name(cell, "value");
    double value = 0;
    if (!raw || std::from_chars(raw->data(), raw->data() + raw->size(), value).ec != std::errc() ||
        !std::isfinite(value) || std::fabs(value) >= 1e15)
      return std::nullopt;
    const auto cell_style = cell_styles_.find(xml_attr_by_local_name(cell, "style-name").value_or(column_style));
    if (cell_style == cell_styles_.end())
      return std::nullopt;
    const NumberStyle *style = find(cell_style->second);
    if (style == nullptr)
      return std::nullopt;
    bool mapped = false;
    for (const auto &[condition, target] : style->maps) {
      if (holds(condition, value)) {
        style = find(target);
        mapped = true;
        break;
      }
    }
    if (style == nullptr || !style->plain || !style->number_seen)
      return std::nullopt;
    NumberPattern pattern = style->pattern;
    // A style that hands its other values to mapped styles writes the sign of its own values in its text.
    pattern.sign_in_text = !mapped && !style->maps.empty();
    return render_number_pattern(value, pattern);
  }

private:
  static constexpr std::string_view kStyleKinds =
      "number-style percentage-style currency-style date-style time-style boolean-style text-style";

  struct NumberStyle {
    NumberPattern pattern;
    bool plain = false;
    bool number_seen = false;
    std::vector<std::pair<std::string, std::string>> maps; // (condition, style name)
  };

  static std::optional<int> read_count(const XmlEvent &event, std::string_view name) {
    const auto raw = xml_attr_by_local_name(event, name);
    const auto value = raw ? parse_unsigned_decimal(*raw) : std::nullopt;
    if (!value || *value > 30)
      return std::nullopt;
    return static_cast<int>(*value);
  }

  // "value()>=0" and its kin: one comparison of the value with a number.
  static bool holds(std::string_view condition, double value) {
    if (!condition.starts_with("value()"))
      return false;
    condition.remove_prefix(7);
    std::string_view op;
    for (std::string_view candidate : {">=", "<=", "!=", ">", "<", "="})
      if (condition.starts_with(candidate)) {
        op = candidate;
        break;
      }
    if (op.empty())
      return false;
    condition.remove_prefix(op.size());
    double bound = 0;
    if (std::from_chars(condition.data(), condition.data() + condition.size(), bound).ec != std::errc())
      return false;
    if (op == ">=")
      return value >= bound;
    if (op == "<=")
      return value <= bound;
    if (op == "!=")
      return value != bound;
    if (op == ">")
      return value > bound;
    if (op == "<")
      return value < bound;
    return value == bound;
  }

  const NumberStyle *find(const std::string &name) const {
    const auto it = styles_.find(name);
    return it == styles_.end() ? nullptr : &it->second;
  }

  std::map<std::string, NumberStyle> styles_;
  std::map<std::string, std::string> cell_styles_; // cell style → number style
  NumberStyle *current_ = nullptr;
  bool in_text_ = false;
};

// One walk through the body of an OpenDocument part: paragraphs and headings become lines of text, table rows
// lines of a Markdown table (a paragraph inside a cell becomes part of the cell). `written` counts the bytes of the
// lines, against the Markdown ceiling.
class OdfBodyWalk {
public:
  explicit OdfBodyWalk(const OfficeLimits &limits) : limits_(limits) {}

  // Takes the events of the number styles; true when the event was theirs.
  bool take_format(const XmlEvent &event) { return formats_.take(event); }

  // Character data belongs to the paragraph in hand.
  void text(std::string_view raw) { para_ += xml_unescape(raw).value_or(std::string()); }

  // A start, end or empty element; elements the walk does not know are passed over.
  void element(const XmlEvent &event) {
    const auto kind = event.kind;
    const bool start = kind == XmlEventKind::start, end = kind == XmlEventKind::end,
               empty = kind == XmlEventKind::empty;
    const auto local = xml_local_name(event.name);
    if (local == "h" && start) {
      heading_ = true;
    } else if ((local == "h" || local == "p") && end) {
      finish_paragraph();
      heading_ = false;
    } else if (empty && local == "s") {
      para_ += ' ';
    } else if (empty && local == "tab") {
      para_ += '\t';
    } else if (empty && local == "line-break") {
      para_ += '\n';
    } else if (local == "table" && start) {
      column_styles_.clear();
    } else if (local == "table-column" && (start || empty)) {
      const std::string style = xml_attr_by_local_name(event, "default-cell-style-name").value_or(std::string());
      for (std::size_t k = odf_columns_repeated(event); k > 0 && column_styles_.size() < limits_.row_cells; --k)
        column_styles_.push_back(style);
    } else if (local == "table-row" && start) {
      row_.clear();
      pending_empty_ = 0;
      in_row_ = true;
      column_ = 0;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      if (in_row_)
        table_cell(event, start, end, empty);
    } else if (local == "table-row" && end) {
      finish_row();
      in_row_ = false;
    }
  }

  std::size_t written() const { return written_; }
  std::string markdown() const { return trim_unicode_space(base::join(lines_, "\n\n")); }

private:
  // A cell of a row: repeated as many columns as it says; a number is written as its style shows it.
  void table_cell(const XmlEvent &event, bool start, bool end, bool empty) {
    if (start) {
      cell_ = std::string();
      repeat_ = odf_columns_repeated(event);
      cell_number_ =
          formats_.cell_text(event, column_ < column_styles_.size() ? column_styles_[column_] : std::string());
      column_ += repeat_;
    } else if (empty) {
      const std::size_t count = odf_columns_repeated(event);
      add_cells(std::string(), count);
      column_ += count;
    } else if (end) {
      // A number is written as its style shows it, with Turkish separators, whatever locale wrote the text.
      if (cell_number_ && cell_)
        *cell_ = escape_table_pipes(*cell_number_);
      add_cells(cell_.value_or(std::string()), repeat_);
      cell_.reset();
      cell_number_.reset();
      repeat_ = 1;
    }
  }

  // Empty cells are held as a count until a cell with text follows, so a repeat on a trailing empty cell (the
  // usual end of a spreadsheet row) costs nothing; a row never holds more than the row cap.
  void add_cells(const std::string &text, std::size_t count) {
    if (text.empty()) {
      pending_empty_ += count;
      return;
    }
    for (std::size_t k = 0; k < pending_empty_ + count; ++k) {
      if (row_.size() >= limits_.row_cells) {
        row_capped_ = true;
        break;
      }
      row_.push_back(k < pending_empty_ ? std::string() : text);
    }
    pending_empty_ = 0;
  }

  // The trimmed paragraph goes to the cell in hand ("<br>" between paragraphs, "|" escaped), else becomes a line
  // ("## " before a heading); an empty paragraph leaves nothing.
  void finish_paragraph() {
    std::string text = trim_unicode_space(para_);
    para_.clear();
    if (text.empty())
      return;
    if (cell_) {
      if (!cell_->empty())
        *cell_ += "<br>";
      *cell_ += escape_table_pipes(text);
    } else {
      lines_.push_back(heading_ ? "## " + text : std::move(text));
      written_ += lines_.back().size() + 2;
    }
  }

  // A row with cells joins the table line before it, or starts a table with a rule under it as its header.
  void finish_row() {
    pending_empty_ = 0; // trailing empty cells are dropped
    if (row_capped_) {
      limits_.log(fmt::format("[UYARI] OpenDocument tablo satırı {} hücreyle sınırlandı", limits_.row_cells));
      row_capped_ = false;
    }
    if (row_.empty())
      return;
    std::string line = markdown_table_row(row_);
    written_ += line.size() + 1;
    if (!lines_.empty() && lines_.back().size() >= 2 && lines_.back().starts_with("| ")) {
      lines_.back() += '\n';
      lines_.back() += line;
    } else {
      lines_.push_back(line + "\n" + markdown_table_rule(row_.size(), TableRule::tight));
    }
  }

  const OfficeLimits &limits_;
  std::string para_;
  bool heading_ = false, in_row_ = false;
  std::vector<std::string> row_;
  std::size_t pending_empty_ = 0;
  bool row_capped_ = false;
  std::optional<std::string> cell_;
  std::size_t repeat_ = 1;
  std::vector<std::string> lines_;
  std::size_t written_ = 0;
  OdfNumberFormats formats_;
  // The default cell style of each column of the table in hand, and the column of the next cell.
  std::vector<std::string> column_styles_;
  std::size_t column_ = 0;
  std::optional<std::string> cell_number_;
};

} // namespace

std::expected<std::string, std::string> walk_odf_body(std::string_view xml, const OfficeLimits &limits) {
  OdfBodyWalk walk(limits);
  XmlReader reader(xml);
  XmlEvent event;
  for (;;) {
    if (!reader.next(event))
      return std::unexpected(fmt::format("OpenDocument XML hatası: {}", reader.error()));
    if (event.kind == XmlEventKind::eof)
      break;
    if (walk.written() > limits.markdown_ceiling) {
      limits.log(
          fmt::format("[UYARI] OpenDocument metni {} MB tavanını aşıyor, kesildi", limits.markdown_ceiling >> 20));
      break;
    }
    if (walk.take_format(event))
      continue;
    if (event.kind == XmlEventKind::text)
      walk.text(event.text);
    else
      walk.element(event);
  }
  return walk.markdown();
}

} // namespace varno::doclayer
