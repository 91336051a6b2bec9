// Excel 97-2003 workbooks through FreeXL, written as the same sheet tables as the Open XML workbooks.
#include <sys/stat.h>

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/util/textutil.hpp"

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

std::string xls_cell_text(const FreeXL_CellValue &cell) {
  switch (cell.type) {
  case FREEXL_CELL_INT:
    return clean_cell_text(fmt::format("{}", cell.value.int_value));
  case FREEXL_CELL_DOUBLE:
    return clean_cell_text(number_text(cell.value.double_value));
  case FREEXL_CELL_TEXT:
  case FREEXL_CELL_SST_TEXT:
  case FREEXL_CELL_DATE:
  case FREEXL_CELL_DATETIME:
  case FREEXL_CELL_TIME:
    return clean_cell_text(cell.value.text_value ? to_valid_utf8(cell.value.text_value) : std::string());
  default:
    return {};
  }
}

} // namespace

OfficeResult extract_xls(const std::filesystem::path &path, const OfficeLimits &limits) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format(".xls açılamadı: {}", system_error_text(errno)));
  // FreeXL holds the whole file and a cell table of the sheet's full size in memory.
  if (static_cast<std::uint64_t>(st.st_size) > limits.file_ceiling)
    return std::unexpected(fmt::format(".xls açılamadı: dosya {} MB tavanını aşıyor", limits.file_ceiling >> 20));
  XlsHandle xls;
  if (const int rc = freexl_open(path.c_str(), &xls.handle); rc != FREEXL_OK) {
    return std::unexpected(fmt::format(".xls açılamadı: {}", freexl_error_text(rc)));
  }
  unsigned int sheet_count = 0;
  if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK)
    return std::unexpected(std::string(".xls açılamadı: sayfa listesi okunamadı"));
  std::vector<std::string> pieces;
  std::uint64_t written = 0;
  for (unsigned int s = 0; s < sheet_count && s <= 0xFFFF; ++s) {
    const char *raw_name = nullptr;
    const auto index = static_cast<unsigned short>(s);
    const std::string name = freexl_get_worksheet_name(xls.handle, index, &raw_name) == FREEXL_OK && raw_name
                                 ? to_valid_utf8(raw_name)
                                 : fmt::format("Sayfa{}", s + 1);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(xls.handle, index) != FREEXL_OK ||
        freexl_worksheet_dimensions(xls.handle, &rows, &columns) != FREEXL_OK) {
      pieces.push_back(fmt::format("\n### {}\n\n> ⚠ Bu sayfa okunamadı.\n", name));
      continue;
    }
    // The range is the rectangle around the cells that hold something.
    std::vector<std::vector<std::string>> grid(rows);
    unsigned first_row = rows, last_row = 0, first_col = columns, last_col = 0;
    bool failed = false;
    for (unsigned r = 0; r < rows && !failed; ++r) {
      grid[r].resize(columns);
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue cell{};
        if (freexl_get_cell_value(xls.handle, r, c, &cell) != FREEXL_OK) {
          failed = true;
          break;
        }
        if (cell.type == FREEXL_CELL_NULL)
          continue;
        grid[r][c] = xls_cell_text(cell);
        first_row = std::min(first_row, r);
        last_row = std::max(last_row, r);
        first_col = std::min<unsigned>(first_col, c);
        last_col = std::max<unsigned>(last_col, c);
      }
    }
    if (failed) {
      pieces.push_back(fmt::format("\n### {}\n\n> ⚠ Bu sayfa okunamadı.\n", name));
      continue;
    }
    if (first_row > last_row || first_col > last_col)
      continue;
    pieces.push_back(fmt::format("\n### {}\n", name));
    std::vector<std::vector<std::string>> table;
    for (unsigned r = first_row; r <= last_row; ++r)
      table.emplace_back(grid[r].begin() + first_col, grid[r].begin() + last_col + 1);
    for (auto &line : render_sheet_table(table)) {
      written += line.size() + 1;
      pieces.push_back(std::move(line));
    }
    pieces.emplace_back();
    if (written > limits.markdown_ceiling)
      break; // the entry cuts the text and says so
  }
  std::string text = trim_unicode_space(join(pieces, "\n"));
  if (text.empty())
    return std::unexpected(std::string("Çalışma kitabında okunabilir hücre yok"));
  OfficeContent content;
  content.markdown = std::move(text);
  return content;
}

} // namespace varno::doclayer
