#pragma once

// Closing a page record from its blocks (Markdown, text, score), the records that stand in for documents that are
// only text, the document stamp every record of a document carries, and the names of the page files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// The `score` of every line (none: 0), the zeros left out.
std::vector<double> nonzero_scores(const std::vector<const OcrRegion *> &lines);
// The same of blocks, each score as the block writes it (one that is no finite number writes null and reads 0).
std::vector<double> nonzero_scores(std::span<const BlockRecord> blocks);

// The mean of the scores taken in order, rounded to three decimals (ties to the even thousandth); nothing for none.
std::optional<double> mean_score(const std::vector<double> &scores);

// Width and height of the image a page was recognised on.
struct RecognitionSize {
  double width = 0.0;
  double height = 0.0;
};

// Puts the blocks into reading order and writes `blocks`, `md`, `text`, `score` and `needs_review` (false), and
// the recognition size where one is given and not 0. Everything else in the record stays.
void finish_page_record(PageRecord &page, std::vector<BlockRecord> blocks, std::optional<RecognitionSize> size);

// The record of a text that could not be turned into analysed pages (source "office", score 1.0).
PageRecord text_page_record(const std::string &text);

// The document keys written into each record of one document: doc, doc_rel, page (from 1), pages_total, kind, file
// and, only when there are some, duplicates.
struct DocumentStamp {
  std::string name;
  std::string doc_rel;
  DocumentKind kind = DocumentKind::Other;
  std::vector<std::string> duplicates;
  std::uint64_t pages_total = 0;
};
void duplicates_record(std::vector<PageRecord> &records, const DocumentStamp &stamp);

// "0001" for the page at index 0: the page number from 1 with at least four digits.
std::string page_file_key(std::size_t index);
// `prefix` followed by the number with at least three digits: doc000, ek012, gorsel1000.
std::string numbered_folder(std::string_view prefix, std::size_t number);

// The prefix that marks the records of an attachment or an embedded image: "\n*(EK: label)*\n\n".
std::string attachment_md_prefix(std::string_view label);

} // namespace varno::doclayer
