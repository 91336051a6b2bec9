// Excel 97-2003 workbooks through FreeXL, written as the same sheet tables as the Open XML workbooks.
#include <sys/stat.h>

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/compound.hpp"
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

// ---- number formats of the cells, from the workbook stream itself (FreeXL gives values only) ----

std::uint16_t u16_at(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2)
    return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// A BIFF8 string from `offset`: its character count (8 or 16 bits, as `wide_count` says), option flags, the
// rich-text and phonetic counts skipped, then Latin-1 or UTF-16LE characters.
std::string biff_string(std::string_view bytes, std::size_t offset, bool wide_count) {
  if (offset >= bytes.size())
    return {};
  const std::size_t count = wide_count ? u16_at(bytes, offset) : static_cast<unsigned char>(bytes[offset]);
  offset += wide_count ? 2 : 1;
  if (offset >= bytes.size())
    return {};
  const auto flags = static_cast<unsigned char>(bytes[offset++]);
  offset += (flags & 0x08 ? 2 : 0) + (flags & 0x04 ? 4 : 0);
  if (offset >= bytes.size())
    return {};
  const std::string_view chars = bytes.substr(offset, (flags & 0x01 ? 2 : 1) * count);
  if (flags & 0x01)
    return utf16le_text(chars);
  std::string out;
  for (const char c : chars)
    append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// The number format code of every number cell of each worksheet, by sheet name: (row, column) → code. Cells whose
// format is General or unknown are left out. Records are read as Excel 97 writes them; a damaged stream gives what
// was read before the damage.
using XlsSheetFormats = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;
std::map<std::string, XlsSheetFormats> read_xls_cell_formats(std::string_view stream) {
  constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kFormat = 0x041E, kXf = 0x00E0, kBoundSheet = 0x0085,
                          kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kFormula = 0x0006;
  std::map<std::uint16_t, std::string> codes;
  std::vector<std::uint16_t> xf_formats;
  std::vector<std::pair<std::uint32_t, std::string>> sheets; // (offset of its BOF, name)
  const auto each_record = [&](std::size_t offset, auto &&on_record) {
    while (offset + 4 <= stream.size()) {
      const std::uint16_t type = u16_at(stream, offset);
      const std::uint16_t length = u16_at(stream, offset + 2);
      if (offset + 4 + length > stream.size())
        return;
      if (!on_record(type, stream.substr(offset + 4, length)))
        return;
      offset += 4 + length;
    }
  };
  bool first = true;
  each_record(0, [&](std::uint16_t type, std::string_view body) {
    if (first) {
      first = false;
      return type == kBof;
    }
    if (type == kFormat && body.size() >= 5)
      codes[u16_at(body, 0)] = biff_string(body, 2, true);
    else if (type == kXf && body.size() >= 4)
      xf_formats.push_back(u16_at(body, 2));
    else if (type == kBoundSheet && body.size() >= 8 && static_cast<unsigned char>(body[5]) == 0)
      sheets.emplace_back(static_cast<std::uint32_t>(u16_at(body, 0)) |
                              (static_cast<std::uint32_t>(u16_at(body, 2)) << 16),
                          biff_string(body, 6, false));
    return type != kEof;
  });
  const auto code_of = [&](std::uint16_t xf) -> std::optional<std::string> {
    if (xf >= xf_formats.size())
      return std::nullopt;
    const std::uint16_t id = xf_formats[xf];
    if (const auto it = codes.find(id); it != codes.end())
      return it->second;
    return builtin_number_code(id);
  };
  std::map<std::string, XlsSheetFormats> out;
  for (const auto &[offset, name] : sheets) {
    XlsSheetFormats &cells = out[name];
    const auto put = [&](std::uint32_t row, std::uint32_t column, std::uint16_t xf) {
      if (auto code = code_of(xf))
        cells[{row, column}] = std::move(*code);
    };
    bool at_start = true;
    each_record(offset, [&](std::uint16_t type, std::string_view body) {
      if (at_start) {
        at_start = false;
        return type == kBof;
      }
      if ((type == kNumber || type == kRk || type == kFormula) && body.size() >= 6) {
        put(u16_at(body, 0), u16_at(body, 2), u16_at(body, 4));
      } else if (type == kMulRk && body.size() >= 6) {
        const std::uint16_t row = u16_at(body, 0);
        const std::uint16_t column = u16_at(body, 2);
        for (std::size_t k = 0; 4 + 6 * k + 6 <= body.size() - 2; ++k)
          put(row, column + static_cast<std::uint32_t>(k), u16_at(body, 4 + 6 * k));
      }
      return type != kEof;
    });
  }
  return out;
}

// A number as its cell's format shows it, when the format has one this reader writes.
std::optional<std::string> formatted_number(double value, const XlsSheetFormats *formats, unsigned row,
                                            unsigned column) {
  if (formats == nullptr)
    return std::nullopt;
  const auto it = formats->find({row, column});
  if (it == formats->end())
    return std::nullopt;
  return format_with_number_code(value, it->second);
}

std::string xls_cell_text(const FreeXL_CellValue &cell, const XlsSheetFormats *formats, unsigned row, unsigned column) {
  switch (cell.type) {
  case FREEXL_CELL_INT:
    if (auto text = formatted_number(static_cast<double>(cell.value.int_value), formats, row, column))
      return clean_cell_text(*text);
    return clean_cell_text(fmt::format("{}", cell.value.int_value));
  case FREEXL_CELL_DOUBLE:
    if (auto text = formatted_number(cell.value.double_value, formats, row, column))
      return clean_cell_text(*text);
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
  // The formats come from the same file read a second time, through the compound-file reader; without them the
  // numbers are written plainly.
  std::map<std::string, XlsSheetFormats> formats;
  if (auto file = open_compound_file(path))
    if (const auto stream = read_compound_stream(file->get(), {}, "Workbook", limits.file_ceiling))
      formats = read_xls_cell_formats(*stream);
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
    const auto sheet_formats = formats.find(name);
    const XlsSheetFormats *cell_formats = sheet_formats == formats.end() ? nullptr : &sheet_formats->second;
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
        grid[r][c] = xls_cell_text(cell, cell_formats, r, c);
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
