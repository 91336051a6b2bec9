#pragma once

// Tables of a page's text layer (three detectors over text boxes and vector rulings), the statistics and
// geometric helpers they share, the layout model's box post-processing, and the code-result rules.
//
// Every function here is pure: it keeps no state and touches nothing but its arguments. Floats are ordered by
// the IEEE 754 total order and every sort is stable, so results are the same byte for byte on every run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/numeric.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

// ---------------------------------------------------------------------------------------------------------
// Table model.

// One text piece of the text layer with its font, in page points (origin top left, y downwards).
struct TextBox {
  std::string text;
  std::string family;
  BoxF box;
  float size = 0.0f;       // 0 or less when the text layer gives none
  std::uint32_t color = 0; // 0xRRGGBB, 0 is black
  bool bold = false;
  bool italic = false;
};

// One detected table, as the block builder turns it into a table block.
struct TableCandidate {
  std::vector<TableCell> cells;
  std::vector<std::vector<std::string>> grid;
  std::uint64_t ncols = 0;
  std::uint64_t nrows = 0;
  PixelBox box;
  bool bordered = false;
};

std::vector<std::vector<std::string>> cells_to_grid(const std::vector<TableCell> &cells, std::uint64_t nrows,
                                                    std::uint64_t ncols);
void drop_empty_columns(TableCandidate &table);
std::vector<float> cluster_positions(std::vector<float> positions, float tolerance);
std::vector<std::pair<float, float>> group_lines_into_rows(std::vector<const TextBox *> lines, float tolerance);
std::vector<std::string> join_cell_texts(const std::vector<std::vector<OcrRegion>> &groups);
// Stable order by top, then left: the order every detector hands its candidates back in.
void sort_table_candidates(std::vector<TableCandidate> &tables);

// ---------------------------------------------------------------------------------------------------------
// Font statistics.

std::optional<BlockFont> dominant_font_family(const std::vector<const TextBox *> &boxes);
// The family name as cells show it: subset prefix, style suffix and the MT/PS marks removed.
std::string normalise_font_family(std::string_view raw);

} // namespace varno::doclayer
