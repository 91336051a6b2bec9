// Post-processing of the layout model's rows, the rules of decoded code results, and the Markdown cell and
// text-key helpers.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "doclayer/src/structure/tables/tables.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

namespace {

using json = nlohmann::json;

// A label's position is the model's class id, so the order is part of the contract with the model.
// Index 1 ("image") is also the class that postprocess_layout_boxes tests by number, so moving
// entries would shift that rule as well as the names.
constexpr std::array<std::string_view, 23> layout_labels = {
    "paragraph_title", "image",          "text",         "number",       "abstract",  "content",
    "figure_title",    "formula",        "table",        "table_title",  "reference", "doc_title",
    "footnote",        "header",         "algorithm",    "footer",       "seal",      "chart_title",
    "chart",           "formula_number", "header_image", "footer_image", "aside_text"};

// Class ids are floats in the model's output; the index is the id truncated toward zero, saturating.
std::int64_t class_index(float class_id) { return trunc_i64(static_cast<double>(class_id)); }

// Only one side of each edge is limited, so a row lying outside the page comes out inverted: x1 =
// 700, x2 = 750 on a page 600 wide gives x1 = 700, x2 = 600. Users must check the order of the
// corners before treating this as a box.
struct Clipped {
  float x1, y1, x2, y2;
};

// A NaN lower edge falls to 0 and a NaN upper edge to the image edge.
Clipped clip_row(const LayoutRow &row, float width, float height) {
  return Clipped{nan_max(row.x1, 0.0f), nan_max(row.y1, 0.0f), nan_min(row.x2, width), nan_min(row.y2, height)};
}

// The view points into the string held by `object`, so it is valid only while that object lives
// unchanged. A missing key, a value of another type and a non-object all read as empty, the same
// as a stored empty string.
std::string_view string_at(const json &object, const char *key) {
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return {};
  return it->get_ref<const std::string &>();
}

// A bare pipe would end the Markdown cell early, so "a|b" becomes "a\|b".
std::string escape_cell(std::string_view cell) {
  std::string escaped;
  escaped.reserve(cell.size());
  for (const char ch : cell) {
    if (ch == '|')
      escaped += "\\|";
    else
      escaped += ch;
  }
  return trim_unicode_space(escaped);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::string_view layout_label(std::int64_t index) {
  // The sign is tested before the cast to size_t, where a negative index would turn into a huge
  // one. Ids beyond the table, saturated ones included, read as plain text.
  if (index < 0 || index >= static_cast<std::int64_t>(layout_labels.size()))
    return "text";
  return layout_labels[static_cast<std::size_t>(index)];
}

[[nodiscard]] std::expected<std::vector<LayoutRow>, std::string>
read_layout_rows(std::span<const float> values, std::size_t row_width, std::size_t row_limit) {
  if (row_width < 6)
    return std::unexpected(
        fmt::format("düzen modelinin çıktısı geçersiz: satır {} değerli, en az 6 değer gerekir", row_width));
  // Rounded up so that a trailing partial row is seen too. With row_width 7, 20 values make 3 rows
  // and the last one still has its 6 needed values; 19 values leave it 5, which fails the whole
  // read unless row_limit stops before it.
  const std::size_t chunks = values.size() / row_width + (values.size() % row_width != 0 ? 1 : 0);
  const std::size_t taken = std::min(chunks, row_limit);
  std::vector<LayoutRow> rows;
  rows.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    const std::size_t start = i * row_width;
    if (values.size() - start < 6)
      return std::unexpected(fmt::format("düzen modelinin çıktısı geçersiz: {}. satırda {} değer var, 6 gerekir", i + 1,
                                         values.size() - start));
    const float *v = values.data() + start;
    rows.push_back(LayoutRow{v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  return rows;
}

std::vector<LayoutBox> postprocess_layout_boxes(const std::vector<LayoutRow> &rows, float width, float height,
                                                float score_threshold) {
  std::vector<const LayoutRow *> kept;
  // Both tests are strict, and a NaN score or class id fails them. An id between -1 and 0 passes
  // and truncates to index 0. The pointers refer into `rows`, whose order is kept through to the
  // result.
  for (const LayoutRow &row : rows)
    if (row.score > score_threshold && row.class_id > -1.0f)
      kept.push_back(&row);

  // A lone row skips the picture rule, so a page that is one big image keeps it. On a 1000 x 800
  // page the limit is 0.82 * 800000 = 656000, so a 900 x 750 picture (675000) is dropped; on an
  // 800 x 1000 page the limit is 744000 and the same area stays. A square page takes 0.93.
  if (kept.size() > 1) {
    const float ratio = width > height ? 0.82f : 0.93f;
    const float page_area = width * height;
    std::vector<const LayoutRow *> without_pictures;
    for (const LayoutRow *row : kept) {
      if (class_index(row->class_id) == 1) {
        const Clipped c = clip_row(*row, width, height);
        if ((c.x2 - c.x1) * (c.y2 - c.y1) > ratio * page_area)
          continue;
      }
      without_pictures.push_back(row);
    }
    // A page made only of page-sized pictures keeps them: they are all it has.
    if (!without_pictures.empty())
      kept = std::move(without_pictures);
  }

  std::vector<LayoutBox> boxes;
  for (const LayoutRow *row : kept) {
    const Clipped c = clip_row(*row, width, height);
    // Written as a negation so that a NaN corner is rejected along with empty and inverted boxes.
    if (!(c.x1 < c.x2 && c.y1 < c.y2))
      continue;
    boxes.push_back(
        LayoutBox{std::string(layout_label(class_index(row->class_id))), row->score, c.x1, c.y1, c.x2, c.y2});
  }
  return boxes;
}

// ---------------------------------------------------------------------------------------------------------

double box_overlap_area(const json &a, const json &b) {
  const double ax = json_number(a, "x"), ay = json_number(a, "y"), aw = json_number(a, "w"), ah = json_number(a, "h");
  const double bx = json_number(b, "x"), by = json_number(b, "y"), bw = json_number(b, "w"), bh = json_number(b, "h");
  // Each side is clamped by itself: two boxes apart in both directions would otherwise multiply
  // two negative gaps into a positive area. Spans 0..10 and 6..16 share 10 - 6 = 4.
  const double ow = std::max(0.0, std::min(ax + aw, bx + bw) - std::max(ax, bx));
  const double oh = std::max(0.0, std::min(ay + ah, by + bh) - std::max(ay, by));
  return ow * oh;
}

void keep_codes_with_text(std::vector<json> &results) {
  // A "qr" result stays even when its text is blank; other types need some text left after
  // trimming.
  std::erase_if(results, [](const json &result) {
    if (string_at(result, "type") == "qr")
      return false;
    return trim_unicode_space(string_at(result, "text")).empty();
  });
}

bool code_result_precedes(const json &a, const json &b) {
  const int group_a = string_at(a, "type") == "qr" ? 0 : 1;
  const int group_b = string_at(b, "type") == "qr" ? 0 : 1;
  if (group_a != group_b)
    return group_a < group_b;
  // Within a group the larger code comes first, because the key is the negated area: 20 x 10 gives
  // -200 and precedes 5 x 10 with -50.
  const double key_a = json_number(a, "w") * -json_number(a, "h");
  const double key_b = json_number(b, "w") * -json_number(b, "h");
  return total_less(key_a, key_b);
}

[[nodiscard]] std::expected<json, std::string> scale_code_polygon(const json &poly, double sx, double sy) {
  // Input that is not an array gives an empty polygon, not an error. A point with a missing or
  // non-numeric coordinate gets 0 there instead of being skipped, so the number of points is
  // preserved.
  json scaled = json::array();
  if (!poly.is_array())
    return scaled;
  for (const json &point : poly) {
    double x = 0.0, y = 0.0;
    if (point.is_array()) {
      if (point.size() > 0 && point[0].is_number())
        x = point[0].get<double>();
      if (point.size() > 1 && point[1].is_number())
        y = point[1].get<double>();
    }
    const double nx = x * sx, ny = y * sy;
    // One bad point fails the whole polygon, since JSON has no form for infinity or NaN.
    if (!std::isfinite(nx) || !std::isfinite(ny))
      return std::unexpected("kod çokgeni ölçeklenemedi: sonlu olmayan koordinat");
    scaled.push_back(json::array({nx, ny}));
  }
  return scaled;
}

void drop_zones_under_code(std::vector<json> &zones, const json &code, double code_area) {
  std::erase_if(zones, [&](const json &zone) {
    const double overlap = box_overlap_area(zone, code);
    // 1.0 first: a zone whose size is not a number falls back to the floor rather than to NaN.
    double reference = std::max(1.0, json_number(zone, "w") * json_number(zone, "h"));
    // Other zones go when the code covers more than half of them; a seal or figure also goes when
    // it holds more than half of the code. For a 100 x 100 code inside a 400 x 300 zone the
    // overlap is 10000: a figure is measured against 10000 and dropped, a text zone against 120000
    // and kept.
    const std::string_view type = string_at(zone, "type");
    if (type == "seal" || type == "figure")
      reference = std::min(reference, code_area);
    return overlap > 0.5 * reference;
  });
}

// ---------------------------------------------------------------------------------------------------------

std::vector<std::vector<std::string>> grid_rows_from_json(const std::vector<json> &grid) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(grid.size());
  // Items that are not strings become empty cells and elements that are not arrays become empty
  // rows, so later cells and rows keep their positions.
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
  // The result has exactly ncols cells: a short row is padded with empty ones and surplus cells
  // are cut off.
  for (std::size_t i = 0; i < ncols; ++i)
    cells.push_back(i < row.size() ? escape_cell(row[i]) : std::string());
  return cells;
}

std::vector<std::string> row_cells(const std::vector<std::vector<std::string>> &rows, std::size_t ncols) {
  // A named empty row lets both branches of the conditional be references, so the first row is not
  // copied. With no rows the result is ncols empty cells.
  static const std::vector<std::string> no_row;
  return row_cells(rows.empty() ? no_row : rows.front(), ncols);
}

// Reduces text to its lower-cased letters and digits, so "Toplam: 12,5" gives "toplam125". Text
// made only of punctuation or spaces gives an empty key.
std::string text_key(std::string_view text) {
  std::string key;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  // ICU's offsets are 32-bit signed, so bytes past INT32_MAX do not enter the key.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves `i` forward even on malformed bytes and reports them as a negative `c`, so
    // skipping them cannot stall the loop.
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      continue;
    const auto category = static_cast<UCharCategory>(u_charType(c));
    const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
                      category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
    if (!keep)
      continue;
    // The full lower-case mapping of the character alone, in the root locale (never the Turkish dotless rule).
    UChar source[2];
    std::int32_t source_length = 0;
    // Characters above U+FFFF take two UTF-16 units, hence the size of `source`.
    U16_APPEND_UNSAFE(source, source_length, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || lowered_length > 8) {
      continue;
    }
    // At most 8 units reach this point and each needs no more than 3 bytes, so 24 of the 32 bytes
    // suffice.
    char utf8[32];
    std::int32_t utf8_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &utf8_length, lowered, lowered_length, &status);
    if (U_SUCCESS(status))
      key.append(utf8, static_cast<std::size_t>(utf8_length));
  }
  return key;
}

} // namespace varno::doclayer
