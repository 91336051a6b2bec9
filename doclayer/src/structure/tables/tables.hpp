#pragma once

// Tables of a page's text layer (three detectors over text boxes and vector rulings), the statistics and
// geometric helpers they share, the layout model's box post-processing, the code-result rules and the
// small Markdown cell and text-key helpers.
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

#include <nlohmann/json.hpp>

#include "doclayer/src/model/blocks.hpp"

namespace varno::doclayer {

// ---------------------------------------------------------------------------------------------------------
// Numeric conventions shared by the table, layout and code rules.

// Round half away from zero and convert with saturation to 32 bits; NaN gives 0.
std::int32_t round_to_i32(double value);
// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_less(float a, float b);
bool total_less(double a, double b);
// Minimum and maximum that ignore a NaN operand.
float nan_min(float a, float b);
float nan_max(float a, float b);

// ---------------------------------------------------------------------------------------------------------
// Table model.

// One text piece of the text layer with its font, in page points (origin top left, y downwards).
struct TextBox {
  std::string text;
  std::string family;
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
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
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool bordered = false;
};

// The box of a table found earlier on the same page: left, top, right, bottom.
struct TableArea {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

std::vector<std::vector<std::string>> cells_to_grid(const std::vector<TableCell> &cells, std::uint64_t nrows,
                                                    std::uint64_t ncols);
void drop_empty_columns(TableCandidate &table);
std::vector<float> cluster_positions(std::vector<float> positions, float tolerance);
std::vector<std::pair<float, float>> group_lines_into_rows(std::vector<const TextBox *> lines, float tolerance);
std::vector<std::string> join_cell_texts(const std::vector<std::vector<nlohmann::json>> &groups);
// Stable order by top, then left: the order every detector hands its candidates back in.
void sort_table_candidates(std::vector<TableCandidate> &tables);

// ---------------------------------------------------------------------------------------------------------
// Font statistics.

float median_f32(std::vector<float> values, float fallback);
std::optional<BlockFont> dominant_font_family(const std::vector<const TextBox *> &boxes);
// The family name as cells show it: subset prefix, style suffix and the MT/PS marks removed.
std::string normalise_font_family(std::string_view raw);

// ---------------------------------------------------------------------------------------------------------
// Page rulings, vector clipping and block order.

struct VectorSegment {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

// One vector path of the page as the PDF reader gives it.
struct VectorObject {
  std::vector<VectorSegment> segments;
  bool has_fill = false;
  std::array<float, 3> fill_rgb{};
  bool has_stroke = false;
  std::array<float, 3> stroke_rgb{};
  float x1 = 0.0f; // bounding box, x1 <= x2, y1 <= y2
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

struct FillRect {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

// Horizontal: from x = start to x = end at y = position. Vertical: from y = start to y = end at x = position.
struct Ruling {
  float start = 0.0f;
  float end = 0.0f;
  float position = 0.0f;
};

struct PageRulings {
  std::vector<FillRect> fills;
  std::vector<Ruling> horizontal;
  std::vector<Ruling> vertical;
};

// One text line of the block builder: its text, copies of its pieces and its box.
struct TextLayerLine {
  std::string text;
  std::vector<TextBox> pieces;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

PageRulings collect_page_rulings(const std::vector<VectorObject> &objects);
// True when some object reaches beyond the page by more than one unit, so the objects need clipping.
bool vector_objects_need_clipping(const std::vector<VectorObject> &objects, float width, float height);
[[nodiscard]] std::expected<std::vector<VectorObject>, std::string>
clip_vector_objects(const std::vector<VectorObject> &objects, float left, float right, float top, float bottom,
                    float width, float height);
// Member indices outside the list are passed over.
std::vector<TextLine> block_text_lines(const std::vector<TextLayerLine> &lines,
                                       const std::vector<std::size_t> &members);
std::vector<TextBox> block_pieces(const std::vector<TextLayerLine> &lines, const std::vector<std::size_t> &members);
void sort_text_layer_lines(std::vector<TextLayerLine> &lines);
void sort_blocks_by_position(std::vector<BlockRecord> &blocks);

// ---------------------------------------------------------------------------------------------------------
// Cell assignment and the three detectors, run in this order on every text-layer page.

std::vector<TableCell> assign_table_cells(const std::vector<std::pair<float, float>> &bands,
                                          const std::vector<float> &boundaries,
                                          const std::vector<const TextBox *> &lines,
                                          const std::vector<FillRect> &fills);

// A group of touching rulings (each thickened by 1 across its direction): its box and how many of each kind.
struct RulingCluster {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  std::size_t horizontal = 0;
  std::size_t vertical = 0;
};
// The clusters of touching rulings, in the order of their first ruling (horizontal rulings before vertical).
std::vector<RulingCluster> group_ruling_clusters(const PageRulings &rulings);

// A group of neighbouring shaded rectangles: its box and its fills (indices into the page's fills, in the
// order they joined).
struct FillClusterInfo {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  std::vector<std::size_t> fills;
};
// The clusters of the shaded-table detector, in the order they were made.
std::vector<FillClusterInfo> group_fill_clusters(const std::vector<FillRect> &fills);

std::vector<TableCandidate> table_grid_from_lines(const PageRulings &rulings, std::span<const TextBox> lines,
                                                  std::size_t min_rows, std::size_t min_cols);
std::vector<TableCandidate> detect_ruled_tables(const PageRulings &rulings, std::span<const TextBox> boxes,
                                                std::span<const TableArea> known_tables, float page_width,
                                                float page_height);
std::vector<TableCandidate> recognize_table(std::span<const TextBox> boxes, float page_height,
                                            std::span<const TableArea> known_tables, std::size_t min_rows,
                                            std::size_t min_pieces);

// ---------------------------------------------------------------------------------------------------------
// Layout box post-processing.

struct LayoutRow {
  float class_id = 0.0f;
  float score = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

// The label of a class index of the layout model; indices beyond the table give "text".
std::string_view layout_label(std::int64_t class_index);
[[nodiscard]] std::expected<std::vector<LayoutRow>, std::string>
read_layout_rows(std::span<const float> values, std::size_t row_width, std::size_t row_limit);
std::vector<LayoutBox> postprocess_layout_boxes(const std::vector<LayoutRow> &rows, float width, float height,
                                                float score_threshold);

// ---------------------------------------------------------------------------------------------------------
// Code result rules.

// The area of the intersection of two boxes given as x, y, w, h; 0 when they do not meet.
double box_overlap_area(const nlohmann::json &a, const nlohmann::json &b);
void keep_codes_with_text(std::vector<nlohmann::json> &results);
bool code_result_precedes(const nlohmann::json &a, const nlohmann::json &b);
[[nodiscard]] std::expected<nlohmann::json, std::string> scale_code_polygon(const nlohmann::json &poly, double sx,
                                                                            double sy);
void drop_zones_under_code(std::vector<nlohmann::json> &zones, const nlohmann::json &code, double code_area);

// ---------------------------------------------------------------------------------------------------------
// Markdown cell and text-key helpers.

std::vector<std::vector<std::string>> grid_rows_from_json(const std::vector<nlohmann::json> &grid);
// Strict form: the row holds at least ncols cells; a shorter row is padded with empty cells rather than read past.
std::vector<std::string> row_cells(const std::vector<std::string> &row, std::size_t ncols);
// Padded form: the first row's cells, an absent cell counting as empty.
std::vector<std::string> row_cells(const std::vector<std::vector<std::string>> &rows, std::size_t ncols);
std::string text_key(std::string_view text);

} // namespace varno::doclayer
