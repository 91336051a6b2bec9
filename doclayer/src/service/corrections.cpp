/*
 * Matches the edits of a JSON body to analysis page records and writes their zones, blocks and
 * orientation into them. The entry point that takes only the body locks the job state and passes
 * its pages to the one that works on a given list, which looks up each edit's record by key or
 * document name. An edit without a single match is logged and skipped, and the rest still apply.
 * Skipped lines are gathered under the lock and logged after it.
 */
#include "doclayer/src/service/corrections.hpp"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::doclayer {
namespace {

bool page_matches(const PageRecord &record, std::int64_t page) { return record.page == page; }

// An absent member equals nothing, not even an empty text.
bool text_member_equals(const std::optional<std::string> &member, std::string_view text) {
  return member && *member == text;
}

} // namespace

// All records are tried by key before any is tried by name, so a key match wins wherever it
// stands. Names need the full pass to prove uniqueness: with two records of "a.pdf" page 2, the
// second hit gives nothing.
std::optional<std::size_t> find_page_index(const std::vector<PageRecord> &pages, std::string_view identifier,
                                           std::int64_t page, bool doc_only) {
  if (!doc_only) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (page_matches(pages[i], page) && text_member_equals(pages[i].key, identifier)) {
        return i;
      }
    }
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (page_matches(pages[i], page) && text_member_equals(pages[i].doc, identifier)) {
      if (found) {
        return std::nullopt; // two documents with the same name: ambiguous
      }
      found = i;
    }
  }
  return found;
}

CorrectionCount apply_zone_corrections_to(std::vector<PageRecord> &pages, const nlohmann::json &body,
                                          bool skip_orientation, const base::LogSink &log) {
  CorrectionCount count;
  const nlohmann::json *edits = nullptr;
  if (body.is_object()) {
    auto it = body.find("pages");
    if (it != body.end() && it->is_array()) {
      edits = &*it;
    }
  }
  if (edits == nullptr) {
    return count;
  }
  // Counts skipped edits too, so requested minus applied is the number that found no page.
  count.requested = edits->size();
  for (const auto &edit : *edits) {
    std::string identifier;
    bool by_key = false;
    std::optional<std::int64_t> page;
    if (edit.is_object()) {
      auto key = edit.find(page_key::key);
      auto doc = edit.find(page_key::doc);
      // An empty key counts as no key, and the edit is then looked up by document name alone.
      if (key != edit.end() && key->is_string() && !key->get_ref<const std::string &>().empty()) {
        identifier = key->get<std::string>();
        by_key = true;
      } else if (doc != edit.end() && doc->is_string()) {
        identifier = doc->get<std::string>();
      }
      if (auto number = edit.find(page_key::page); number != edit.end()) {
        page = base::json_int64(*number);
      }
    }
    std::optional<std::size_t> index;
    if (page) {
      index = find_page_index(pages, identifier, *page, !by_key);
    }
    if (!index) {
      auto line = fmt::format("[UYARI] düzeltme eşleşmedi ya da belirsiz: belge=Some({}) page={} (yeniden analiz "
                              "sonrası sayfa kaymış ya da aynı adlı birden çok belge) → ATLANDI",
                              base::debug_quoted(identifier), page ? fmt::format("Some({})", *page) : "None");
      log(line);
      continue;
    }
    auto &record = pages[*index];
    if (auto zones = edit.find(page_key::zones); zones != edit.end()) {
      set_page_member(record, page_key::zones, *zones);
    }
    auto blocks = edit.find(page_key::blocks);
    auto edited_it = edit.find(page_key::blocks_edited);
    bool blocks_edited = edited_it != edit.end() && edited_it->is_boolean() && edited_it->get<bool>();
    // An empty list replaces the blocks only when the edit marks them as edited: [] with the mark
    // clears them, [] without it leaves the record's blocks alone. The mark is only ever set here,
    // so a later unmarked edit does not take it back.
    if (blocks != edit.end() && blocks->is_array() && (blocks_edited || !blocks->empty())) {
      set_page_member(record, page_key::blocks, *blocks);
      if (blocks_edited) {
        record.blocks_edited = true;
      }
    }
    if (!skip_orientation) {
      if (auto orient = edit.find(page_key::orient); orient != edit.end() && !orient->is_null()) {
        set_page_member(record, page_key::orient, *orient);
      }
    }
    // A matched edit counts as applied even when it carried no member to change.
    ++count.applied;
  }
  return count;
}

CorrectionCount apply_zone_corrections(const nlohmann::json &body, bool skip_orientation, const base::LogSink &log) {
  // The lines wait until the job state is free again: a job's log pushes its lines as events into that state.
  std::vector<std::string> skipped;
  CorrectionCount count;
  {
    auto job = lock_job_state();
    count = apply_zone_corrections_to(job->pages, body, skip_orientation,
                                      [&skipped](const std::string &line) { skipped.push_back(line); });
  }
  for (const auto &line : skipped)
    log(line);
  return count;
}

} // namespace varno::doclayer
