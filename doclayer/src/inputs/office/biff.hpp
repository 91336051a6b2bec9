// The cell records of an Excel 97-2003 (BIFF8) workbook stream: sheet names in workbook order and, per sheet, the
// values of its cells with their number formats applied, as the legacy Excel reader turns them into tables.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varno::doclayer {

enum class XlsErrorKind { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// A number cell whose format shows a date or a time: the serial number as stored, and whether the format shows
// the time of day.
struct XlsSerialDate {
  double serial = 0.0;
  bool has_time = false;
};
// A date, time or duration another reader already wrote out as text.
struct XlsIsoText {
  std::string text;
};

// monostate is the empty cell.
using XlsCellValue =
    std::variant<std::monostate, std::int64_t, double, std::string, bool, XlsSerialDate, XlsIsoText, XlsErrorKind>;

struct XlsCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  XlsCellValue value;
  // The number format code of an integer or float cell, shared by the cells of one cell format; none for other
  // kinds and for cells without a format of their own.
  std::shared_ptr<const std::string> number_format;
};

struct BiffSheet {
  std::string name;
  bool readable = true;       // false: the sheet's records could not be found or are broken
  std::vector<XlsCell> cells; // in stream order; blank cells are left out
};

// True when the stream starts with the workbook BOF of BIFF8; other versions are not read here.
bool is_biff8_workbook(std::string_view stream);

// The sheets of a BIFF8 workbook stream. Fails (Turkish text) when the stream is encrypted or the records before
// the first sheet are broken; one broken sheet only marks that sheet unreadable.
[[nodiscard]] std::expected<std::vector<BiffSheet>, std::string> read_biff8_workbook(std::string_view stream);

} // namespace varno::doclayer
