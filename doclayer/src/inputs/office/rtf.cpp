// RTF as plain text with its tables as Markdown tables: a one-pass scanner with a stack of skip states, not an RTF
// interpreter.
#include <limits>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"

namespace varno::doclayer {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  return -1;
}

void flush_rtf_bytes(std::string &pending, std::string &output) {
  if (pending.empty())
    return;
  output += decode_text_bytes(pending);
  pending.clear();
}

// One pass over the characters of an RTF document. Text of a skipped group (a destination marked "\*" or one of
// the known non-text destinations) is dropped; bytes given as "\'hh" wait in `pending_` until text in another
// form follows, so multi-byte code-page text decodes whole.
class RtfScanner {
public:
  explicit RtfScanner(std::u32string chars) : chars_(std::move(chars)) {}

  std::string text() {
    const std::size_t size = chars_.size();
    while (pos_ < size) {
      const char32_t c = chars_[pos_];
      if (c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '{') {
        stack_.push_back(skip_);
        ++pos_;
      } else if (c == '}') {
        close_group();
        ++pos_;
      } else if (c != '\\') {
        if (!skip_)
          take_char(c);
        ++pos_;
      } else if (!escape()) {
        break;
      }
    }
    flush();
    end_table();
    return tidy_text_lines(output_);
  }

private:
  // Text of a table row goes to its cell in hand; other text to the output, after the table before it.
  std::string &sink() {
    if (row_)
      return row_->cell;
    end_table();
    return output_;
  }
  void flush() {
    if (!pending_.empty())
      flush_rtf_bytes(pending_, sink());
  }
  // White space between the rows of a table ("}\n{" of a writer's groups) does not end the table.
  void take_char(char32_t c) {
    if (!row_ && !rows_.empty() && pending_.empty() && (c == ' ' || c == '\t'))
      return;
    base::append_utf8(pending_, c);
  }

  // A row opens at its definition (\trowd) or at the first paragraph that says it is in a table (\intbl), and
  // holds its cells until \row. Rows in a run make one table, written as a Markdown table when text outside a row
  // follows.
  void open_row() {
    if (row_ || skip_)
      return;
    flush();
    row_.emplace();
  }
  void end_cell() {
    flush();
    row_->cells.push_back(clean_cell_text(base::replace_all(row_->cell, "\t", " ")));
    row_->cell.clear();
  }
  void end_row() {
    flush();
    if (!base::trim_unicode_space(row_->cell).empty())
      end_cell();
    rows_.push_back(std::move(row_->cells));
    row_.reset();
  }
  void end_table() {
    if (row_)
      end_row();
    if (rows_.empty())
      return;
    std::vector<std::vector<std::string>> rows = std::move(rows_);
    rows_.clear();
    output_ += "\n\n";
    for (const auto &line : markdown_table_lines(rows))
      output_ += line + "\n";
    output_ += '\n';
  }

  // Leaving a group ends a header or footer opened at its depth and restores the skip state it was entered with.
  void close_group() {
    if (header_depth_ && *header_depth_ == stack_.size()) {
      flush();
      sink() += '\n';
      header_depth_.reset();
    }
    if (!stack_.empty()) {
      const bool popped = stack_.back();
      stack_.pop_back();
      if (skip_ && !popped)
        skip_ = false;
    }
  }

  // A backslash at `pos_`: a hex byte, a control symbol ("\*" starts skipping) or a control word. False when the
  // backslash is the last character.
  bool escape() {
    const std::size_t size = chars_.size();
    if (pos_ + 1 >= size)
      return false;
    const char32_t next = chars_[pos_ + 1];
    if (next == '\'' && pos_ + 3 < size) {
      const int hi = hex_digit(chars_[pos_ + 2]), lo = hex_digit(chars_[pos_ + 3]);
      if (hi >= 0 && lo >= 0 && !skip_)
        pending_ += static_cast<char>(hi * 16 + lo);
      pos_ += 4;
      return true;
    }
    if (!is_ascii_letter(next)) {
      if (next == '*')
        skip_ = true;
      pos_ += 2;
      return true;
    }
    control_word();
    return true;
  }

  // Reads a control word with its optional signed parameter and the one space that ends it, then acts on it.
  void control_word() {
    const std::size_t size = chars_.size();
    std::size_t p = pos_ + 1;
    std::string word;
    while (p < size && is_ascii_letter(chars_[p]))
      word += static_cast<char>(chars_[p++]);
    std::string parameter;
    if (p < size && (chars_[p] == '-' || is_digit(chars_[p]))) {
      parameter += static_cast<char>(chars_[p++]);
      while (p < size && is_digit(chars_[p]))
        parameter += static_cast<char>(chars_[p++]);
    }
    if (p < size && chars_[p] == ' ')
      ++p;
    pos_ = p;

    if ((word == "trowd" || word == "intbl") && !skip_) {
      open_row();
    } else if (word == "cell" && row_ && !skip_) {
      end_cell();
    } else if (word == "row" && row_ && !skip_) {
      end_row();
    } else if (word == "par" || word == "row" || word == "line") {
      flush();
      if (!skip_)
        sink() += '\n';
    } else if (word == "tab" || word == "cell") {
      flush();
      if (!skip_)
        sink() += '\t';
    } else if (word == "u") {
      if (!skip_)
        unicode_char(parameter);
    } else if (word == "uc") {
      const auto count = parse_unsigned_decimal(parameter);
      fallback_ = count ? static_cast<std::size_t>(std::min<std::uint64_t>(*count, 8)) : 1;
    } else if (word == "bin") {
      if (const auto n = parse_unsigned_decimal(parameter))
        pos_ = *n >= size - pos_ ? size : pos_ + static_cast<std::size_t>(*n);
    } else if (word == "header" || word == "footer" || word == "headerl" || word == "headerr" || word == "headerf" ||
               word == "footerl" || word == "footerr" || word == "footerf") {
      if (!skip_ && !header_depth_) {
        flush();
        sink() += '\n';
        header_depth_ = stack_.size();
      }
    } else if (word == "pict" || word == "info" || word == "object" || word == "fonttbl" || word == "colortbl" ||
               word == "stylesheet" || word == "themedata" || word == "datastore" || word == "generator") {
      skip_ = true;
    }
  }

  // "\uN": the character N (negative values count from 65536; a surrogate or a value out of range gives none),
  // then up to `fallback_` fallback characters passed over ("\'hh" counts as one; a group or control word ends
  // them).
  void unicode_char(const std::string &parameter) {
    const std::size_t size = chars_.size();
    // A signed 32-bit decimal; digits beyond that range make it invalid.
    std::optional<std::int64_t> value;
    if (!parameter.empty() && parameter != "-" && parameter.size() <= 11) {
      const std::int64_t v = std::stoll(parameter);
      if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        value = v;
    }
    if (value) {
      flush();
      std::int64_t code = *value < 0 ? *value + 65'536 : *value;
      if (code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
        base::append_utf8(sink(), static_cast<char32_t>(code));
    }
    for (std::size_t passed = 0; passed < fallback_ && pos_ < size; ++passed) {
      const char32_t f = chars_[pos_];
      if (f == '{' || f == '}')
        break;
      if (f == '\\') {
        if (pos_ + 3 < size && chars_[pos_ + 1] == '\'') {
          pos_ += 4;
          continue;
        }
        break;
      }
      ++pos_;
    }
  }

  std::u32string chars_;
  std::size_t pos_ = 0;
  std::string output_, pending_;
  bool skip_ = false;
  std::vector<bool> stack_; // the skip state each open group was entered with
  std::size_t fallback_ = 1;
  std::optional<std::size_t> header_depth_;
  struct Row {
    std::vector<std::string> cells;
    std::string cell; // the cell in hand
  };
  std::optional<Row> row_;
  std::vector<std::vector<std::string>> rows_; // the rows of the table in hand
};

} // namespace

std::string rtf_to_text(std::string_view bytes) { return RtfScanner(base::utf32_from_utf8(utf8_lossy(bytes))).text(); }

OfficeResult extract_rtf(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto bytes = read_office_file(path, limits);
  if (!bytes)
    return std::unexpected(bytes.error());
  OfficeContent content;
  content.markdown = rtf_to_text(*bytes);
  return content;
}

} // namespace varno::doclayer
