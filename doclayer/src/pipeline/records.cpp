#include "doclayer/src/pipeline/records.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/model/json_fields.hpp"

namespace varno::doclayer {

using base::json_number;

using nlohmann::json;

namespace {

// A page with no content: source "hata", the note as its Markdown; the caller adds why.
PageRecord failed_page_shape(std::string md) {
  PageRecord record;
  record.blocks.emplace();
  record.img = "";
  record.md = std::move(md);
  record.needs_review = false;
  record.ocr_h = 0;
  record.ocr_w = 0;
  record.orient = 0;
  record.score = 0.0;
  record.source = PageSource::Hata;
  record.text = "";
  record.zones.emplace();
  return record;
}

} // namespace

PageRecord process_page_record(const std::string &doc, const std::string &text, PageSource source) {
  PageRecord record;
  record.blocks.emplace();
  record.doc = doc;
  record.img = "";
  record.md = text;
  record.ocr_h = 0;
  record.ocr_w = 0;
  record.page = 0;
  record.pages_total = 0;
  record.score = 1.0;
  record.source = source;
  record.text = text;
  return record;
}

std::vector<PageRecord> page_entry_json(std::vector<PageRecord> records, const std::string &doc) {
  const auto total = static_cast<std::int64_t>(records.size());
  std::int64_t page = 0;
  for (auto &record : records) {
    record.doc = doc;
    record.page = ++page;
    record.pages_total = total;
  }
  return records;
}

std::vector<BlockRecord> page_ocr_line_blocks(const std::vector<OcrRegion> &lines, LineFields fields) {
  std::vector<BlockRecord> blocks;
  blocks.reserve(lines.size());
  for (const auto &line : lines) {
    BlockRecord block;
    block.type = "text";
    block.label = "text";
    block.box = line.box;
    block.box_form = fields == LineFields::Copied ? CoordinateForm::Whole : CoordinateForm::Floating;
    block.fs = 30;
    block.text = line.text;
    block.score = line.score.value_or(0.0);
    if (fields == LineFields::Copied)
      keep_given_members(block, ocr_region_given_members(line));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

namespace {

bool y_then_x_before(double ay, double ax, double by, double bx) {
  auto y = std::strong_order(ay, by);
  if (y != 0) {
    return y < 0;
  }
  return std::strong_order(ax, bx) < 0;
}

// A coordinate as its JSON form reads back: whole pixels are written as integers, which have no negative zero.
double written_coordinate(double value, CoordinateForm form) {
  return form == CoordinateForm::Whole && value == 0.0 ? 0.0 : value;
}

} // namespace

bool compare_by_y_then_x(const json &a, const json &b) {
  return y_then_x_before(json_number(a, "y"), json_number(a, "x"), json_number(b, "y"), json_number(b, "x"));
}

bool compare_by_y_then_x(const OcrRegion &a, const OcrRegion &b) {
  return y_then_x_before(a.box.y, a.box.x, b.box.y, b.box.x);
}

void sort_by_y_then_x(std::vector<json> &items) {
  std::stable_sort(items.begin(), items.end(), [](const json &a, const json &b) { return compare_by_y_then_x(a, b); });
}

void sort_by_y_then_x(std::vector<ZoneRecord> &zones) {
  std::stable_sort(zones.begin(), zones.end(), [](const ZoneRecord &a, const ZoneRecord &b) {
    return y_then_x_before(written_coordinate(a.box.y, a.box_form), written_coordinate(a.box.x, a.box_form),
                           written_coordinate(b.box.y, b.box_form), written_coordinate(b.box.x, b.box_form));
  });
}

WrittenBlockFields written_block_fields(const BlockRecord &block) {
  if (!block_writes_typed(block)) {
    const json written = serialize_block_record(block);
    return WrittenBlockFields{
        Box{json_number(written, "x"), json_number(written, "y"), json_number(written, "w"), json_number(written, "h")},
        json_number(written, "fs"), json_number(written, "score"), base::json_string(written, "text")};
  }
  const CoordinateForm form = block.box_form;
  // A score that is no finite number is written as null, which reads as 0.
  return WrittenBlockFields{Box{written_coordinate(block.box.x, form), written_coordinate(block.box.y, form),
                                written_coordinate(block.box.w, form), written_coordinate(block.box.h, form)},
                            static_cast<double>(block.fs), std::isfinite(block.score) ? block.score : 0.0, block.text};
}

PageRecord unreadable_document_record(const std::string &reason, const std::string &md) {
  PageRecord record = failed_page_shape(md);
  record.read_error = reason;
  return record;
}

std::vector<PageRecord> unreadable_document_note(const std::string &reason) {
  return {
      unreadable_document_record(reason, "> ⛔ **Bu belge okunamadı** — " + reason +
                                             "\n>\n> Dosya raporda yer alsın diye kaydedildi; içeriği çıkarılamadı.")};
}

std::vector<PageRecord> mark_page_failed(std::vector<std::optional<PageRecord>> slots, std::size_t count) {
  std::vector<PageRecord> records;
  count = std::min(count, slots.size());
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i]) {
      records.push_back(std::move(*slots[i]));
    } else {
      records.push_back(failed_page_record("sayfa işlenemedi (iç hata) — ayrıntı iş günlüğünde"));
    }
  }
  return records;
}

std::vector<PageRecord> set_source_office(std::vector<PageRecord> records) {
  for (auto &record : records) {
    record.source = PageSource::Office;
  }
  return records;
}

namespace {

constexpr int coverage_grid = 400;
constexpr float block_margin = 2.0f;

// Marks the cells of one box; boxes with a coordinate that is not finite mark nothing.
void mark_cells(std::vector<unsigned char> &grid, float x0, float y0, float x1, float y1, float min_x, float min_y,
                float cw, float ch) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return;
  }
  auto bound = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(coverage_grid))); };
  int c0 = bound(std::floor((x0 - min_x) / cw));
  int c1 = bound(std::ceil((x1 - min_x) / cw));
  int r0 = bound(std::floor((y0 - min_y) / ch));
  int r1 = bound(std::ceil((y1 - min_y) / ch));
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) {
      grid[static_cast<std::size_t>(r) * coverage_grid + static_cast<std::size_t>(c)] = 1;
    }
  }
}

} // namespace

json compute_layout_warn(const std::vector<BlockRecord> &blocks, const std::vector<PdfTextRun> &items) {
  if (items.empty()) {
    return nullptr;
  }
  const float big = std::numeric_limits<float>::max();
  float min_x = big, min_y = big, max_x = -big, max_y = -big;
  for (const auto &item : items) {
    // A NaN never wins a comparison, so it is skipped in each run.
    if (item.box.x < min_x) {
      min_x = item.box.x;
    }
    if (item.box.y < min_y) {
      min_y = item.box.y;
    }
    if (item.box.right() > max_x) {
      max_x = item.box.right();
    }
    if (item.box.bottom() > max_y) {
      max_y = item.box.bottom();
    }
  }
  auto extent = [](float span) { return span > 1.0f ? span : 1.0f; };
  const float cw = extent(max_x - min_x) / static_cast<float>(coverage_grid);
  const float ch = extent(max_y - min_y) / static_cast<float>(coverage_grid);

  std::vector<unsigned char> text_grid(coverage_grid * coverage_grid, 0);
  std::vector<unsigned char> block_grid(coverage_grid * coverage_grid, 0);
  for (const auto &item : items) {
    mark_cells(text_grid, item.box.x, item.box.y, item.box.right(), item.box.bottom(), min_x, min_y, cw, ch);
  }
  for (const auto &block : blocks) {
    const auto x = static_cast<float>(block.box.x);
    const auto y = static_cast<float>(block.box.y);
    const auto w = static_cast<float>(block.box.w);
    const auto h = static_cast<float>(block.box.h);
    mark_cells(block_grid, x - block_margin, y - block_margin, x + w + block_margin, y + h + block_margin, min_x, min_y,
               cw, ch);
  }
  std::size_t total = 0;
  std::size_t uncovered = 0;
  for (std::size_t i = 0; i < text_grid.size(); ++i) {
    if (text_grid[i] != 0) {
      ++total;
      if (block_grid[i] == 0) {
        ++uncovered;
      }
    }
  }
  if (total == 0) {
    return nullptr;
  }
  const double share = static_cast<double>(uncovered) / static_cast<double>(total);
  return json{{"ratio", round_score3(share)}, {"warn", share > 0.2}};
}

std::vector<std::string> collect_item_texts(std::span<const BlockRecord> blocks) {
  std::vector<std::string> texts;
  for (const BlockRecord &block : blocks) {
    if (block_writes_typed(block)) {
      if (!block.text.empty())
        texts.push_back(block.text);
    } else if (std::string text = written_block_fields(block).text; !text.empty()) {
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

PageRecord failed_page_record(const std::string &reason) {
  PageRecord record = failed_page_shape("> ⛔ **Bu sayfa işlenemedi** — " + reason);
  record.render_error = reason;
  return record;
}

} // namespace varno::doclayer
