#include "doclayer/src/pipeline/page_record.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

using nlohmann::json;

std::vector<double> nonzero_scores(std::span<const BlockRecord> blocks) {
  std::vector<double> scores;
  for (const BlockRecord &block : blocks) {
    const double score = written_block_fields(block).score;
    if (score != 0.0)
      scores.push_back(score);
  }
  return scores;
}

std::vector<double> nonzero_scores(const std::vector<const OcrRegion *> &lines) {
  std::vector<double> scores;
  for (const OcrRegion *line : lines) {
    const double score = line->score.value_or(0.0);
    if (score != 0.0)
      scores.push_back(score);
  }
  return scores;
}

std::optional<double> mean_score(const std::vector<double> &scores) {
  if (scores.empty())
    return std::nullopt;
  double sum = 0.0;
  for (const double score : scores)
    sum += score;
  return round_score3(sum / static_cast<double>(scores.size()));
}

void finish_page_record(PageRecord &page, std::vector<BlockRecord> blocks, std::optional<RecognitionSize> size) {
  // In reading order: a page set in two columns gives its left column first.
  std::vector<WrittenBlockFields> fields;
  fields.reserve(blocks.size());
  std::vector<Box> boxes;
  std::vector<double> heights;
  for (const auto &block : blocks) {
    fields.push_back(written_block_fields(block));
    boxes.push_back(fields.back().box);
    if (const double fs = fields.back().fs; fs > 0.0)
      heights.push_back(fs);
  }
  std::vector<BlockRecord> ordered;
  ordered.reserve(blocks.size());
  std::vector<double> scores;
  std::vector<std::string> texts;
  for (const std::size_t i : reading_order(boxes, base::median_f64(heights, 0.0))) {
    ordered.push_back(std::move(blocks[i]));
    if (fields[i].score != 0.0)
      scores.push_back(fields[i].score);
    if (!fields[i].text.empty())
      texts.push_back(std::move(fields[i].text));
  }
  blocks = std::move(ordered);
  std::string md = render_page_markdown(blocks);
  const std::string &att_label = text_or_empty(page.att_label);
  if (!att_label.empty())
    md = attachment_md_prefix(att_label) + md;
  const std::string &render_error = text_or_empty(page.render_error);
  if (!render_error.empty())
    md = "> ⛔ **Bu sayfanın içeriği tam okunamadı** — " + render_error +
         "\n> (Aşağıdaki metin eksik olabilir; sayfa raporda yer alsın diye kaydedildi.)\n\n" + md;
  page.md = std::move(md);
  page.text = base::join(texts, "\n");
  if (size) {
    if (size->width != 0.0)
      page.ocr_w = size->width;
    if (size->height != 0.0)
      page.ocr_h = size->height;
  }
  const bool karma = page_source_of(page) == PageSource::Karma;
  page.score = mean_score(scores).value_or(karma ? 1.0 : 0.0);
  page.blocks = std::move(blocks);
  page.needs_review = false;
}

PageRecord text_page_record(const std::string &text) {
  PageRecord record;
  record.source = PageSource::Office;
  record.needs_review = false;
  record.img = "";
  record.ocr_w = 0;
  record.ocr_h = 0;
  record.orient = 0;
  record.zones.emplace();
  record.blocks.emplace();
  record.md = text;
  record.text = text;
  record.score = 1.0;
  return record;
}

void duplicates_record(std::vector<PageRecord> &records, const DocumentStamp &stamp) {
  std::uint64_t page = 0;
  for (auto &record : records) {
    record.doc = stamp.name;
    record.doc_rel = stamp.doc_rel;
    record.page = static_cast<std::int64_t>(++page);
    record.pages_total = static_cast<std::int64_t>(stamp.pages_total);
    record.kind = stamp.kind;
    record.file = stamp.name;
    if (!stamp.duplicates.empty())
      record.duplicates = json(stamp.duplicates);
  }
}

std::string page_file_key(std::size_t index) { return fmt::format("{:04}", index + 1); }

std::string numbered_folder(std::string_view prefix, std::size_t number) {
  return fmt::format("{}{:03}", prefix, number);
}

std::string attachment_md_prefix(std::string_view label) { return fmt::format("\n*(EK: {})*\n\n", label); }

} // namespace varno::doclayer
