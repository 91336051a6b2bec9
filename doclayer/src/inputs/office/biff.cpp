#include "doclayer/src/inputs/office/biff.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <optional>

#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kBof = 0x0809;

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint8_t kVisualBasicModule = 6;

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}
double f64_at(std::string_view b, std::size_t at) {
  const std::uint64_t bits = static_cast<std::uint64_t>(u32_at(b, at)) | static_cast<std::uint64_t>(u32_at(b, at + 4))
                                                                             << 32;
  return std::bit_cast<double>(bits);
}

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
};

// Walks the records of a stream from an offset; `broken` tells a record that runs past the stream's end apart from
// the stream's clean end.
class RecordCursor {
public:
  RecordCursor(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}

  std::optional<Record> next() {
    if (at_ + 4 > stream_.size()) {
      broken_ = at_ != stream_.size();
      return std::nullopt;
    }
    const std::uint16_t type = u16_at(stream_, at_);
    const std::uint16_t size = u16_at(stream_, at_ + 2);
    if (at_ + 4 + size > stream_.size()) {
      broken_ = true;
      return std::nullopt;
    }
    Record record{type, stream_.substr(at_ + 4, size)};
    at_ += 4 + size;
    return record;
  }
  // The CONTINUE records that follow, without moving past anything else.
  std::optional<Record> next_continue() {
    if (at_ + 4 > stream_.size() || u16_at(stream_, at_) != kContinue)
      return std::nullopt;
    return next();
  }
  bool broken() const { return broken_; }
  std::size_t offset() const { return at_; }

private:
  std::string_view stream_;
  std::size_t at_;
  bool broken_ = false;
};

// A record with its CONTINUE records joined. Character runs that cross into a CONTINUE record restart there with
// a byte of their own telling whether the characters that follow take one byte or two.
class ContinuedData {
public:
  void append(std::string_view piece) {
    if (!data_.empty())
      starts_.push_back(data_.size());
    data_.append(piece);
  }
  std::size_t remaining() const { return data_.size() - pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

  std::optional<std::uint8_t> u8() {
    if (remaining() < 1)
      return std::nullopt;
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  std::optional<std::uint16_t> u16() {
    if (remaining() < 2)
      return std::nullopt;
    pos_ += 2;
    return u16_at(data_, pos_ - 2);
  }
  std::optional<std::uint32_t> u32() {
    if (remaining() < 4)
      return std::nullopt;
    pos_ += 4;
    return u32_at(data_, pos_ - 4);
  }
  bool skip(std::uint64_t n) {
    if (remaining() < n)
      return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  // count characters, one byte each (the low half of UTF-16) or two when `wide`.
  std::optional<std::string> chars(std::uint32_t count, bool wide) {
    std::string utf16;
    while (count > 0) {
      const std::size_t end = segment_end();
      const std::size_t width = wide ? 2 : 1;
      const std::size_t take = std::min<std::size_t>(count, (end - pos_) / width);
      for (std::size_t k = 0; k < take; ++k) {
        utf16 += data_[pos_ + k * width];
        utf16 += wide ? data_[pos_ + k * width + 1] : '\0';
      }
      pos_ += take * width;
      count -= static_cast<std::uint32_t>(take);
      if (count == 0)
        break;
      if (pos_ != end || end == data_.size())
        return std::nullopt;
      wide = (static_cast<std::uint8_t>(data_[pos_++]) & 0x01) != 0;
    }
    return utf16le_text(utf16);
  }

  // An XLUnicodeString (16-bit length) or, with `short_length`, a ShortXLUnicodeString; rich-text runs and
  // phonetic data are skipped.
  std::optional<std::string> unicode_string(bool short_length) {
    std::optional<std::uint32_t> count;
    if (short_length) {
      if (const auto c = u8())
        count = *c;
    } else if (const auto c = u16()) {
      count = *c;
    }
    const auto flags = u8();
    if (!count || !flags)
      return std::nullopt;
    std::uint32_t runs = 0, phonetic = 0;
    if (*flags & 0x08) {
      const auto n = u16();
      if (!n)
        return std::nullopt;
      runs = *n;
    }
    if (*flags & 0x04) {
      const auto n = u32();
      if (!n)
        return std::nullopt;
      phonetic = *n;
    }
    auto text = chars(*count, (*flags & 0x01) != 0);
    if (!text || !skip(std::uint64_t{runs} * 4) || !skip(phonetic))
      return std::nullopt;
    return text;
  }

private:
  std::size_t segment_end() const {
    for (const std::size_t start : starts_)
      if (start > pos_)
        return start;
    return data_.size();
  }

  std::string data_;
  std::vector<std::size_t> starts_;
  std::size_t pos_ = 0;
};

ContinuedData with_continues(const Record &record, RecordCursor &cursor) {
  ContinuedData data;
  data.append(record.data);
  while (const auto more = cursor.next_continue())
    data.append(more->data);
  return data;
}

struct Globals {
  struct SheetEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint8_t kind = 0;
  };
  std::vector<SheetEntry> sheets;
  std::vector<std::string> strings;
  std::map<std::uint16_t, std::string> formats;             // number format id to its code
  std::vector<std::uint16_t> xf_formats;                    // cell format index to number format id
  std::vector<CellFormatFlags> xf_dates;                    // cell format index to its date classification
  std::vector<std::shared_ptr<const std::string>> xf_codes; // cell format index to its number format code
};

std::optional<XlsErrorKind> error_kind(std::uint8_t code) {
  switch (code) {
  case 0x00:
    return XlsErrorKind::Null;
  case 0x07:
    return XlsErrorKind::Div0;
  case 0x0F:
    return XlsErrorKind::Value;
  case 0x17:
    return XlsErrorKind::Ref;
  case 0x1D:
    return XlsErrorKind::Name;
  case 0x24:
    return XlsErrorKind::Num;
  case 0x2A:
    return XlsErrorKind::NA;
  case 0x2B:
    return XlsErrorKind::GettingData;
  default:
    return std::nullopt;
  }
}

bool is_date_format(std::uint16_t xf, const Globals &globals) {
  return xf < globals.xf_dates.size() && globals.xf_dates[xf].is_date;
}

XlsCellValue number_value(double v, std::uint16_t xf, const Globals &globals) {
  if (is_date_format(xf, globals))
    return XlsSerialDate{v, globals.xf_dates[xf].has_time};
  return v;
}

// An RK number: 30 bits of an integer or of a double's high half, hundredths when the lowest bit says so.
XlsCellValue rk_value(std::uint32_t rk, std::uint16_t xf, const Globals &globals) {
  const bool hundredths = (rk & 0x01) != 0;
  double v = 0.0;
  if (rk & 0x02) {
    const std::int32_t whole = static_cast<std::int32_t>(rk) >> 2;
    if (!hundredths && !is_date_format(xf, globals))
      return static_cast<std::int64_t>(whole);
    v = static_cast<double>(whole);
  } else {
    v = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  if (hundredths)
    v /= 100.0;
  return number_value(v, xf, globals);
}

std::optional<std::string> read_globals(std::string_view stream, Globals &globals) {
  RecordCursor cursor(stream, 0);
  if (!cursor.next())
    return "BIFF kaydı bozuk";
  while (const auto record = cursor.next()) {
    const std::string_view d = record->data;
    switch (record->type) {
    case kEof:
      return std::nullopt;
    case kFilePass:
      return "çalışma kitabı parola korumalı";
    case kBoundSheet: {
      if (d.size() < 8)
        return "sayfa listesi bozuk";
      ContinuedData name;
      name.append(d.substr(6));
      const auto text = name.unicode_string(true);
      if (!text)
        return "sayfa listesi bozuk";
      globals.sheets.push_back({*text, u32_at(d, 0), static_cast<std::uint8_t>(d[5])});
      break;
    }
    case kSst: {
      ContinuedData data = with_continues(*record, cursor);
      if (!data.u32() || !data.u32())
        return "paylaşılan dizgi tablosu bozuk";
      while (data.remaining() > 0) {
        auto text = data.unicode_string(false);
        if (!text)
          return "paylaşılan dizgi tablosu bozuk";
        globals.strings.push_back(std::move(*text));
      }
      break;
    }
    case kFormat: {
      if (d.size() < 2)
        break;
      ContinuedData code;
      code.append(d.substr(2));
      if (auto text = code.unicode_string(false))
        globals.formats[u16_at(d, 0)] = std::move(*text);
      break;
    }
    case kXf:
      globals.xf_formats.push_back(d.size() >= 4 ? u16_at(d, 2) : 0);
      break;
    default:
      break;
    }
  }
  return cursor.broken() ? std::optional<std::string>("BIFF kaydı bozuk") : std::nullopt;
}

void classify_formats(Globals &globals) {
  globals.xf_dates.reserve(globals.xf_formats.size());
  globals.xf_codes.reserve(globals.xf_formats.size());
  std::map<std::uint16_t, std::shared_ptr<const std::string>> shared; // one code per format id, however many XFs
  for (const std::uint16_t id : globals.xf_formats) {
    const auto custom = globals.formats.find(id);
    globals.xf_dates.push_back(custom != globals.formats.end() ? classify_number_format(custom->second)
                                                               : builtin_date_format(id));
    auto &code = shared[id];
    if (!code) {
      if (custom != globals.formats.end())
        code = std::make_shared<const std::string>(custom->second);
      else if (auto builtin = builtin_number_code(id))
        code = std::make_shared<const std::string>(std::move(*builtin));
    }
    globals.xf_codes.push_back(code);
  }
}

// The cell records of one sheet turned into cells. Each `take` returns false when the record is too short or
// broken for its type; records of other types are passed over.
class SheetCellReader {
public:
  SheetCellReader(const Globals &globals, std::vector<XlsCell> &cells) : globals_(globals), cells_(cells) {}

  bool take(const Record &record, RecordCursor &cursor) {
    const std::string_view d = record.data;
    switch (record.type) {
    case kLabelSst:
      return shared_string(d);
    case kLabel:
    case kRString:
      return inline_string(d);
    case kNumber:
      if (d.size() < 14)
        return false;
      add_number(u16_at(d, 0), u16_at(d, 2), number_value(f64_at(d, 6), u16_at(d, 4), globals_), u16_at(d, 4));
      return true;
    case kRk:
      if (d.size() < 10)
        return false;
      add_number(u16_at(d, 0), u16_at(d, 2), rk_value(u32_at(d, 6), u16_at(d, 4), globals_), u16_at(d, 4));
      return true;
    case kMulRk:
      return rk_run(d);
    case kBoolErr:
      return bool_or_error(d);
    case kFormula:
      return formula(d);
    case kString:
      return formula_string(record, cursor);
    default:
      return true;
    }
  }

private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void add(std::uint16_t row, std::uint16_t column, XlsCellValue value) {
    cells_.push_back({row, column, std::move(value), nullptr});
  }

  // A number cell keeps its cell format's code; a date keeps only its serial.
  void add_number(std::uint16_t row, std::uint16_t column, XlsCellValue value, std::uint16_t xf) {
    std::shared_ptr<const std::string> code;
    if ((std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value)) &&
        xf < globals_.xf_codes.size())
      code = globals_.xf_codes[xf];
    cells_.push_back({row, column, std::move(value), std::move(code)});
  }

  // LABELSST: an index into the shared strings (empty text past their end).
  bool shared_string(std::string_view d) {
    if (d.size() < 10)
      return false;
    const std::uint32_t index = u32_at(d, 6);
    add(u16_at(d, 0), u16_at(d, 2), index < globals_.strings.size() ? globals_.strings[index] : std::string());
    return true;
  }

  // LABEL and RSTRING: the text stored in the record.
  bool inline_string(std::string_view d) {
    if (d.size() < 9)
      return false;
    const std::uint16_t count = u16_at(d, 6);
    const bool wide = (static_cast<std::uint8_t>(d[8]) & 0x01) != 0;
    if (d.size() < 9 + static_cast<std::size_t>(count) * (wide ? 2 : 1))
      return false;
    ContinuedData body;
    body.append(d.substr(9));
    auto value = body.chars(count, wide);
    if (!value)
      return false;
    add(u16_at(d, 0), u16_at(d, 2), std::move(*value));
    return true;
  }

  // MULRK: numbers of consecutive columns of one row.
  bool rk_run(std::string_view d) {
    if (d.size() < 12)
      return false;
    const std::size_t count = (d.size() - 6) / 6;
    const std::uint16_t row = u16_at(d, 0), first = u16_at(d, 2);
    for (std::size_t k = 0; k < count; ++k)
      add_number(row, static_cast<std::uint16_t>(first + k),
                 rk_value(u32_at(d, 4 + k * 6 + 2), u16_at(d, 4 + k * 6), globals_), u16_at(d, 4 + k * 6));
    return true;
  }

  // BOOLERR: a truth value, or an error of a known kind (others give no cell).
  bool bool_or_error(std::string_view d) {
    if (d.size() < 8)
      return false;
    const auto code = static_cast<std::uint8_t>(d[6]);
    if (d[7] == 0)
      add(u16_at(d, 0), u16_at(d, 2), code != 0);
    else if (const auto kind = error_kind(code))
      add(u16_at(d, 0), u16_at(d, 2), *kind);
    return true;
  }

  // FORMULA: the cached result. A text result is an empty cell until the STRING record after it brings the text.
  bool formula(std::string_view d) {
    if (d.size() < 20)
      return false;
    const std::uint16_t row = u16_at(d, 0), column = u16_at(d, 2);
    if (u16_at(d, 12) != 0xFFFF) {
      add_number(row, column, number_value(f64_at(d, 6), u16_at(d, 4), globals_), u16_at(d, 4));
      return true;
    }
    switch (static_cast<std::uint8_t>(d[6])) {
    case 0:
      pending_string_ = cells_.size();
      add(row, column, std::string());
      break;
    case 1:
      add(row, column, d[8] != 0);
      break;
    case 2:
      if (const auto kind = error_kind(static_cast<std::uint8_t>(d[8])))
        add(row, column, *kind);
      break;
    case 3:
      add(row, column, std::string());
      break;
    default:
      break;
    }
    return true;
  }

  // STRING: the text of the formula cell just read, when one waits for it.
  bool formula_string(const Record &record, RecordCursor &cursor) {
    ContinuedData data = with_continues(record, cursor);
    auto text = data.unicode_string(false);
    if (!text)
      return false;
    if (pending_string_ < cells_.size())
      cells_[pending_string_].value = std::move(*text);
    pending_string_ = kNone;
    return true;
  }

  const Globals &globals_;
  std::vector<XlsCell> &cells_;
  std::size_t pending_string_ = kNone; // the formula cell whose text follows in a STRING record
};

// The cells of one sheet; false when its records are broken or the walk would pass `budget`, the bytes of the
// stream not yet walked by other sheets. Sheets of a sound workbook never share records, so the budget only stops
// sheets that point into each other's records, which could otherwise read a small file's cells again and again.
// Charts embedded in the sheet bring BOF/EOF pairs of their own, whose records are no cells of the sheet.
bool read_sheet(std::string_view stream, const Globals &globals, std::uint32_t offset, std::vector<XlsCell> &cells,
                std::size_t &budget) {
  RecordCursor cursor(stream, offset);
  const auto walked = [&] { return cursor.offset() - offset; };
  const auto bof = cursor.next();
  if (!bof || bof->type != kBof || bof->data.size() < 4 || u16_at(bof->data, 0) != kBiff8)
    return false;
  int depth = 1;
  SheetCellReader reader(globals, cells);
  while (const auto record = cursor.next()) {
    if (walked() > budget)
      return false;
    if (record->type == kBof) {
      ++depth;
      continue;
    }
    if (record->type == kEof) {
      if (--depth == 0) {
        budget -= walked();
        return true;
      }
      continue;
    }
    if (depth != 1)
      continue;
    if (!reader.take(*record, cursor))
      return false;
  }
  if (cursor.broken())
    return false;
  budget -= walked();
  return true;
}

} // namespace

bool is_biff8_workbook(std::string_view stream) {
  return stream.size() >= 8 && u16_at(stream, 0) == kBof && u16_at(stream, 2) >= 4 && u16_at(stream, 4) == kBiff8 &&
         u16_at(stream, 6) == kGlobals;
}

std::expected<std::vector<BiffSheet>, std::string> read_biff8_workbook(std::string_view stream) {
  if (!is_biff8_workbook(stream))
    return std::unexpected(std::string("BIFF8 çalışma kitabı değil"));
  Globals globals;
  if (auto error = read_globals(stream, globals))
    return std::unexpected(std::move(*error));
  classify_formats(globals);
  std::vector<BiffSheet> sheets;
  std::size_t budget = stream.size();
  for (const auto &entry : globals.sheets) {
    BiffSheet sheet;
    sheet.name = entry.name;
    // Visual Basic modules hold no cells and point at no sheet records.
    if (entry.kind != kVisualBasicModule)
      sheet.readable = read_sheet(stream, globals, entry.offset, sheet.cells, budget);
    if (!sheet.readable)
      sheet.cells.clear();
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

} // namespace varno::doclayer
