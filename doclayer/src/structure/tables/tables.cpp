#include "doclayer/src/structure/tables/tables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/src/text.hpp"

namespace varno::doclayer {

namespace {

using json = nlohmann::json;

float centre_y(const TextBox &box) { return box.box.y + box.box.h * 0.5f; }

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::vector<std::vector<std::string>> cells_to_grid(const std::vector<TableCell> &cells, std::uint64_t nrows,
                                                    std::uint64_t ncols) {
  const std::uint64_t rows = std::max<std::uint64_t>(nrows, 1);
  const std::uint64_t cols = std::max<std::uint64_t>(ncols, 1);
  // Every slot is materialised, so refuse sizes no page could produce instead of exhausting memory.
  constexpr std::uint64_t max_slots = std::uint64_t{1} << 24;
  if (rows > max_slots || cols > max_slots || rows * cols > max_slots)
    return {};
  std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(cols));
  for (const auto &cell : cells) {
    if (cell.r >= rows || cell.c >= cols)
      continue;
    auto &slot = grid[cell.r][cell.c];
    if (slot.empty())
      slot = cell.text;
    else
      slot += " " + cell.text;
  }
  return grid;
}

void drop_empty_columns(TableCandidate &table) {
  const std::uint64_t ncols = table.ncols;
  if (ncols < 3)
    return;
  std::vector<bool> used(ncols, false);
  for (const auto &cell : table.cells)
    if (cell.c < ncols && !base::trim_unicode_space(cell.text).empty())
      used[cell.c] = true;
  const auto used_count = static_cast<std::uint64_t>(std::count(used.begin(), used.end(), true));
  if (used_count < 2 || used_count == ncols)
    return;
  std::vector<std::uint64_t> prefix(ncols, 0);
  std::uint64_t running = 0;
  for (std::uint64_t i = 0; i < ncols; ++i) {
    prefix[i] = running;
    if (used[i])
      ++running;
  }
  for (auto &cell : table.cells) {
    // A cell outside the grid has no column to move to; it keeps its numbers and stays out of the grid.
    if (cell.c >= ncols)
      continue;
    const std::uint64_t span = cell.cs == 0 ? 1 : cell.cs;
    const std::uint64_t end = span > ncols - cell.c ? ncols : cell.c + span;
    const std::uint64_t new_end = end < ncols ? prefix[end] : used_count;
    const std::uint64_t start = prefix[cell.c];
    cell.c = std::min(start, used_count - 1);
    cell.cs = new_end > start ? new_end - start : 0;
    if (cell.cs == 0)
      cell.cs = 1;
  }
  table.ncols = used_count;
  table.grid = cells_to_grid(table.cells, table.nrows, table.ncols);
}

std::vector<float> cluster_positions(std::vector<float> positions, float tolerance) {
  if (positions.empty())
    return {};
  std::stable_sort(positions.begin(), positions.end(), [](float a, float b) { return base::total_less(a, b); });
  std::vector<float> means;
  float sum = positions[0];
  float count = 1.0f;
  float previous = positions[0];
  for (std::size_t i = 1; i < positions.size(); ++i) {
    const float p = positions[i];
    if (p - previous <= tolerance) {
      sum += p;
      count += 1.0f;
    } else {
      means.push_back(sum / count);
      sum = p;
      count = 1.0f;
    }
    previous = p;
  }
  means.push_back(sum / count);
  return means;
}

std::vector<std::pair<float, float>> group_lines_into_rows(std::vector<const TextBox *> lines, float tolerance) {
  std::vector<std::pair<float, float>> bands;
  if (lines.empty())
    return bands;
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TextBox *a, const TextBox *b) { return base::total_less(centre_y(*a), centre_y(*b)); });
  for (const TextBox *line : lines) {
    if (!bands.empty()) {
      auto &band = bands.back();
      if (centre_y(*line) - (band.first + band.second) * 0.5f <= tolerance) {
        band.first = base::nan_min(band.first, line->box.y);
        band.second = base::nan_max(band.second, line->box.bottom());
        continue;
      }
    }
    bands.emplace_back(line->box.y, line->box.bottom());
  }
  return bands;
}

std::vector<std::string> join_cell_texts(const std::vector<std::vector<OcrRegion>> &groups) {
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  for (const auto &group : groups) {
    std::vector<const OcrRegion *> regions;
    for (const auto &region : group)
      regions.push_back(&region);
    std::stable_sort(regions.begin(), regions.end(),
                     [](const OcrRegion *a, const OcrRegion *b) { return base::total_less(a->box.x, b->box.x); });
    std::string joined;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (i > 0)
        joined += ' ';
      joined += regions[i]->text;
    }
    texts.push_back(std::move(joined));
  }
  return texts;
}

void sort_table_candidates(std::vector<TableCandidate> &tables) {
  std::stable_sort(tables.begin(), tables.end(), [](const TableCandidate &a, const TableCandidate &b) {
    if (a.box.y != b.box.y)
      return a.box.y < b.box.y;
    return a.box.x < b.box.x;
  });
}

// ---------------------------------------------------------------------------------------------------------

std::string normalise_font_family(std::string_view raw) {
  std::string_view name = raw;
  if (const auto plus = name.rfind('+'); plus != std::string_view::npos)
    name = name.substr(plus + 1);
  if (const auto dash = name.find('-'); dash != std::string_view::npos)
    name = name.substr(0, dash);
  std::string family(name);
  // One left-to-right pass per mark: letters that meet only once a mark is cut out (MMTT) are not a mark.
  for (const std::string_view mark : {std::string_view("MT"), std::string_view("PS")}) {
    std::string kept;
    std::size_t from = 0;
    for (auto at = family.find(mark); at != std::string::npos; at = family.find(mark, from)) {
      kept.append(family, from, at - from);
      from = at + mark.size();
    }
    kept.append(family, from);
    family = std::move(kept);
  }
  if (family.empty())
    family = "serif";
  return family;
}

std::optional<BlockFont> dominant_font_family(const std::vector<const TextBox *> &boxes) {
  if (boxes.empty())
    return std::nullopt;
  std::vector<float> sizes;
  sizes.reserve(boxes.size());
  for (const TextBox *box : boxes)
    sizes.push_back(box->size);
  const float median = base::median_f32(std::move(sizes), 10.0f);
  BlockFont font;
  font.size = std::round(median * 10.0f) / 10.0f;

  // Ties go to the value that comes first in box order.
  std::map<std::string_view, std::size_t> family_counts;
  std::map<std::uint32_t, std::size_t> color_counts;
  std::size_t bold = 0;
  for (const TextBox *box : boxes) {
    ++family_counts[box->family];
    ++color_counts[box->color];
    if (box->bold)
      ++bold;
  }
  std::string_view best_family;
  std::size_t best_family_count = 0;
  std::uint32_t best_color = 0;
  std::size_t best_color_count = 0;
  for (const TextBox *box : boxes) {
    if (const std::size_t n = family_counts[box->family]; n > best_family_count) {
      best_family_count = n;
      best_family = box->family;
    }
    if (const std::size_t n = color_counts[box->color]; n > best_color_count) {
      best_color_count = n;
      best_color = box->color;
    }
  }
  font.family = normalise_font_family(best_family);
  if (best_color != 0)
    font.color = fmt::format("#{:06x}", best_color);
  font.bold = 2 * bold >= boxes.size();
  return font;
}

} // namespace varno::doclayer
