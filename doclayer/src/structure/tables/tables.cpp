#include "doclayer/src/structure/tables/tables.hpp"
#include "doclayer/src/structure/tables/detect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

namespace {

using json = nlohmann::json;

float centre_y(const TextBox &box) { return box.y + box.h * 0.5f; }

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
    if (cell.c < ncols && !trim_unicode_space(cell.text).empty())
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
  std::stable_sort(positions.begin(), positions.end(), [](float a, float b) { return total_less(a, b); });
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
                   [](const TextBox *a, const TextBox *b) { return total_less(centre_y(*a), centre_y(*b)); });
  for (const TextBox *line : lines) {
    if (!bands.empty()) {
      auto &band = bands.back();
      if (centre_y(*line) - (band.first + band.second) * 0.5f <= tolerance) {
        band.first = nan_min(band.first, line->y);
        band.second = nan_max(band.second, line->y + line->h);
        continue;
      }
    }
    bands.emplace_back(line->y, line->y + line->h);
  }
  return bands;
}

std::vector<std::string> join_cell_texts(const std::vector<std::vector<json>> &groups) {
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  for (const auto &group : groups) {
    std::vector<const json *> regions;
    for (const auto &region : group)
      regions.push_back(&region);
    std::stable_sort(regions.begin(), regions.end(), [](const json *a, const json *b) {
      return total_less(json_number(*a, "x"), json_number(*b, "x"));
    });
    std::string joined;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (i > 0)
        joined += ' ';
      const json &region = *regions[i];
      if (region.is_object()) {
        const auto it = region.find("text");
        if (it != region.end() && it->is_string())
          joined += it->get_ref<const std::string &>();
      }
    }
    texts.push_back(std::move(joined));
  }
  return texts;
}

void sort_table_candidates(std::vector<TableCandidate> &tables) {
  std::stable_sort(tables.begin(), tables.end(), [](const TableCandidate &a, const TableCandidate &b) {
    if (a.y != b.y)
      return a.y < b.y;
    return a.x < b.x;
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
  const float median = median_f32(std::move(sizes), 10.0f);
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

// ---------------------------------------------------------------------------------------------------------

std::vector<TableCell> assign_table_cells(const std::vector<std::pair<float, float>> &bands,
                                          const std::vector<float> &boundaries,
                                          const std::vector<const TextBox *> &lines,
                                          const std::vector<FillRect> &fills) {
  std::vector<TableCell> cells;
  if (boundaries.size() < 2)
    return cells;
  const std::size_t n = boundaries.size() - 1;

  struct CellGroup {
    std::size_t column = 0;
    float right = 0.0f;
    std::vector<const TextBox *> lines;
  };

  for (std::size_t r = 0; r < bands.size(); ++r) {
    const float top = bands[r].first;
    const float bottom = bands[r].second;
    std::vector<const TextBox *> row_lines;
    for (const TextBox *line : lines) {
      const float cy = centre_y(*line);
      if (cy >= top - 2.0f && cy <= bottom + 2.0f)
        row_lines.push_back(line);
    }
    if (row_lines.empty())
      continue;

    // Column groups keep the row's line order; a map keeps them in ascending column order.
    std::map<std::size_t, std::vector<const TextBox *>> by_column;
    std::vector<float> sizes;
    for (const TextBox *line : row_lines) {
      std::size_t best = 0;
      float best_distance = std::fabs(line->x - boundaries[0]);
      for (std::size_t k = 1; k < n; ++k) {
        const float distance = std::fabs(line->x - boundaries[k]);
        if (distance < best_distance) {
          best = k;
          best_distance = distance;
        }
      }
      by_column[best].push_back(line);
      if (line->size > 0.0f)
        sizes.push_back(line->size);
    }
    const float gap = std::max(0.2f * median_f32(std::move(sizes), 10.0f), 2.0f);

    std::vector<CellGroup> groups;
    for (auto &[column, members] : by_column) {
      float left = std::numeric_limits<float>::quiet_NaN();
      float right = std::numeric_limits<float>::quiet_NaN();
      for (const TextBox *line : members) {
        left = nan_min(left, line->x);
        right = nan_max(right, line->x + line->w);
      }
      if (!groups.empty() && left - groups.back().right < gap) {
        auto &previous = groups.back();
        previous.lines.insert(previous.lines.end(), members.begin(), members.end());
        previous.right = nan_max(previous.right, right);
        continue;
      }
      groups.push_back(CellGroup{column, right, members});
    }

    for (std::size_t g = 0; g < groups.size(); ++g) {
      const CellGroup &group = groups[g];
      const std::size_t next = g + 1 < groups.size() ? groups[g + 1].column : n;
      const std::size_t span = std::max<std::size_t>(next - group.column, 1);
      const float left = boundaries[group.column];
      const float right = boundaries[std::min(group.column + span, n)];

      TableCell cell;
      cell.r = r;
      cell.c = group.column;
      cell.rs = 1;
      cell.cs = span;
      cell.x = round_to_i32(left);
      cell.y = round_to_i32(top);
      cell.w = std::max(round_to_i32(right - left), 1);
      cell.h = std::max(round_to_i32(bottom - top), 1);

      const float px = (left + right) * 0.5f;
      const float py = (top + bottom) * 0.5f;
      for (const FillRect &fill : fills) {
        if (fill.x1 - 1.0f <= px && px <= fill.x2 + 1.0f && fill.y1 - 1.0f <= py && py <= fill.y2 + 1.0f) {
          if (nan_max(nan_max(fill.r, fill.g), fill.b) >= 0.25f)
            cell.fill = std::array<float, 3>{fill.r, fill.g, fill.b};
          break;
        }
      }

      std::vector<const TextBox *> ordered = group.lines;
      std::stable_sort(ordered.begin(), ordered.end(), [](const TextBox *a, const TextBox *b) {
        const std::int32_t band_a = round_to_i32(a->y * 0.25f);
        const std::int32_t band_b = round_to_i32(b->y * 0.25f);
        if (band_a != band_b)
          return band_a < band_b;
        return total_less(a->x, b->x);
      });
      std::string text;
      for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0)
          text += ' ';
        text += ordered[i]->text;
      }
      cell.text = trim_unicode_space(text);

      if (auto font = dominant_font_family(group.lines))
        cell.font = TextSpan{font->size, font->family, font->bold, false, font->color};
      cells.push_back(std::move(cell));
    }
  }
  return cells;
}

} // namespace varno::doclayer
