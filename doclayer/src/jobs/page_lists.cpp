/*
 * Walks lists of page records once each to name the runs of pages that form a document and to
 * count documents, lost previews and pages to review. Only the naming pass depends on list order
 * and writes to the records.
 */
#include "doclayer/src/jobs/page_lists.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

std::string document_key(const PageRecord &page) {
  const std::string &doc_rel = text_or_empty(page.doc_rel);
  return doc_rel.empty() ? text_or_empty(page.doc) : doc_rel;
}

} // namespace

// Pages a/1, a/2, b/1, a/1 get the keys "a", "a", "b" and "a ~2". A record that is not an object
// keeps its key and does not end the run around it; a missing page number counts as 0, so two such
// pages in a row start two runs.
void assign_page_keys(std::vector<PageRecord> &pages) {
  std::map<std::string, std::uint64_t> runs;
  std::optional<std::string> previous_key;
  std::int64_t previous_page = 0;
  std::string current;
  for (auto &page : pages) {
    if (!page_record_is_object(page)) {
      continue;
    }
    auto key = document_key(page);
    const std::int64_t number = page.page.value_or(0);
    if (!previous_key || *previous_key != key || number <= previous_page) {
      auto run = ++runs[key];
      current = run == 1 ? key : fmt::format("{} ~{}", key, run);
    }
    page.key = current;
    previous_key = key;
    previous_page = number;
  }
}

std::size_t count_documents(const std::vector<PageRecord> &pages) {
  std::set<std::string> keys;
  for (const auto &page : pages) {
    std::string key = text_or_empty(page.doc_rel);
    if (key.empty()) {
      // A record with neither field adds no document, while a present but empty `doc` counts as
      // one.
      if (!page.doc) {
        continue;
      }
      key = *page.doc;
    }
    keys.insert(std::move(key));
  }
  return keys.size();
}

std::size_t count_missing_previews(const std::vector<PageRecord> &records) {
  std::size_t count = 0;
  for (const auto &record : records) {
    if (!text_or_empty(record.prev_path).empty()) {
      std::error_code ec;
      if (!std::filesystem::exists(*record.prev_path, ec)) {
        ++count;
      }
    }
  }
  return count;
}

std::size_t count_needs_review(const std::vector<PageRecord> &records) {
  std::size_t count = 0;
  for (const auto &record : records) {
    count += record.needs_review.value_or(false) ? 1 : 0;
  }
  return count;
}

} // namespace varno::doclayer
