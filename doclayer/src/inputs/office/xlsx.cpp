// Excel workbooks in the Open XML package: one table per sheet, values written the Turkish way.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"

namespace varno::doclayer {
namespace {

// Limit shared by lettered references and cells numbered by position; past it a cell is counted as
// out of range and its text is dropped.
constexpr std::uint32_t kMaxColumns = 16'384; // A to XFD

// A decimal floating-point number as spreadsheets store it: sign, digits with an optional point, an optional
// exponent; also the words for infinity and not-a-number. Surrounding white space does not parse.
std::optional<double> parse_decimal_number(std::string_view text) {
  // The grammar is checked by hand first, and std::from_chars then does the conversion. The check
  // walks a copy without the sign, so `text` still has its minus when it is converted.
  std::string_view rest = text;
  if (rest.starts_with('+') || rest.starts_with('-'))
    rest.remove_prefix(1);
  // The words match in either case and must fill the text after the sign.
  const std::string lowered = base::ascii_lower(rest);
  if (lowered == "inf" || lowered == "infinity" || lowered == "nan")
    return lowered == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  std::size_t i = 0, digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
    ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
      ++i, ++digits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass while "." and an empty
  // text do not.
  if (digits == 0)
    return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
      ++i;
    std::size_t exponent_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
      ++i, ++exponent_digits;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" give nothing.
    if (exponent_digits == 0)
      return std::nullopt;
  }
  if (i != rest.size())
    return std::nullopt;
  // std::from_chars accepts a leading minus but no plus, so the plus is cut off here.
  std::string_view body = text.starts_with('+') ? text.substr(1) : text;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The sign of the exponent tells the two cases apart: "1e-400" gives 0 and "1e400" gives
  // infinity.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, too large to infinity.
    const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    return tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != body.data() + body.size())
    return std::nullopt;
  return value;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
  // Moves day 0 to 1 March of year 0. With years that start in March the leap day comes last, so
  // month lengths follow one formula. Day 0 traced: z = 719468, era 4, doe 135080, yoe 369, doy
  // 306, mp 10, which gives 1 January, and the last line turns 1969 into 1970.
  z += 719468;
  // An era is 400 years or 146,097 days. Division truncates toward zero, so a negative z is
  // shifted first to round down and keep doe from 0 to 146,096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they take one more.
  y += m <= 2;
}

// Column of a cell reference's letters: 1-based, 0 when there are none, nothing past XFD.
std::optional<std::uint32_t> reference_column(std::string_view reference) {
  // Letters are base-26 digits from 1 to 26, read until the first other character: "AB12" gives 1
  // * 26 + 2 = 28, "XFD" gives 16,384 and "12" gives 0.
  std::uint32_t number = 0;
  for (const char c : reference) {
    std::uint32_t letter = 0;
    if (c >= 'A' && c <= 'Z')
      letter = static_cast<std::uint32_t>(c - 'A' + 1);
    else if (c >= 'a' && c <= 'z')
      letter = static_cast<std::uint32_t>(c - 'a' + 1);
    else
      break;
    number = number * 26 + letter;
    // Tested at each letter, so a long run of letters stops before the number can overflow.
    if (number > kMaxColumns)
      return std::nullopt;
  }
  return number;
}

using SheetRow = std::map<std::uint32_t, std::string>;

// Lookup tables that extract_xlsx fills before it parses the first sheet; cell_text reads them for
// each value.
struct Workbook {
  // Keyed by number format id. The flags and the code text are stored together, so an id is in
  // both maps or in neither.
  std::map<std::uint64_t, CellFormatFlags> custom_formats;
  std::map<std::uint64_t, std::string> custom_codes;
  // Indexed by a cell's style number, which is the position of its xf element in cellXfs.
  std::vector<CellFormatFlags> cell_formats;
  // The number format code of each cell format, beside `cell_formats`; nothing for General and unknown ids.
  std::vector<std::optional<std::string>> cell_codes;
  // Sheet name and relationship id, in workbook order, which is also the output order. The id is
  // looked up in `targets` to find the sheet's part.
  std::vector<std::pair<std::string, std::string>> sheets;
  std::map<std::string, std::string> targets;
  // Indexed by the number that a cell of type "s" holds.
  std::vector<std::string> shared_strings;
};

// Runs `on_event` over every event of a part; false with the reader's text on an XML error.
template <typename F> std::optional<std::string> walk_part(std::string_view xml, F &&on_event) {
  // Names and text in an event are views into `xml`, so a handler must copy what it keeps. Events
  // before an error have already been handled, and what they stored stays.
  XmlReader reader(xml);
  XmlEvent event;
  for (;;) {
    if (!reader.next(event))
      return reader.error();
    if (event.kind == XmlEventKind::eof)
      return std::nullopt;
    on_event(event);
  }
}

// `<c/>` and `<c>` both begin an element; a caller that waits for an end tag must tell them apart
// itself.
bool is_open(const XmlEvent &event) { return event.kind == XmlEventKind::start || event.kind == XmlEventKind::empty; }

// Resolves each cell format as it is met, so the numFmt elements have to come before cellXfs, as
// they do in the standard's order. An XML error is not reported: the formats read up to that point
// stay in use.
void read_styles(std::string_view xml, Workbook &book) {
  bool in_cell_xfs = false;
  (void)walk_part(xml, [&](const XmlEvent &event) {
    const auto local = xml_local_name(event.name);
    if (is_open(event) && local == "numFmt") {
      const auto id = xml_attr_by_local_name(event, "numFmtId");
      const auto code = xml_attr_by_local_name(event, "formatCode");
      if (id && code)
        if (const auto value = parse_unsigned_decimal(*id); value && *value <= 0xFFFFFFFFu) {
          // Excel writes the quotes of literal text as &quot;; read raw, quoted words would count as date letters.
          const std::string text = xml_unescape(*code).value_or(*code);
          book.custom_formats[*value] = classify_number_format(text);
          book.custom_codes[*value] = text;
        }
    } else if (local == "cellXfs") {
      // xf elements also occur in other style lists. Counting one from outside cellXfs would shift
      // the index that cells refer to.
      if (is_open(event))
        in_cell_xfs = true;
      else if (event.kind == XmlEventKind::end)
        in_cell_xfs = false;
    } else if (is_open(event) && local == "xf" && in_cell_xfs) {
      // A missing or unreadable id counts as 0, and an entry is still added, so later positions
      // keep their numbers.
      std::uint64_t id = 0;
      if (const auto raw = xml_attr_by_local_name(event, "numFmtId"))
        if (const auto value = parse_unsigned_decimal(*raw); value && *value <= 0xFFFFFFFFu)
          id = *value;
      // A code defined in the workbook goes before the built-in meaning of the same id.
      const auto custom = book.custom_formats.find(id);
      book.cell_formats.push_back(custom != book.custom_formats.end() ? custom->second : builtin_date_format(id));
      const auto code = book.custom_codes.find(id);
      book.cell_codes.push_back(code != book.custom_codes.end() ? std::optional(code->second)
                                                                : builtin_number_code(id));
    }
  });
}

// Turns a raw cell value into text: the type decides first, then the style. Whatever no branch can
// convert reaches format_number_cell, which returns non-numbers as written, so an error value such
// as #N/A stays readable.
std::string cell_text(std::string_view raw, std::string_view type, std::uint64_t style, const Workbook &book) {
  if (type == "inlineStr" || type == "str")
    return std::string(raw);
  if (type == "b")
    return raw == "1" ? "DOĞRU" : "YANLIŞ";
  if (type == "s") {
    const auto index = parse_unsigned_decimal(raw);
    // An index that is unreadable or past the list gives an empty cell.
    return index && *index < book.shared_strings.size() ? book.shared_strings[*index] : std::string();
  }
  // A style number past the table gets default flags, so the value is handled without a format.
  const CellFormatFlags flags = style < book.cell_formats.size() ? book.cell_formats[style] : CellFormatFlags{};
  if (flags.is_date) {
    // The number parser refuses surrounding white space, hence the trim. A serial outside the date
    // range falls through and is written as a number.
    if (const auto value = parse_decimal_number(base::trim_unicode_space(raw)))
      if (auto date = date_cell_text(*value, flags))
        return std::move(*date);
  } else if (style < book.cell_codes.size() && book.cell_codes[style]) {
    // Amounts as the sheet shows them: "#,##0.00" writes 1250 as 1.250,00.
    if (const auto value = parse_decimal_number(raw))
      if (auto text = format_with_number_code(*value, *book.cell_codes[style]))
        return std::move(*text);
  }
  return format_number_cell(raw);
}

struct Sheet {
  // Cells are keyed by 0-based column, and columns without text have no entry.
  std::vector<SheetRow> rows;
  // One more than the highest column that received text; blank styled cells do not widen the
  // sheet.
  std::uint32_t width = 0;
  std::uint64_t out_of_range = 0;
};

// Walks the sheet once with a small state: the open row, the current cell's column, type and
// style, and whether text now belongs to a value. A row is stored at its end tag, so an XML error
// loses the row it falls in but keeps those before it.
Sheet parse_sheet(std::string_view xml, const Workbook &book, const OfficeLimits &limits) {
  Sheet sheet;
  std::optional<SheetRow> row;
  // Column for the next cell that has no reference of its own.
  std::uint32_t next_column = 0;
  enum class CellState { none, valid, out_of_range } cell = CellState::none;
  std::uint32_t column = 0;
  std::string type;
  std::uint64_t style = 0;
  bool value_flag = false, text_flag = false;
  const auto error = walk_part(xml, [&](const XmlEvent &event) {
    const auto local = xml_local_name(event.name);
    if (event.kind == XmlEventKind::text) {
      if (!value_flag && !text_flag)
        return;
      // Text with a reference that cannot be expanded becomes empty.
      const std::string raw = xml_unescape(event.text).value_or(std::string());
      if (!row || cell != CellState::valid)
        return;
      std::string text = cell_text(raw, type, style, book);
      // Inline text may be split into several runs, which are joined; a plain value replaces what
      // was there.
      if (text_flag)
        (*row)[column] += text;
      else
        (*row)[column] = std::move(text);
      sheet.width = std::max(sheet.width, column + 1);
      return;
    }
    if (local == "row") {
      if (is_open(event)) {
        row = SheetRow{};
        next_column = 0;
      } else if (event.kind == XmlEventKind::end && row) {
        sheet.rows.push_back(std::move(*row));
        row.reset();
      }
    } else if (local == "c") {
      if (is_open(event)) {
        const auto reference = xml_attr_by_local_name(event, "r");
        if (reference && !reference->empty()) {
          // References are 1-based and columns here 0-based: "C5" gives column 2, and a following
          // cell without a reference takes column 3. A reference without letters counts as the
          // first column.
          const auto number = reference_column(*reference);
          if (!number) {
            ++sheet.out_of_range;
            cell = CellState::out_of_range;
          } else {
            column = *number == 0 ? 0 : *number - 1;
            next_column = column + 1;
            cell = CellState::valid;
          }
        } else {
          column = next_column++;
          // Positions run from 0, so the last valid one is 16,383.
          cell = column < kMaxColumns ? CellState::valid : CellState::out_of_range;
          if (cell == CellState::out_of_range)
            ++sheet.out_of_range;
        }
        type = xml_attr_by_local_name(event, "t").value_or(std::string());
        const auto s = xml_attr_by_local_name(event, "s");
        const auto parsed = s ? parse_unsigned_decimal(*s) : std::nullopt;
        // A cell without a readable style uses the first cell format.
        style = parsed.value_or(0);
      } else if (event.kind == XmlEventKind::end) {
        cell = CellState::none;
      }
    } else if (local == "v") {
      // Just a start tag sets the flag. A self-closed `<v/>` has no end tag to clear it, so later
      // text would be taken for a value.
      if (event.kind == XmlEventKind::start)
        value_flag = true;
      else if (event.kind == XmlEventKind::end)
        value_flag = false;
    } else if (local == "t") {
      // Text elements count in inline string cells alone; elsewhere the value comes from `v`.
      if (event.kind == XmlEventKind::start && cell != CellState::none && type == "inlineStr")
        text_flag = true;
      else if (event.kind == XmlEventKind::end)
        text_flag = false;
    }
  });
  // The rows read before the error are still returned and written.
  if (error)
    limits.log(fmt::format("[UYARI] XLSX sayfası ayrıştırma hatası — kalan içerik OKUNAMADI: {}", *error));
  return sheet;
}

} // namespace

// Drops quoted text and bracketed sections before looking for date letters. Without that, the d in
// "[Red]0.00" or in a quoted "adet" would make an amount a date. The letter m can mean month or
// minute, so it decides nothing: "dd.mm.yyyy" is a date through d and y, and "hh:mm" has a time
// through h.
CellFormatFlags classify_number_format(std::string_view code) {
  std::string reduced;
  bool quoted = false, bracketed = false;
  for (const char c : code) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == '[') {
      bracketed = true;
      continue;
    }
    if (!quoted && c == ']') {
      bracketed = false;
      continue;
    }
    // Brackets inside quotes are literal text and do not open or close a section.
    if (c == '[' || c == ']')
      continue;
    if (!quoted && !bracketed)
      reduced += base::ascii_lower(c);
  }
  CellFormatFlags flags;
  flags.is_date = reduced.find_first_of("dyhs") != std::string::npos;
  flags.has_time = reduced.find_first_of("hs") != std::string::npos;
  return flags;
}

// Writes whole numbers without point or exponent: "1250.0" gives 1250 and "1E3" gives 1000.
// Fractions, words and larger numbers come back unchanged. Below 1e15 a double holds whole numbers
// exactly and the cast cannot overflow; infinity and not-a-number fail the comparison.
std::string format_number_cell(std::string_view raw) {
  const auto value = parse_decimal_number(raw);
  if (value && std::fabs(*value) < 1e15 && std::trunc(*value) == *value) {
    const auto whole = static_cast<std::int64_t>(*value);
    return std::to_string(whole);
  }
  return std::string(raw);
}

// Ids in the first list are dates alone, such as 14; those in the second have a time of day, such
// as 22. Other ids are no dates.
CellFormatFlags builtin_date_format(std::uint64_t id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return {true, false};
  if ((id >= 18 && id <= 22) || id == 32 || id == 33 || (id >= 45 && id <= 47))
    return {true, true};
  return {};
}

std::optional<std::string> date_cell_text(double serial, CellFormatFlags flags) {
  // Serial 2,958,465 is 31.12.9999, so the year keeps four digits. Written as a negated range, the
  // test also refuses not-a-number. Without a result, cell_text falls back to the plain number.
  if (!flags.is_date || !(serial >= 1.0 && serial < 2'958'466.0))
    return std::nullopt;
  return excel_date_text(serial, flags.has_time);
}

std::string excel_date_text(double serial, bool with_time) {
  auto day = static_cast<std::int64_t>(std::floor(serial));
  // Excel counts a 29 February 1900 that the calendar lacks, so serials before 61 lie one day
  // short. Serial 1 becomes day 2 after 1899-12-30, which is 01.01.1900; serials 60 and 61 both
  // give 01.03.1900.
  if (day < 61)
    ++day;
  std::int64_t year = 0;
  unsigned month = 0, mday = 0;
  civil_from_days(day - 25'569, year, month, mday); // 1899-12-30 is 25,569 days before 1970-01-01
  std::string text = fmt::format("{:02}.{:02}.{:04}", mday, month, year);
  // The fraction is the part of the day that has passed: 45000.5 leaves 0.5 * 86400 = 43,200
  // seconds and gives "15.03.2023 12:00:00". At exactly midnight the time is left out.
  const auto seconds = static_cast<std::int64_t>(std::round((serial - std::floor(serial)) * 86400.0));
  if (with_time && seconds > 0)
    text += fmt::format(" {:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  return text;
}

// Styles, relationships and shared strings must be loaded before the sheet loop, because cells
// refer to them by number. A missing workbook part, or missing relationships when there are
// sheets, fails the whole file; other damage is logged or noted and the rest is still extracted.
OfficeResult extract_xlsx(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto archive = open_office_zip(path, limits);
  if (!archive)
    return std::unexpected(archive.error());
  Workbook book;
  // Without styles the tables stay empty, and dates come out as plain serial numbers.
  if (const auto styles = read_office_zip_member(*archive, "xl/styles.xml", limits))
    read_styles(decode_text_bytes(*styles), book);

  const auto workbook = read_office_zip_member(*archive, "xl/workbook.xml", limits);
  if (!workbook)
    return std::unexpected(std::string("xl/workbook.xml yok"));
  if (const auto error = walk_part(decode_text_bytes(*workbook), [&](const XmlEvent &event) {
        if (is_open(event) && xml_local_name(event.name) == "sheet") {
          auto name = xml_attr_by_local_name(event, "name");
          // Matches the prefixed `r:id`, which names the relationship; `sheetId` has another local
          // name and is not mistaken for it.
          auto id = xml_attr_by_local_name(event, "id");
          if (name && id)
            book.sheets.emplace_back(std::move(*name), std::move(*id));
        }
      }))
    limits.log(fmt::format("[UYARI] XLSX çalışma kitabı ayrıştırma hatası — kalan içerik OKUNAMADI: {}", *error));

  const auto rels = read_office_zip_member(*archive, "xl/_rels/workbook.xml.rels", limits);
  // With no sheets there is nothing to resolve, so the missing part does no harm then.
  if (!rels && !book.sheets.empty())
    return std::unexpected(std::string("XLSX bozuk: xl/_rels/workbook.xml.rels okunamadı (sayfa hedefleri çözülemez)"));
  if (rels)
    if (const auto error = walk_part(decode_text_bytes(*rels), [&](const XmlEvent &event) {
          if (is_open(event) && xml_local_name(event.name) == "Relationship") {
            auto id = xml_attr_by_local_name(event, "Id");
            auto target = xml_attr_by_local_name(event, "Target");
            // A repeated id keeps the last target.
            if (id && target)
              book.targets[*id] = std::move(*target);
          }
        }))
      limits.log(fmt::format("[UYARI] XLSX ilişkileri ayrıştırma hatası — kalan içerik OKUNAMADI: {}", *error));

  if (const auto strings = read_office_zip_member(*archive, "xl/sharedStrings.xml", limits)) {
    std::optional<std::string> item;
    bool text_flag = false;
    if (const auto error = walk_part(decode_text_bytes(*strings), [&](const XmlEvent &event) {
          const auto local = xml_local_name(event.name);
          if (local == "si") {
            if (event.kind == XmlEventKind::start) {
              // An item may hold several text runs, which are joined into this one string until
              // its end tag.
              item = std::string();
            } else if (event.kind == XmlEventKind::end && item) {
              book.shared_strings.push_back(std::move(*item));
              item.reset();
            } else if (event.kind == XmlEventKind::empty) {
              // An empty item still takes a place; skipping it would shift the index of the
              // strings after it.
              book.shared_strings.emplace_back();
            }
          } else if (local == "t") {
            if (event.kind == XmlEventKind::start)
              text_flag = true;
            else if (event.kind == XmlEventKind::end)
              text_flag = false;
          } else if (event.kind == XmlEventKind::text && text_flag && item) {
            // A run that cannot be expanded is left out, but its item keeps its place in the list.
            if (auto text = xml_unescape(event.text))
              *item += *text;
          }
        }))
      limits.log(
          fmt::format("[UYARI] XLSX paylaşılan dizgeler ayrıştırma hatası — kalan içerik OKUNAMADI: {}", *error));
  }

  std::vector<std::string> pieces;
  // Running size estimate over all sheets, so many small tables reach the ceiling just as one
  // large table does.
  std::uint64_t written = 0;
  bool capped = false;
  for (const auto &[name, id] : book.sheets) {
    if (capped)
      break;
    const auto target_it = book.targets.find(id);
    const std::string target = target_it != book.targets.end() ? target_it->second : std::string();
    // Targets are relative to the xl folder unless they start with a slash:
    // "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" name the same member.
    const std::string member = target.starts_with('/') ? target.substr(1) : "xl/" + target;
    const auto bytes = read_office_zip_member(*archive, member, limits);
    if (!bytes) {
      limits.log(fmt::format("[UYARI] XLSX sayfası arşivde bulunamadı, ATLANDI: {} → {}", name, member));
      // The heading and a notice go into the output, so a reader sees that a sheet is missing; the
      // next sheets are still read.
      pieces.push_back(fmt::format("\n### {}\n\n> ⚠ Bu sayfa arşivden okunamadı ({}).\n", name, member));
      continue;
    }
    pieces.push_back(fmt::format("\n### {}\n", name));
    const Sheet sheet = parse_sheet(decode_text_bytes(*bytes), book, limits);
    if (sheet.out_of_range > 0)
      pieces.push_back(
          fmt::format("> ⚠ {} hücre Excel sütun sınırının (XFD) ötesinde — geçersiz, OKUNMADI.\n", sheet.out_of_range));
    // Columns with at least one non-blank cell. The set is sorted, which keeps them in sheet order
    // when they are copied below.
    std::set<std::uint32_t> used;
    for (const auto &row : sheet.rows)
      for (const auto &[column, text] : row)
        if (!base::trim_unicode_space(text).empty())
          used.insert(column);
    std::vector<std::uint32_t> columns;
    // One stray cell far to the right would otherwise pad each row with empty columns. Width 200
    // with 3 used columns writes just 3; width 100 with 50 used writes all 100, as 2 * 50 is not
    // below 100.
    if (sheet.width > 64 && 2 * used.size() < sheet.width) {
      pieces.push_back(
          fmt::format("> ⚠ Sayfa {} sütun genişliğinde ama yalnız {} sütunda veri var — boş sütunlar yazılmadı.\n",
                      sheet.width, used.size()));
      columns.assign(used.begin(), used.end());
    } else {
      for (std::uint32_t c = 0; c < sheet.width; ++c)
        columns.push_back(c);
    }
    std::vector<std::vector<std::string>> table;
    table.reserve(sheet.rows.size());
    for (const auto &row : sheet.rows) {
      std::vector<std::string> cells;
      cells.reserve(columns.size());
      for (const auto column : columns) {
        const auto it = row.find(column);
        // Gaps become empty strings, so the rows of a table have equal length.
        cells.push_back(it != row.end() ? it->second : std::string());
      }
      table.push_back(std::move(cells));
      // Each row costs at least a bar and a space per column; a wide sheet of many rows would outgrow memory.
      written += 3 * columns.size() + 4;
      if (written > limits.markdown_ceiling) {
        limits.log(fmt::format("[UYARI] XLSX tablosu {} MB tavanını aşıyor, kesildi", limits.markdown_ceiling >> 20));
        capped = true;
        break;
      }
    }
    for (auto &line : render_sheet_table(table))
      pieces.push_back(std::move(line));
    // An empty piece leaves a blank line before the next sheet once the pieces are joined.
    pieces.emplace_back();
  }
  OfficeContent content;
  content.markdown = base::trim_unicode_space(base::join(pieces, "\n"));
  return content;
}

} // namespace varno::doclayer
