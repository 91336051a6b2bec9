// The written names of document kinds, page sources and job states: records, counters and replies carry these
// exact texts, so each value must map to its text and back, and a text no value has must read as nothing.

#include "doclayer/src/model/kinds.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::doclayer {
namespace {

// Checks one enum in both directions: to_string must give the listed text, and parse must turn
// that text back into the same value. The list of refused texts is shared by every enum, so none
// of them may become a real name. They cover the empty text, another letter case ("PDF",
// "Dijital") and a trailing space ("ocr "), so a parser that trims or folds case fails here.
template <class E, class Parse> void expect_names(const std::vector<std::pair<E, const char *>> &cases, Parse parse) {
  for (const auto &[value, text] : cases) {
    EXPECT_EQ(to_string(value), text);
    EXPECT_EQ(parse(text), value) << text;
  }
  for (const char *unknown : {"", "PDF", "Dijital", "ocr ", "bilinmeyen"})
    EXPECT_FALSE(parse(unknown).has_value()) << unknown;
}

TEST(WrittenNames, EveryValueHasItsTextAndBack) {
  // The enum type is spelled out because it cannot be deduced from a braced list. A value left out
  // of these lists is not noticed, so a new enum value needs its own line here.
  expect_names<DocumentKind>({{DocumentKind::Udf, "udf"},
                              {DocumentKind::Pdf, "pdf"},
                              {DocumentKind::Office, "office"},
                              {DocumentKind::Img, "img"},
                              {DocumentKind::Other, "other"}},
                             parse_document_kind);
  expect_names<PageSource>({{PageSource::Dijital, "dijital"},
                            {PageSource::Karma, "karma"},
                            {PageSource::Ocr, "ocr"},
                            {PageSource::Hata, "hata"},
                            {PageSource::Office, "office"},
                            {PageSource::UdfMetin, "udf-metin"}},
                           parse_page_source);
  expect_names<JobStatus>({{JobStatus::Idle, "idle"},
                           {JobStatus::Running, "running"},
                           {JobStatus::Done, "done"},
                           {JobStatus::Error, "error"},
                           {JobStatus::Cancelled, "cancelled"}},
                          parse_job_status);
}

TEST(WrittenNames, PageSourceReadsOnlyAKnownText) {
  using nlohmann::json;
  EXPECT_EQ(page_source_of(parse_page_record(json{{"source", "karma"}})), PageSource::Karma);
  EXPECT_EQ(page_source_of(parse_page_record(json{{"source", "udf-metin"}})), PageSource::UdfMetin);
  // A text no value has, a number and a missing key all end as an empty optional, so a caller has
  // one case to handle.
  EXPECT_FALSE(page_source_of(parse_page_record(json{{"source", "yeni"}})).has_value());
  EXPECT_FALSE(page_source_of(parse_page_record(json{{"source", 1}})).has_value());
  EXPECT_FALSE(page_source_of(parse_page_record(json::object())).has_value());
  // The record is an array that holds the word "karma", but not under the key "source", so it
  // names no source.
  EXPECT_FALSE(page_source_of(parse_page_record(json::array({"karma"}))).has_value());
}

} // namespace
} // namespace varno::doclayer
