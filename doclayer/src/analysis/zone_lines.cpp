#include "doclayer/src/analysis/zone_lines.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/src/json_members.hpp"
#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/model/json_fields.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/codes.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

using base::json_number;

using nlohmann::json;

namespace {

std::vector<double> line_heights(const LineRefs &lines) {
  std::vector<double> heights;
  heights.reserve(lines.size());
  for (const OcrRegion *line : lines)
    heights.push_back(line->box.h);
  return heights;
}

std::vector<OcrRegion> regions_of(const LineRefs &lines) {
  std::vector<OcrRegion> regions;
  regions.reserve(lines.size());
  for (const OcrRegion *line : lines)
    regions.push_back(*line);
  return regions;
}

// Truncated toward zero, and kept in 32 bits.
std::int32_t whole_pixels(double v) { return base::saturate_i32(base::trunc_i64(v)); }

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = base::decode_utf8_at(text, i, c);
    bool space = false;
    if (length == 0)
      length = 1;
    else
      space = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    if (!space && !in_word)
      ++words;
    in_word = !space;
    i += length;
  }
  return words;
}

bool centre_in_zone(const ZoneRecord &zone, double cx, double cy) {
  if (zone.poly && zone.poly->size() > 2) {
    const std::vector<Point> &poly = *zone.poly;
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
      const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
      const double d = (yj - yi) == 0.0 ? 0.000000001 : yj - yi;
      if ((yi > cy) != (yj > cy) && cx < (xj - xi) * (cy - yi) / d + xi)
        inside = !inside;
    }
    return inside;
  }
  return zone.box.x <= cx && cx <= zone.box.right() && zone.box.y <= cy && cy <= zone.box.bottom();
}

// Top to bottom, then left to right, in the IEEE total order of the numbers.
bool zone_before(const ZoneRecord &a, const ZoneRecord &b) {
  const auto y = std::strong_order(a.box.y, b.box.y);
  if (y != 0)
    return y < 0;
  return std::strong_order(a.box.x, b.box.x) < 0;
}

} // namespace

void sort_refs_reading_order(LineRefs &refs) {
  std::stable_sort(refs.begin(), refs.end(),
                   [](const OcrRegion *a, const OcrRegion *b) { return compare_by_y_then_x(*a, *b); });
}

LineRefs refs_of(const std::vector<OcrRegion> &items) {
  LineRefs refs;
  refs.reserve(items.size());
  for (const auto &item : items)
    refs.push_back(&item);
  return refs;
}

LineRefs confident_lines(const LineRefs &lines) {
  LineRefs kept;
  for (const OcrRegion *line : lines)
    if (line->score.value_or(0.0) >= 0.8)
      kept.push_back(line);
  return kept;
}

std::string lines_text(const LineRefs &lines) { return ocr_lines_text(regions_of(lines)); }

BlockRecord build_page_blocks(const ZoneRecord &zone, const LineRefs &lines, const RgbImage *page, double page_slope,
                              double column_right) {
  BlockRecord block;
  block.type = zone.type.empty() ? std::string("text") : zone.type;
  block.label = zone.label.empty() ? block.type : zone.label;
  block.box = to_box(
      PixelBox{whole_pixels(zone.box.x), whole_pixels(zone.box.y), whole_pixels(zone.box.w), whole_pixels(zone.box.h)});
  double text_height = base::upper_median(line_heights(lines), 0.0);
  if (lines.empty() || text_height == 0.0)
    text_height =
        static_cast<double>(std::max<std::int64_t>(base::trunc_i64(0.05 * static_cast<double>(block.box.h)), 16));
  block.fs = whole_pixels(text_height);
  block.score = mean_score(nonzero_scores(lines)).value_or(0.0);
  block.poly = zone.poly;
  block.poly_form = zone.poly_form;
  block.learned = zone.learned;
  if (!zone.learned)
    if (const auto learned = zone.extra.find("learned"); learned != zone.extra.end())
      block.null_learned = learned->is_null();

  const std::string &type = block.type;
  if (type == "qr" || type == "barcode") {
    const std::string code = base::trim_unicode_space(zone.code_text.value_or(std::string()));
    block.code_text = code;
    block.text = code;
    const std::string read = base::trim_unicode_space(lines_text(confident_lines(lines)));
    if (!read.empty())
      block.ocr_text = read;
    return block;
  }
  if (type == "table") {
    if (lines.empty()) {
      block.grid = std::vector<std::vector<std::string>>{};
      return block;
    }
    const std::vector<OcrRegion> regions = regions_of(lines);
    if (auto table = group_lines_into_columns(regions, page)) {
      block.grid = std::move(table->grid);
      if (!table->cells.empty()) {
        block.cells = std::move(table->cells);
        block.ncols = table->ncols;
        block.nrows = table->nrows;
        block.bordered = false;
        block.ocr_table = true;
      }
    } else {
      block.grid = group_lines_into_blocks(regions);
    }
    block.text = lines_text(lines);
    return block;
  }
  block.text = ocr_paragraphs_text(regions_of(lines), page_slope, column_right);
  if (!lines.empty()) {
    LineRefs sorted = lines;
    sort_refs_reading_order(sorted);
    std::vector<TextLine> objects;
    objects.reserve(sorted.size());
    for (const OcrRegion &line : regions_of(sorted))
      objects.push_back(block_line(line));
    block.lines = std::move(objects);
  }
  return block;
}

void text_block_from_lines(const LineRefs &lines, std::vector<BlockRecord> &blocks, double page_slope) {
  if (lines.empty())
    return;
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = x0;
  double x1 = -x0;
  double y1 = -x0;
  for (const OcrRegion *line : lines) {
    const double x = line->box.x;
    const double y = line->box.y;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + line->box.w);
    y1 = std::max(y1, y + line->box.h);
  }
  ZoneRecord zone;
  zone.type = "text";
  zone.label = "text";
  zone.box = Box{x0, y0, x1 - x0, y1 - y0};
  blocks.push_back(build_page_blocks(zone, lines, nullptr, page_slope));
}

std::u32string normalized_text(std::string_view text) {
  return base::alphanumeric_key(text, base::KeyCasing::whole_text_first);
}

std::vector<OcrRegion> ocr_zone_crops(OcrBackend &ocr, const RgbImage &image, std::int64_t left, std::int64_t top,
                                      std::int64_t right, std::int64_t bottom, const std::filesystem::path &folder,
                                      std::uint32_t min_side, std::vector<std::string> &notes,
                                      const base::LogSink &log) {
  left = std::max<std::int64_t>(left, 0);
  top = std::max<std::int64_t>(top, 0);
  right = std::min<std::int64_t>(right, image.width);
  bottom = std::min<std::int64_t>(bottom, image.height);
  if (!(left < right && top < bottom))
    return {};
  // The cut stands on white: the engine's detector finds the ink that touches an image's edge badly, and cuts the
  // dot of an İ, the marks of Ü and Ş or a line's last letter there. Lines come back in the cut's coordinates.
  const auto margin = static_cast<std::uint32_t>(std::max<std::int64_t>(16, image.width / 100));
  const auto cw = static_cast<std::uint32_t>(right - left) + 2 * margin;
  const auto ch = static_cast<std::uint32_t>(bottom - top) + 2 * margin;
  std::uint32_t tw = std::max({cw, min_side, ch / 12});
  if (tw < 65)
    tw = 64;
  std::uint32_t th = std::max({ch, min_side, cw / 12});
  if (th < 65)
    th = 64;
  const std::uint32_t canvas_w = std::max(tw, cw);
  const std::uint32_t canvas_h = std::max(th, ch);
  RgbImage crop{canvas_w, canvas_h, {}};
  crop.pixels.assign(static_cast<std::size_t>(canvas_w) * canvas_h * 3, 255);
  for (std::uint32_t y = 0; y + 2 * margin < ch; ++y) {
    const std::size_t from = ((static_cast<std::size_t>(top) + y) * image.width + static_cast<std::size_t>(left)) * 3;
    const std::size_t to = (std::size_t{y + margin} * canvas_w + margin) * 3;
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), std::size_t{cw - 2 * margin} * 3,
                crop.pixels.begin() + static_cast<std::ptrdiff_t>(to));
  }
  const std::filesystem::path crop_path = folder / "crop.png";
  if (auto written = write_png(crop_path, crop); !written) {
    log(fmt::format("[HATA] zone kırpması yazılamadı ({}): {}", base::path_text(crop_path), written.error()));
    notes.push_back("bölge kırpması yazılamadı: " + written.error());
    return {};
  }
  const std::vector<OcrPageRecord> results = ocr.ocr_page_images({crop_path.string()});
  if (results.empty())
    return {};
  const OcrPageRecord &first = results.front();
  if (first.ocr_error)
    notes.push_back(*first.ocr_error);
  std::vector<OcrRegion> lines = first.regions;
  for (OcrRegion &line : lines) {
    line.box.x -= margin;
    line.box.y -= margin;
    line.given.erase("x");
    line.given.erase("y");
  }
  return lines;
}

ZoneRecord zone_code_text(const RgbImage &image, const ZoneRecord &zone, double sx, double sy,
                          const CodeFormatSet &code_formats) {
  ZoneRecord copy = zone;
  if (zone.type != "qr" && zone.type != "barcode")
    return copy;
  if (zone.code_text && !base::trim_unicode_space(*zone.code_text).empty())
    return copy;
  std::string text = scan_zone_codes(image, zone, sx, sy, code_formats);
  if (!text.empty())
    copy.code_text = std::move(text);
  return copy;
}

void retype_text_heavy_zone(ZoneRecord &zone, const LineRefs &lines) {
  if ((zone.type != "seal" && zone.type != "figure") || lines.size() < 8)
    return;
  double ink = 0.0;
  for (const OcrRegion *line : lines)
    ink += line->box.w * line->box.h;
  const double ratio = ink / std::max(zone.box.w * zone.box.h, 1.0);
  if (ratio < 0.15)
    return;
  zone.type = "text";
  if (zone.label.empty())
    zone.label = "belge-foto";
}

LineRefs filter_seal_figure_lines(const LineRefs &lines) {
  const bool few = lines.size() < 3;
  LineRefs kept;
  for (const OcrRegion *line : lines) {
    const std::string text = base::trim_unicode_space(line->text);
    const double score = line->score.value_or(0.0);
    if (text.empty())
      continue;
    const bool keep = few ? score >= 0.9 && (has_ascii_digit(text) || word_count(text) >= 2) : score >= 0.6;
    if (keep)
      kept.push_back(line);
  }
  return kept;
}

bool line_repeats_block_text(std::span<const BlockRecord> blocks, const OcrRegion &line) {
  const std::u32string text = normalized_text(line.text);
  if (text.size() <= 3)
    return false;
  const double cx = line.box.x + line.box.w * 0.5;
  const double cy = line.box.y + line.box.h * 0.5;
  for (const BlockRecord &block : blocks) {
    const WrittenBlockFields written = written_block_fields(block);
    const Box &b = written.box;
    if (!(b.x <= cx && cx <= b.x + b.w && b.y <= cy && cy <= b.y + b.h))
      continue;
    if (normalized_text(written.text).find(text) != std::u32string::npos)
      return true;
  }
  return false;
}

bool keep_unseen_line(std::vector<AcceptedLine> &accepted, const OcrRegion &line) {
  AcceptedLine candidate{line.box, normalized_text(line.text)};
  if (!candidate.text.empty()) {
    for (const auto &a : accepted) {
      const bool same_text = a.text == candidate.text ||
                             (candidate.text.size() >= 8 && (a.text.find(candidate.text) != std::u32string::npos ||
                                                             candidate.text.find(a.text) != std::u32string::npos));
      if (!same_text)
        continue;
      const double inter = intersection_area(candidate.box, a.box);
      double uni = candidate.box.area() + a.box.area() - inter;
      if (uni <= 0.0)
        uni = 1.0;
      if (inter / uni > 0.6)
        return false;
    }
  }
  accepted.push_back(std::move(candidate));
  return true;
}

int zone_type_priority(const ZoneRecord &zone) {
  const std::string &t = zone.type;
  if (t == "qr" || t == "text" || t == "title" || t == "table" || t == "barcode")
    return 0;
  return t == "hdrftr" ? 1 : 2;
}

std::vector<BlockRecord> zone_blocks_from_lines(const std::vector<OcrRegion> &lines,
                                                const std::vector<ZoneRecord> &zones, const RgbImage *page) {
  std::vector<std::size_t> order(zones.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int pa = zone_type_priority(zones[a]);
    const int pb = zone_type_priority(zones[b]);
    if (pa != pb)
      return pa < pb;
    return zone_before(zones[a], zones[b]);
  });
  // A line goes to the first zone in that order whose outline holds its centre; among zones of that zone's
  // priority that hold the centre too, to the one that holds most of the line's box. The layout model's boxes of
  // stacked one-line blocks ("ESAS NO : …" over "KARAR NO : …") overlap by a few pixels, and the zone margins add
  // more: by order alone the upper zone would take the lower line as well, and the lower zone would be left empty.
  // On a turned page a label's middle can lie in the box of the label line above as well, and more of the label
  // inside it: the line's row (the label and its value beside it) is measured instead, so that a label stays with
  // its value.
  const std::vector<std::vector<std::size_t>> partners = row_partners(lines);
  const auto share_inside = [&](const ZoneRecord &zone, std::size_t l) {
    double inside = 0.0, all = 0.0;
    const auto add = [&](const OcrRegion &line) {
      const Box box{line.box.x, line.box.y, line.box.w, line.box.h};
      if (box.w > 0.0 && box.h > 0.0) {
        inside += intersection_area(zone.box, box);
        all += box.area();
      }
    };
    add(lines[l]);
    for (const std::size_t p : partners[l])
      add(lines[p]);
    return all > 0.0 ? inside / all : 0.0;
  };
  std::vector<std::optional<std::size_t>> owner(lines.size());
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const double cx = lines[l].box.x + lines[l].box.w * 0.5;
    const double cy = lines[l].box.y + lines[l].box.h * 0.5;
    std::optional<int> priority;
    double best_share = -1.0;
    for (const std::size_t z : order) {
      if (priority && zone_type_priority(zones[z]) != *priority)
        break;
      if (!centre_in_zone(zones[z], cx, cy))
        continue;
      priority = zone_type_priority(zones[z]);
      const double share = share_inside(zones[z], l);
      if (share > best_share) {
        best_share = share;
        owner[l] = z;
      }
    }
  }
  // The layout model's table box often leaves out a narrow first or last column (the row numbers of a ruled
  // table): a line that no zone holds, level with the table's rows and at most three line heights beside its box,
  // is a cell of the table, and the table's box takes it in, unless it stands in the page's next column. Without
  // this the numbers come out below the table as one paragraph of stray digits.
  std::vector<Box> text_zones;
  for (const ZoneRecord &zone : zones)
    if (zone.type == "text" || zone.type == "title")
      text_zones.push_back(zone.box);
  std::vector<std::optional<Box>> widened(zones.size());
  // A zone grown to hold a line placed in it from outside its box.
  const auto widen = [&](std::size_t z, const Box &box) {
    Box &grown = widened[z] ? *widened[z] : widened[z].emplace(zones[z].box);
    const double x2 = std::max(grown.right(), box.right()), y2 = std::max(grown.bottom(), box.bottom());
    grown.x = std::min(grown.x, box.x);
    grown.y = std::min(grown.y, box.y);
    grown.w = x2 - grown.x;
    grown.h = y2 - grown.y;
  };
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (owner[l])
      continue;
    const Box box = lines[l].box;
    const double cy = box.y + 0.5 * box.h;
    for (const std::size_t z : order) {
      const Box &table = zones[z].box;
      if (zones[z].type != "table" || zones[z].poly || !(table.y <= cy && cy <= table.bottom()))
        continue;
      const double gap = std::max(table.x - box.right(), box.x - table.right());
      if (!(box.h > 0.0 && gap <= 3.0 * box.h) || in_a_column_beside(box, table, text_zones))
        continue;
      owner[l] = z;
      Box &grown = widened[z] ? *widened[z] : widened[z].emplace(table);
      const double left = std::min(grown.x, box.x), right = std::max(grown.right(), box.right());
      grown.x = left;
      grown.w = right - left;
      break;
    }
  }
  // The layout model's box of a numbered paragraph often starts at its text, leaving out the item's number set in
  // the margin before it; left alone, the numbers come out as paragraphs of their own after the items they number.
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (owner[l])
      continue;
    for (const std::size_t z : order) {
      if ((zones[z].type != "text" && zones[z].type != "title") || zones[z].poly)
        continue;
      bool beside = false;
      for (std::size_t m = 0; m < lines.size() && !beside; ++m)
        beside = owner[m] == z && item_marker_before(lines[l], lines[m]);
      if (!beside)
        continue;
      owner[l] = z;
      Box &grown = widened[z] ? *widened[z] : widened[z].emplace(zones[z].box);
      const double right = grown.right();
      grown.x = std::min(grown.x, lines[l].box.x);
      grown.w = right - grown.x;
      break;
    }
  }
  // Lines just past a paragraph's box, labels whose rows climb out of their stack's zone, and rows the layout cut at
  // their word gaps; a zone drawn round a turned outline keeps the lines it holds.
  std::vector<Box> boxes;
  std::vector<std::string> classes;
  for (const ZoneRecord &zone : zones) {
    boxes.push_back(zone.box);
    classes.push_back(zone.poly ? std::string() : zone.type);
  }
  std::vector<std::optional<std::size_t>> placed = owner;
  take_lines_at_the_edges_of_text_zones(lines, boxes, classes, order, placed);
  take_marks_into_their_items_zone(lines, classes, placed);
  take_labels_beside_their_values(lines, boxes, classes, placed);
  join_rows_cut_apart(lines, boxes, classes, placed);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (placed[l] == owner[l] || !placed[l])
      continue;
    owner[l] = placed[l];
    widen(*owner[l], lines[l].box);
  }
  // A row whose ink lay outside the layout's boxes became a zone of its own (score 0) while the rows over and under
  // it, near enough to the boxes around to get none, went to no zone when the engine's boxes proved tighter: they
  // would group around it and print it apart, out of order. Lines in no zone stacked over or under such a zone's
  // one line, as lines in no zone group among themselves, go to that zone.
  const auto stacked = [](const OcrRegion &a, const OcrRegion &b) {
    return a.box.y <= b.box.y ? stands_under(a, b) : stands_under(b, a);
  };
  for (std::size_t z = 0; z < zones.size(); ++z) {
    if (zones[z].type != "text" || zones[z].poly || zones[z].score != 0.0)
      continue;
    std::vector<std::size_t> stack;
    for (std::size_t l = 0; l < lines.size(); ++l)
      if (owner[l] == z)
        stack.push_back(l);
    if (stack.size() != 1)
      continue;
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t l = 0; l < lines.size(); ++l) {
        if (owner[l] || base::trim_unicode_space(lines[l].text).empty() ||
            std::none_of(stack.begin(), stack.end(), [&](std::size_t m) { return stacked(lines[l], lines[m]); }))
          continue;
        owner[l] = z;
        widen(z, lines[l].box);
        stack.push_back(l);
        grew = true;
      }
    }
  }
  std::vector<BlockRecord> blocks;
  const double page_slope = page_rows_slope(lines);
  for (const std::size_t z : order) {
    const ZoneRecord &zone = zones[z];
    LineRefs mine;
    for (std::size_t l = 0; l < lines.size(); ++l)
      if (owner[l] == z)
        mine.push_back(&lines[l]);
    ZoneRecord copy = zone;
    if (widened[z])
      copy.box = *widened[z];
    retype_text_heavy_zone(copy, mine);
    blocks.push_back(build_page_blocks(copy, mine, page, page_slope, column_right_edge(lines, regions_of(mine))));
  }

  LineRefs leftover;
  for (std::size_t l = 0; l < lines.size(); ++l)
    if (!owner[l])
      leftover.push_back(&lines[l]);
  sort_refs_reading_order(leftover);
  for (const auto &group : free_line_groups(regions_of(leftover), boxes, classes)) {
    LineRefs refs;
    for (const std::size_t i : group)
      refs.push_back(leftover[i]);
    text_block_from_lines(refs, blocks, page_slope);
  }
  order_blocks_for_reading(blocks);
  return blocks;
}

} // namespace varno::doclayer
