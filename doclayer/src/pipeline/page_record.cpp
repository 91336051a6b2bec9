#include "doclayer/src/pipeline/page_record.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/textutil.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/mdgen.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

std::string nonempty_string(const json &record, std::string_view key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

} // namespace

std::vector<double> nonzero_scores(const std::vector<json> &items) {
  std::vector<double> scores;
  for (const auto &item : items) {
    const double score = base::json_number(item, "score");
    if (score != 0.0)
      scores.push_back(score);
  }
  return scores;
}

std::vector<double> nonzero_scores(const std::vector<const json *> &items) {
  std::vector<double> scores;
  for (const json *item : items) {
    const double score = base::json_number(*item, "score");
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

void finish_page_record(PageRecord &page, std::vector<json> blocks, std::optional<RecognitionSize> size) {
  sort_by_y_then_x(blocks);
  const std::vector<double> scores = nonzero_scores(blocks);
  const std::vector<std::string> texts = collect_item_texts(blocks);
  std::string md = render_page_markdown(blocks);
  const std::string att_label = nonempty_string(page, page_key::att_label);
  if (!att_label.empty())
    md = attachment_md_prefix(att_label) + md;
  const std::string render_error = nonempty_string(page, page_key::render_error);
  if (!render_error.empty())
    md = "> ⛔ **Bu sayfanın içeriği tam okunamadı** — " + render_error +
         "\n> (Aşağıdaki metin eksik olabilir; sayfa raporda yer alsın diye kaydedildi.)\n\n" + md;
  page[page_key::md] = std::move(md);
  page[page_key::text] = base::join(texts, "\n");
  if (size) {
    if (size->width != 0.0)
      page[page_key::ocr_w] = size->width;
    if (size->height != 0.0)
      page[page_key::ocr_h] = size->height;
  }
  const bool karma = page_source_of(page) == PageSource::Karma;
  page[page_key::score] = mean_score(scores).value_or(karma ? 1.0 : 0.0);
  page[page_key::blocks] = json(std::move(blocks));
  page[page_key::needs_review] = false;
}

PageRecord text_page_record(const std::string &text) {
  return PageRecord{
      {page_key::source, to_string(PageSource::Office)},
      {page_key::needs_review, false},
      {page_key::img, ""},
      {page_key::ocr_w, 0},
      {page_key::ocr_h, 0},
      {page_key::orient, 0},
      {page_key::zones, json::array()},
      {page_key::blocks, json::array()},
      {page_key::md, text},
      {page_key::text, text},
      {page_key::score, 1.0},
  };
}

void duplicates_record(std::vector<PageRecord> &records, const DocumentStamp &stamp) {
  std::uint64_t page = 0;
  for (auto &record : records) {
    record[page_key::doc] = stamp.name;
    record[page_key::doc_rel] = stamp.doc_rel;
    record[page_key::page] = ++page;
    record[page_key::pages_total] = stamp.pages_total;
    record[page_key::kind] = to_string(stamp.kind);
    record[page_key::file] = stamp.name;
    if (!stamp.duplicates.empty())
      record[page_key::duplicates] = stamp.duplicates;
  }
}

std::string page_file_key(std::size_t index) { return fmt::format("{:04}", index + 1); }

std::string numbered_folder(std::string_view prefix, std::size_t number) {
  return fmt::format("{}{:03}", prefix, number);
}

std::string attachment_md_prefix(std::string_view label) { return fmt::format("\n*(EK: {})*\n\n", label); }

} // namespace varno::doclayer
