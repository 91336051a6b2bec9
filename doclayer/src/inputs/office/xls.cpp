// Excel 97-2003 workbooks, written as the same sheet tables as the Open XML workbooks: BIFF8 workbooks through our
// own record reader, older ones through FreeXL. BIFF8 numbers are written by their cells' number formats.
#include <sys/stat.h>

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/compound.hpp"
#include "doclayer/src/inputs/office/biff.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

std::string freexl_error_text(int code) {
  switch (code) {
  case FREEXL_FILE_NOT_FOUND:
    return "dosya bulunamadı";
  case FREEXL_INSUFFICIENT_MEMORY:
    return "bellek yetersiz";
  case FREEXL_INVALID_CFBF_HEADER:
    return "OLE2 başlığı geçersiz";
  case FREEXL_BIFF_INVALID_BOF:
  case FREEXL_BIFF_INVALID_SST:
    return "BIFF kaydı bozuk";
  case FREEXL_INVALID_MINI_STREAM:
    return "mini akış bozuk";
  default:
    return fmt::format("FreeXL hata kodu {}", code);
  }
}

struct XlsHandle {
  const void *handle = nullptr;
  ~XlsHandle() {
    if (handle)
      freexl_close(handle);
  }
};

// The shortest decimal that reads back as the value, without an exponent.
std::string shortest_positional(double v) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc())
    return fmt::format("{}", v);
  return std::string(buffer, end);
}

std::string number_text(double v) {
  if (std::isfinite(v) && std::fabs(v) < 1e15 && std::fabs(v - std::trunc(v)) < std::numeric_limits<double>::epsilon())
    return fmt::format("{}", static_cast<std::int64_t>(std::trunc(v)));
  return shortest_positional(v);
}

constexpr std::string_view kErrorNames[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"};

std::string raw_cell_text(const XlsCellValue &value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return number_text(v); }
    std::string operator()(const std::string &v) const { return v; }
    std::string operator()(bool v) const { return v ? "DOĞRU" : "YANLIŞ"; }
    // As the sheet shows it, as the Open XML reader writes it; a serial outside the calendar stays a number.
    std::string operator()(const XlsSerialDate &v) const {
      return date_cell_text(v.serial, {true, v.has_time}).value_or(shortest_positional(v.serial));
    }
    std::string operator()(const XlsIsoText &v) const { return v.text; }
    std::string operator()(XlsErrorKind v) const {
      return "#HATA:" + std::string(kErrorNames[static_cast<std::size_t>(v)]);
    }
  };
  return std::visit(Visitor{}, value);
}

// A number as its cell's format shows it (Turkish separators), where the format asks for decimals, grouping,
// percent or currency text; otherwise the plain text of its kind.
std::string cell_text(const XlsCell &cell) {
  if (cell.number_format) {
    std::optional<std::string> text;
    if (const auto *v = std::get_if<std::int64_t>(&cell.value))
      text = format_with_number_code(static_cast<double>(*v), *cell.number_format);
    else if (const auto *d = std::get_if<double>(&cell.value))
      text = format_with_number_code(*d, *cell.number_format);
    if (text)
      return std::move(*text);
  }
  return raw_cell_text(cell.value);
}

// Workbooks older than Excel 97 (BIFF5/7) through FreeXL, which gives dates and times as ISO text.
[[nodiscard]] std::expected<std::vector<BiffSheet>, std::string> read_with_freexl(const std::filesystem::path &path) {
  XlsHandle xls;
  if (const int rc = freexl_open(path.c_str(), &xls.handle); rc != FREEXL_OK)
    return std::unexpected(freexl_error_text(rc));
  unsigned int sheet_count = 0;
  if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK)
    return std::unexpected(std::string("sayfa listesi okunamadı"));
  std::vector<BiffSheet> sheets;
  for (unsigned int s = 0; s < sheet_count && s <= 0xFFFF; ++s) {
    const char *raw_name = nullptr;
    const auto index = static_cast<unsigned short>(s);
    BiffSheet sheet;
    sheet.name = freexl_get_worksheet_name(xls.handle, index, &raw_name) == FREEXL_OK && raw_name
                     ? base::to_valid_utf8(raw_name)
                     : fmt::format("Sayfa{}", s + 1);
    unsigned int rows = 0;
    unsigned short columns = 0;
    sheet.readable = freexl_select_active_worksheet(xls.handle, index) == FREEXL_OK &&
                     freexl_worksheet_dimensions(xls.handle, &rows, &columns) == FREEXL_OK;
    for (unsigned r = 0; r < rows && sheet.readable; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue cell{};
        if (freexl_get_cell_value(xls.handle, r, c, &cell) != FREEXL_OK) {
          sheet.readable = false;
          break;
        }
        // The value is a union: its text member is only there for the text kinds.
        const auto text = [&cell] {
          return cell.value.text_value ? base::to_valid_utf8(cell.value.text_value) : std::string();
        };
        switch (cell.type) {
        case FREEXL_CELL_INT:
          sheet.cells.push_back({r, c, std::int64_t{cell.value.int_value}, nullptr});
          break;
        case FREEXL_CELL_DOUBLE:
          sheet.cells.push_back({r, c, cell.value.double_value, nullptr});
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
          sheet.cells.push_back({r, c, text(), nullptr});
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          sheet.cells.push_back({r, c, XlsIsoText{text()}, nullptr});
          break;
        default:
          break;
        }
      }
    }
    if (!sheet.readable)
      sheet.cells.clear();
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// The sheet's range: the rectangle around its non-empty cells. Only rows that hold a cell are passed on, since
// the table leaves blank rows out anyway; a sheet may be 65536 rows tall. The cells go uncleaned, as the table
// cleans each cell itself (cleaning twice would write '|' as "\\|").
std::vector<std::vector<std::string>> sheet_rows(const std::vector<XlsCell> &cells) {
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> by_row;
  std::uint32_t first_col = std::numeric_limits<std::uint32_t>::max(), last_col = 0;
  for (const auto &cell : cells) {
    if (std::holds_alternative<std::monostate>(cell.value))
      continue;
    by_row[cell.row][cell.column] = cell_text(cell);
    first_col = std::min(first_col, cell.column);
    last_col = std::max(last_col, cell.column);
  }
  std::vector<std::vector<std::string>> rows;
  for (auto &[row, columns] : by_row) {
    std::vector<std::string> line(last_col - first_col + 1);
    for (auto &[column, text] : columns)
      line[column - first_col] = std::move(text);
    rows.push_back(std::move(line));
  }
  return rows;
}

} // namespace

std::string xls_cell_text(const XlsCellValue &value) { return clean_cell_text(raw_cell_text(value)); }

OfficeResult extract_xls(const std::filesystem::path &path, const OfficeLimits &limits) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format(".xls açılamadı: {}", base::system_error_text(errno)));
  // The whole workbook stream is held in memory.
  if (static_cast<std::uint64_t>(st.st_size) > limits.file_ceiling)
    return std::unexpected(fmt::format(".xls açılamadı: dosya {} MB tavanını aşıyor", limits.file_ceiling >> 20));
  auto file = open_compound_file(path);
  if (!file)
    return std::unexpected(fmt::format(".xls açılamadı: OLE2 kapsayıcısı okunamadı ({})", file.error()));
  std::expected<std::vector<BiffSheet>, std::string> sheets;
  if (const auto stream = read_compound_stream(file->get(), {}, "Workbook", limits.file_ceiling);
      stream && is_biff8_workbook(*stream))
    sheets = read_biff8_workbook(*stream);
  else
    sheets = read_with_freexl(path);
  if (!sheets)
    return std::unexpected(fmt::format(".xls açılamadı: {}", sheets.error()));
  std::vector<std::string> pieces;
  std::uint64_t written = 0;
  for (const auto &sheet : *sheets) {
    if (!sheet.readable) {
      pieces.push_back(fmt::format("\n### {}\n\n> ⚠ Bu sayfa okunamadı.\n", sheet.name));
      continue;
    }
    const auto rows = sheet_rows(sheet.cells);
    if (rows.empty())
      continue;
    pieces.push_back(fmt::format("\n### {}\n", sheet.name));
    for (auto &line : render_sheet_table(rows)) {
      written += line.size() + 1;
      pieces.push_back(std::move(line));
    }
    pieces.emplace_back();
    if (written > limits.markdown_ceiling)
      break; // the entry cuts the text and says so
  }
  std::string text = base::trim_unicode_space(base::join(pieces, "\n"));
  if (text.empty())
    return std::unexpected(std::string("Çalışma kitabında okunabilir hücre yok"));
  OfficeContent content;
  content.markdown = std::move(text);
  return content;
}

} // namespace varno::doclayer
