// The typed page record and its JSON form: whatever a session file or a result file holds must come out of a read
// and a write as the same bytes — unknown keys, null members, odd types, integer versus floating numbers and
// Turkish text included — and the typed members must see what the readers of the JSON saw.

#include "doclayer/src/model/page.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

using nlohmann::json;

TEST(PageRecordJson, ReadAndWriteKeepTheBytes) {
  const std::vector<std::string> cases = {
      // What the analysis writes for a scanned page, a text-layer page and a failed page.
      R"({"auto_zones":[{"h":10,"label":"text","type":"text","w":20,"x":1,"y":2}],"blocks":[],"img":"","md":"",)"
      R"("needs_review":true,"ocr_h":1754,"ocr_w":1240,"orient":0,"prev_path":"/o/.varno_pages/p.jpg",)"
      R"("raw_path":"/o/.varno_pages/r.png","score":0.0,"source":"ocr","text":"","work_path":"/o/w.png",)"
      R"("zones":[{"h":10,"label":"text","type":"text","w":20,"x":1,"y":2}]})",
      R"({"blocks":[{"text":"Şikâyetçi: Ayşe Öztürk","type":"text"}],"doc":"dilekçe.pdf","doc_rel":"a/dilekçe.pdf",)"
      R"("file":"dilekçe.pdf","img":"","kind":"pdf","layout_warn":{"ratio":0.25,"warn":true},"md":"# Ğ",)"
      R"("needs_review":false,"ocr_h":841.89,"ocr_w":595.28,"orient":0,"page":1,"pages_total":3,"score":1.0,)"
      R"("source":"dijital","text":"İ ı ş ç ö ü"})",
      R"({"blocks":[],"img":"","md":"> ⛔ **Bu sayfa işlenemedi** — x","needs_review":false,"ocr_h":0,"ocr_w":0,)"
      R"("orient":0,"render_error":"x","score":0.0,"source":"hata","text":"","zones":[]})",
      // Keys a later version adds, in every JSON type, around and between the known ones.
      R"({"a_new":{"nested":[1,2.5,null]},"doc":"x.udf","zz_later":"yeni","mid_key":[true,false],"page":2})",
      // Null members stay null, missing ones stay missing.
      R"({"doc":null,"layout_warn":null,"score":null,"source":null,"zones":null})",
      // Odd types are carried along as they came.
      R"({"page":"3","pages_total":2.0,"needs_review":"evet","ocr_w":"1240","orient":[90],"doc":5,"kind":7})",
      R"({"page":-4,"pages_total":18446744073709551615,"blocks_edited":1,"score":"0.9"})",
      // Integer versus floating numbers.
      R"({"ocr_h":100,"ocr_w":100.0,"orient":-90,"score":1})",
      R"({"orient":0.5,"score":0.987,"ocr_w":1e300,"ocr_h":-0.0})",
      // Texts no enum value has.
      R"({"kind":"docx","source":"udf-metin"})",
      R"({"kind":"PDF","source":"taranmış"})",
      R"({"duplicates":["a/x.pdf","b/x.pdf"],"key":"k1","att_label":"EK-1","read_error":"bozuk",)"
      R"("ocr_error":"motor","digital_blocks":[{"x":1.5}],"blocks_edited":true})",
      // Records that are no object at all.
      R"({})",
      R"(null)",
      R"([1,"iki"])",
      R"("metin")",
      R"(7)",
  };
  for (const auto &text : cases) {
    const json stored = json::parse(text);
    const PageRecord record = stored.get<PageRecord>();
    EXPECT_EQ(json(record).dump(), stored.dump()) << text;
    EXPECT_EQ(page_record_json(parse_page_record(stored)).dump(), stored.dump()) << text;
  }
}

TEST(PageRecordJson, TypedMembersSeeWhatTheFileHolds) {
  const auto record = parse_page_record(
      json::parse(R"({"doc":"dava.pdf","kind":"pdf","page":3,"pages_total":5,"source":"karma","needs_review":true,)"
                  R"("ocr_w":1240,"score":0.5,"orient":-90,"zones":[],"x_new":1})"));
  EXPECT_EQ(record.doc, "dava.pdf");
  ASSERT_TRUE(record.kind.has_value());
  EXPECT_EQ(record.kind->known(), DocumentKind::Pdf);
  EXPECT_EQ(record.page, 3);
  EXPECT_EQ(record.pages_total, 5);
  EXPECT_EQ(page_source_of(record), PageSource::Karma);
  EXPECT_EQ(record.needs_review, true);
  ASSERT_TRUE(record.ocr_w && record.score && record.orient);
  EXPECT_TRUE(record.ocr_w->is_integer());
  EXPECT_EQ(record.ocr_w->value(), 1240.0);
  EXPECT_FALSE(record.score->is_integer());
  EXPECT_EQ(record.orient->value(), -90.0);
  EXPECT_EQ(record.zones, json::array());
  EXPECT_FALSE(record.text.has_value());
  EXPECT_EQ(record.extra, json::parse(R"({"x_new":1})"));

  // An odd value is no typed member, yet the record still carries it under its key.
  const auto odd = parse_page_record(json::parse(R"({"page":"3","source":5,"kind":"docx"})"));
  EXPECT_FALSE(odd.page.has_value());
  EXPECT_EQ(page_member(odd, page_key::page), json("3"));
  EXPECT_FALSE(page_source_of(odd).has_value());
  EXPECT_EQ(page_member(odd, page_key::source), json(5));
  ASSERT_TRUE(odd.kind.has_value());
  EXPECT_FALSE(odd.kind->known().has_value());
  EXPECT_EQ(odd.kind->text(), "docx");
  EXPECT_FALSE(page_member(odd, page_key::doc).has_value());
}

TEST(PageRecordJson, WritingAMemberReplacesWhatWasReadUnderItsKey) {
  auto record = parse_page_record(json::parse(R"({"page":"3","score":"x","other":1})"));
  record.page = 4;
  set_page_member(record, page_key::score, json(0.25));
  set_page_member(record, page_key::orient, json("sola"));
  EXPECT_EQ(page_record_json(record).dump(), R"({"orient":"sola","other":1,"page":4,"score":0.25})");
  erase_page_member(record, page_key::orient);
  erase_page_member(record, page_key::page);
  erase_page_member(record, "absent");
  EXPECT_EQ(page_record_json(record).dump(), R"({"other":1,"score":0.25})");

  // Numbers keep the form they were set in.
  PageRecord made;
  made.ocr_w = 0u;
  made.ocr_h = 0.0;
  made.score = 1.0;
  made.orient = std::round(12.345 * 100.0) / 100.0;
  made.source = PageSource::UdfMetin;
  made.kind = DocumentKind::Office;
  EXPECT_EQ(page_record_json(made).dump(),
            R"({"kind":"office","ocr_h":0.0,"ocr_w":0,"orient":12.35,"score":1.0,"source":"udf-metin"})");
  EXPECT_EQ(page_record_json(PageRecord{}).dump(), "{}");
}

} // namespace
} // namespace varno::doclayer
