#include "doclayer/src/jobs/page_lists.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/textutil.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

std::string document_key(const json &page) {
  auto doc_rel = base::json_string(page, page_key::doc_rel.data());
  return doc_rel.empty() ? base::json_string(page, page_key::doc.data()) : doc_rel;
}

bool is_nonempty_text(const json &record, std::string_view key) {
  if (!record.is_object()) {
    return false;
  }
  const auto it = record.find(key);
  return it != record.end() && it->is_string() && !it->get_ref<const std::string &>().empty();
}

} // namespace

void assign_page_keys(std::vector<PageRecord> &pages) {
  std::map<std::string, std::uint64_t> runs;
  std::optional<std::string> previous_key;
  std::int64_t previous_page = 0;
  std::string current;
  for (auto &page : pages) {
    if (!page.is_object()) {
      continue;
    }
    auto key = document_key(page);
    std::int64_t number = 0;
    if (auto it = page.find(page_key::page); it != page.end()) {
      number = base::json_int64(*it).value_or(0);
    }
    if (!previous_key || *previous_key != key || number <= previous_page) {
      auto run = ++runs[key];
      current = run == 1 ? key : fmt::format("{} ~{}", key, run);
    }
    page[page_key::key] = current;
    previous_key = key;
    previous_page = number;
  }
}

std::size_t count_documents(const std::vector<PageRecord> &pages) {
  std::set<std::string> keys;
  for (const auto &page : pages) {
    std::string key = base::json_string(page, page_key::doc_rel.data());
    if (key.empty()) {
      const auto doc = page.is_object() ? page.find(page_key::doc) : page.end();
      if (!page.is_object() || doc == page.end() || !doc->is_string()) {
        continue;
      }
      key = doc->get<std::string>();
    }
    keys.insert(std::move(key));
  }
  return keys.size();
}

std::size_t count_missing_previews(const std::vector<PageRecord> &records) {
  std::size_t count = 0;
  for (const auto &record : records) {
    if (is_nonempty_text(record, page_key::prev_path)) {
      std::error_code ec;
      if (!std::filesystem::exists(record[page_key::prev_path].get<std::string>(), ec)) {
        ++count;
      }
    }
  }
  return count;
}

std::size_t count_needs_review(const std::vector<PageRecord> &records) {
  std::size_t count = 0;
  for (const auto &record : records) {
    if (record.is_object()) {
      const auto it = record.find(page_key::needs_review);
      count += it != record.end() && it->is_boolean() && it->get<bool>() ? 1 : 0;
    }
  }
  return count;
}

} // namespace varno::doclayer
