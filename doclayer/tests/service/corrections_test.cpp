/*
 * Checks how page corrections sent as JSON find their stored page record and what they change in
 * it. Some tests run the edits on a vector of their own, others on the pages held in the shared
 * job state. Records are built from JSON by the parser and mostly read back as JSON, so the
 * expectations cover that round trip too. Tests that use the job state put their own pages in
 * first and let go of the lock before they apply anything.
 */
#include "doclayer/src/service/corrections.hpp"

#include <gtest/gtest.h>

#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// The tests refer to these records by index, so their order matters. Records 0 and 1 share
// document and page and differ only in key, which makes "a.pdf" page 1 ambiguous by document.
// Record 2 is the only one of its document, and record 3 holds its page as a floating-point
// number.
std::vector<PageRecord> sample_pages() {
  return parse_page_records(json::array({
      json{{"key", "a.pdf"}, {"doc", "a.pdf"}, {"page", 1}, {"orient", 0}, {"zones", json::array()}},
      json{{"key", "a.pdf ~2"}, {"doc", "a.pdf"}, {"page", 1}, {"orient", 0}},
      json{{"key", "b.pdf"}, {"doc", "b.pdf"}, {"page", 2}, {"blocks", json::array({json{{"text", "x"}}})}},
      json{{"key", "c.pdf"}, {"doc", "c.pdf"}, {"page", 3.0}},
  }));
}

TEST(ProjectFindPageIndex, ByKeyThenByUniqueDocument) {
  auto pages = sample_pages();
  struct Case {
    const char *identifier;
    std::int64_t page;
    bool doc_only;
    std::optional<std::size_t> index;
  };
  // The second and third rows differ only in the last flag: with keys allowed "a.pdf" page 1 is
  // record 0, by document alone both 0 and 1 fit and nothing is returned. The page has to match as
  // well, so "b.pdf" page 3 finds nothing.
  const Case cases[] = {
      {"a.pdf ~2", 1, false, 1},
      {"a.pdf", 1, false, 0},           // key match wins over the ambiguous document
      {"a.pdf", 1, true, std::nullopt}, // two records of the same name and page
      {"b.pdf", 2, true, 2},
      {"b.pdf", 3, false, std::nullopt},
      {"c.pdf", 3, false, std::nullopt}, // a fractional page number never matches
      {"", 1, false, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(find_page_index(pages, c.identifier, c.page, c.doc_only), c.index)
        << c.identifier << " " << c.page << " " << c.doc_only;
  }
}

TEST(ProjectZoneCorrections, AppliesEditsAndCountsUnmatched) {
  auto pages = sample_pages();
  json body = {{"pages", json::array({
                             // empty key falls back to the (unique) document
                             json{{"key", ""}, {"doc", "b.pdf"}, {"page", 2}, {"zones", json::array({1})}},
                             // doc-based edit on an ambiguous document: unmatched
                             json{{"doc", "a.pdf"}, {"page", 1}, {"zones", json::array({2})}},
                             json{{"key", "a.pdf ~2"}, {"page", 1}, {"orient", 90}},
                             json{{"key", "a.pdf"}, {"page", "1"}},
                             json{{"key", "a.pdf"}, {"page", 1}},
                         })}};
  testing::internal::CaptureStderr();
  auto count = apply_zone_corrections_to(pages, body, false, base::log_to_stderr);
  auto err = testing::internal::GetCapturedStderr();
  // The first, third and fifth edits land. The fifth names a page but changes nothing and still
  // counts as applied. The requested count takes in the unmatched edits too.
  EXPECT_EQ(count.applied, 3u);
  EXPECT_EQ(count.requested, 5u);
  EXPECT_EQ(page_record_json(pages[2])["zones"], json::array({1}));
  EXPECT_EQ(page_record_json(pages[1])["orient"], 90);
  EXPECT_EQ(page_record_json(pages[0])["zones"], json::array()) << "the unmatched edit must not land anywhere";
  // The warnings come in the order of the edits. The second edit is ambiguous. The fourth has its
  // page as the string "1", which reads as no page at all, and as it names no document its key is
  // shown instead.
  EXPECT_EQ(err,
            "[UYARI] düzeltme eşleşmedi ya da belirsiz: belge=Some(\"a.pdf\") page=Some(1) (yeniden analiz sonrası "
            "sayfa kaymış ya da aynı adlı birden çok belge) → ATLANDI\n"
            "[UYARI] düzeltme eşleşmedi ya da belirsiz: belge=Some(\"a.pdf\") page=None (yeniden analiz sonrası "
            "sayfa kaymış ya da aynı adlı birden çok belge) → ATLANDI\n");
}

TEST(ProjectZoneCorrections, BlocksAndOrientationRules) {
  struct Case {
    json edit;
    bool skip_orientation;
    json expected_blocks;
    bool expected_edited_flag;
    json expected_orient;
  };
  const json old_blocks = json::array({json{{"text", "x"}}});
  const json new_blocks = json::array({json{{"text", "y"}}});
  // An empty block list clears the blocks only when the edit says they were edited; a filled list
  // replaces them without that flag. Blocks that are no array are ignored together with their
  // flag. A null orientation changes nothing, other values are stored as they come, even 12.5 or a
  // string, unless orientation is skipped.
  const Case cases[] = {
      {json{{"blocks", json::array()}, {"blocks_edited", false}}, false, old_blocks, false, 0},
      {json{{"blocks", json::array()}, {"blocks_edited", true}}, false, json::array(), true, 0},
      {json{{"blocks", new_blocks}}, false, new_blocks, false, 0},
      {json{{"blocks", "x"}, {"blocks_edited", true}}, false, old_blocks, false, 0},
      {json{{"orient", nullptr}}, false, old_blocks, false, 0},
      {json{{"orient", 180}}, false, old_blocks, false, 180},
      {json{{"orient", 180}}, true, old_blocks, false, 0},
      {json{{"orient", 12.5}}, false, old_blocks, false, 12.5},
      {json{{"orient", "sola"}}, false, old_blocks, false, "sola"},
  };
  for (const auto &c : cases) {
    std::vector<PageRecord> pages = {
        parse_page_record(json{{"key", "k"}, {"page", 1}, {"blocks", old_blocks}, {"orient", 0}})};
    // The rows hold only the fields under test; the key and page that lead the edit to its record
    // are added to a copy.
    auto edit = c.edit;
    edit["key"] = "k";
    edit["page"] = 1;
    auto count =
        apply_zone_corrections_to(pages, json{{"pages", json::array({edit})}}, c.skip_orientation, base::log_to_stderr);
    // Finding the record is what counts, so even an edit whose fields are all ignored is applied.
    EXPECT_EQ(count.applied, 1u) << c.edit.dump();
    EXPECT_EQ(page_record_json(pages[0])["blocks"], c.expected_blocks) << c.edit.dump();
    EXPECT_EQ(pages[0].blocks_edited.value_or(false), c.expected_edited_flag) << c.edit.dump();
    EXPECT_EQ(page_record_json(pages[0])["orient"], c.expected_orient) << c.edit.dump();
  }
}

TEST(ProjectZoneCorrections, BodyWithoutPagesAndJobStateVariant) {
  // A "pages" value that is no array is taken as no edits, not as an error.
  auto none = apply_zone_corrections(json{{"pages", "x"}}, false, base::log_to_stderr);
  EXPECT_EQ(none.requested, 0u);
  {
    auto job = lock_job_state();
    job->pages = {parse_page_record(json{{"key", "k"}, {"doc", "k"}, {"page", 4}})};
  }
  auto count = apply_zone_corrections(json{{"pages", json::array({json{{"doc", "k"}, {"page", 4}}})}}, false,
                                      base::log_to_stderr);
  EXPECT_EQ(count.applied, 1u);
  EXPECT_EQ(count.requested, 1u);
}

// The recognition start may tell a job's log, which pushes its lines into the job state: the unmatched edit's
// line reaches it once the batch has landed and the state is free again.
TEST(ProjectZoneCorrections, UnmatchedLineReachesAJobsLog) {
  {
    auto job = lock_job_state();
    job->pages = {parse_page_record(json{{"key", "k"}, {"doc", "k"}, {"page", 4}})};
    job->events.clear();
  }
  const auto start = JobClock::now();
  testing::internal::CaptureStderr();
  auto count = apply_zone_corrections(
      json{{"pages", json::array({json{{"doc", "k"}, {"page", 4}}, json{{"doc", "yok.pdf"}, {"page", 1}}})}}, false,
      [start](const std::string &line) { log_line(start, line); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count.applied, 1u);
  const std::string warning = "[UYARI] düzeltme eşleşmedi ya da belirsiz: belge=Some(\"yok.pdf\") page=Some(1)";
  // The "s] " is the end of the log's time prefix, so this shows the line went through log_line
  // without depending on the time passed.
  EXPECT_NE(err.find("s] " + warning), std::string::npos) << err;
  std::vector<std::string> logged;
  for (const auto &event : lock_job_state()->events)
    if (event.payload.value("kind", "") == "log")
      logged.push_back(event.payload.value("line", ""));
  // The matched edit writes no log line, so the single line belongs to the unmatched one.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(warning), std::string::npos) << logged[0];
}

} // namespace
} // namespace varno::doclayer
