// The readers behind `extract_office_document`, one per kind of file, and the text tools they share. Each takes
// the file path and returns the document's Markdown or the Turkish sentence that refuses it; warnings about
// pieces skipped go to the limits' log as "[UYARI]" lines.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/inputs/office/biff.hpp"
#include "doclayer/src/inputs/office/office.hpp"

typedef struct _GsfInfile GsfInfile;

namespace varno::doclayer {

using OfficeResult = std::expected<OfficeContent, std::string>;

// ---- shared text tools ----

// Lines without trailing white space, runs of blank lines as one, the whole trimmed.
std::string tidy_text_lines(std::string_view text);
// Word's field, cell and break marks resolved: field instructions dropped, their results kept.
std::string map_word_control_chars(std::string_view text);
// The same over a text taken in parts (a document's paragraphs): `in_field_code` carries a field's instruction from
// one part to the next.
std::string map_word_control_chars(std::string_view text, bool &in_field_code);
// At least 12 characters, mostly letters, digits, white space and common punctuation, almost no U+FFFD.
bool looks_readable(std::string_view text);
// One table cell: trimmed, line feeds as spaces, '|' escaped.
std::string clean_cell_text(std::string_view text);
// Rows of cleaned cells as pipe-table lines, the first row the header with a tight rule under it; rows keep their
// own cell counts.
std::vector<std::string> markdown_table_lines(const std::vector<std::vector<std::string>> &rows);
// Rows of n cells each as pipe-table lines, the first written row as the header; blank rows dropped.
std::vector<std::string> render_sheet_table(const std::vector<std::vector<std::string>> &rows);

// ---- HTML, CSV, RTF ----

std::string html_to_text(std::string_view html);
[[nodiscard]] OfficeResult table_rows_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits);
// The CSV/TSV table of already decoded text; `tab` forces TAB as the delimiter.
std::string delimited_text_to_markdown(std::string_view text, bool tab, const OfficeLimits &limits);
[[nodiscard]] OfficeResult extract_rtf(const std::filesystem::path &path, const OfficeLimits &limits);
std::string rtf_to_text(std::string_view bytes);

// ---- DOCX and OpenDocument bodies ----

using StyleNameMap = std::map<std::string, std::string>;
StyleNameMap read_docx_style_names(std::string_view styles_xml, const OfficeLimits &limits);
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
walk_docx_body(std::string_view xml, const StyleNameMap &style_names, std::string_view label);
[[nodiscard]] std::expected<std::string, std::string> walk_odf_body(std::string_view xml, const OfficeLimits &limits);

// ---- packages ----

[[nodiscard]] OfficeResult extract_pptx(const std::filesystem::path &path, const OfficeLimits &limits);
[[nodiscard]] OfficeResult extract_xlsx(const std::filesystem::path &path, const OfficeLimits &limits);

struct CellFormatFlags {
  bool is_date = false;
  bool has_time = false;
};
CellFormatFlags classify_number_format(std::string_view code);
// The date classification of a built-in number format id (14 to 22, 27 to 36, 45 to 47, 50 to 58).
CellFormatFlags builtin_date_format(std::uint64_t id);
// A number under a date format as the sheet shows it (dd.mm.yyyy, with the time when the format has one); nothing
// for other formats and for serials outside 1 to 9999-12-31.
std::optional<std::string> date_cell_text(double serial, CellFormatFlags flags);

// How a number format writes a value: literal text around the digits, the digits' count before and after the
// decimal separator, thousands grouping, percent and the sign.
struct NumberPattern {
  std::string prefix;
  std::string suffix;
  int min_integer = 1;
  int min_decimals = 0; // decimals always written
  int max_decimals = 0; // decimals written when not zero; the value is rounded here
  bool grouping = false;
  bool percent = false;
  int scale_thousands = 0;   // divisions by 1000 (a format's trailing commas)
  bool sign_in_text = false; // negatives take no '-' (the literal text writes the sign)
  bool digits = true;        // false: the prefix alone stands for the value
};
// The value written by the pattern with Turkish separators: ',' before decimals, '.' between thousands.
std::string render_number_pattern(double value, const NumberPattern &pattern);
// The value written by a spreadsheet format code (the section for its sign), Turkish separators; nothing for
// codes without a plain number (General, text, scientific, fractions, dates) and for magnitudes from 10^15.
std::optional<std::string> format_with_number_code(double value, std::string_view code);
// The code of a built-in number format of a plain number (ids 1 to 4, 9, 10, 37 to 40); nothing for the others.
std::optional<std::string> builtin_number_code(std::uint64_t id);
std::string format_number_cell(std::string_view raw);
// Serial day of the 1900 date system as dd.mm.yyyy, with the time when asked and not midnight.
std::string excel_date_text(double serial, bool with_time);

// ---- legacy binaries ----

[[nodiscard]] OfficeResult extract_doc_binary(const std::filesystem::path &path, const OfficeLimits &limits);
[[nodiscard]] OfficeResult extract_ppt_binary(const std::filesystem::path &path, const OfficeLimits &limits);
// The text of a Word piece table (the PlcPcd) over the WordDocument stream, pieces in table order.
std::string doc_piece_text(std::string_view plc_pcd, std::string_view word_document, const OfficeLimits &limits);
void walk_ppt_records(std::string_view bytes, std::size_t start, std::size_t end, int depth,
                      std::vector<std::string> &texts);
std::uint32_t read_u32_le_or_zero(std::string_view bytes, std::size_t offset);
[[nodiscard]] OfficeResult extract_xls(const std::filesystem::path &path, const OfficeLimits &limits);
// One legacy Excel cell as table text, already cleaned.
std::string xls_cell_text(const XlsCellValue &value);

// ---- mail ----

[[nodiscard]] OfficeResult eml_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits);
std::string eml_text_to_markdown(std::string_view bytes);
[[nodiscard]] OfficeResult msg_to_markdown(const std::filesystem::path &path, const OfficeLimits &limits);
std::optional<std::string> read_msg_property(GsfInfile *root, std::string_view tag, const OfficeLimits &limits);

} // namespace varno::doclayer
