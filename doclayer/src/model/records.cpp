/*
 * Small helpers for page records: gathering the texts of recognised items, and the record that
 * stands for a page whose processing failed.
 */
#include "doclayer/src/model/records.hpp"

#include <nlohmann/json.hpp>

namespace varno::doclayer {

std::vector<std::string> collect_item_texts(const std::vector<nlohmann::json> &items) {
  std::vector<std::string> texts;
  // Items that are no object, or whose `text` is missing, empty or not a string, are skipped, so a
  // position in the result need not match the item's position.
  for (const auto &item : items) {
    if (!item.is_object()) {
      continue;
    }
    auto it = item.find("text");
    if (it != item.end() && it->is_string() && !it->get_ref<const std::string &>().empty()) {
      texts.push_back(it->get<std::string>());
    }
  }
  return texts;
}

PageRecord failed_page_record(const std::string &reason) {
  return PageRecord{
      {"blocks", nlohmann::json::array()},
      {"img", ""},
      {"md", "> ⛔ **Bu sayfa işlenemedi** — " + reason},
      {"needs_review", false},
      {"ocr_h", 0u},
      {"ocr_w", 0u},
      {"orient", 0u},
      {"render_error", reason},
      {"score", 0.0},
      {"source", "hata"},
      {"text", ""},
      {"zones", nlohmann::json::array()},
  };
}

} // namespace varno::doclayer
