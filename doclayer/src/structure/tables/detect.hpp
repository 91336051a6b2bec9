#pragma once

// The three table detectors of a text-layer page, run in this order: shaded cell backgrounds
// (`table_grid_from_lines`, shaded_tables.cpp), frames of ruling lines (`detect_ruled_tables`, ruled_tables.cpp) and
// runs of aligned text (`recognize_table`, aligned_text_tables.cpp); the cell assignment they share (cells.cpp) and
// the clusters of rulings and of fills the first two start from.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {

std::vector<TableCell> assign_table_cells(const std::vector<std::pair<float, float>> &bands,
                                          const std::vector<float> &boundaries,
                                          const std::vector<const TextBox *> &lines,
                                          const std::vector<FillRect> &fills);

// A group of touching rulings (each thickened by 1 across its direction): its box and how many of each kind.
struct RulingCluster {
  CornersF box;
  std::size_t horizontal = 0;
  std::size_t vertical = 0;
};
// The clusters of touching rulings, in the order of their first ruling (horizontal rulings before vertical).
std::vector<RulingCluster> group_ruling_clusters(const PageRulings &rulings);

// A group of neighbouring shaded rectangles: its box and its fills (indices into the page's fills, in the
// order they joined).
struct FillClusterInfo {
  CornersF box;
  std::vector<std::size_t> fills;
};
// The clusters of the shaded-table detector, in the order they were made.
std::vector<FillClusterInfo> group_fill_clusters(const std::vector<FillRect> &fills);

std::vector<TableCandidate> table_grid_from_lines(const PageRulings &rulings, std::span<const TextBox> lines,
                                                  std::size_t min_rows, std::size_t min_cols);
// A frame with drawn row lines is read by its grid: each word goes to the slot of row and column lines that holds
// its centre, so wrapped cell text stays in its cell. A frame whose lines run through words is no table; its box
// is added to `untrusted_frames` (when given) so that no other detector makes a table of that text either.
std::vector<TableCandidate> detect_ruled_tables(const PageRulings &rulings, std::span<const TextBox> boxes,
                                                std::span<const BoxF> known_tables, float page_width, float page_height,
                                                std::vector<BoxF> *untrusted_frames = nullptr);
std::vector<TableCandidate> recognize_table(std::span<const TextBox> boxes, float page_height,
                                            std::span<const BoxF> known_tables, std::size_t min_rows,
                                            std::size_t min_pieces);

} // namespace varno::doclayer
