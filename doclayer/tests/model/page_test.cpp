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

// Blocks and zones are typed records inside the page record; a stored session whose blocks and zones another
// version or a hand wrote must still come back as the same bytes.
TEST(PageRecordJson, OddBlocksAndZonesKeepTheirBytes) {
  const std::vector<std::string> cases = {
      // Members missing, and members the records do not know, nested too.
      R"({"blocks":[{"text":"yalnız metin"},{},{"type":"table","cells":[{"text":"a"}],"ncols":1},)"
      R"({"x":1,"y":2,"new":{"k":[1,null]}}],"zones":[{"type":"text"},{"label":"seal","later":true},{}]})",
      // Integer versus floating numbers in every numeric member.
      R"({"blocks":[{"x":1.0,"y":2,"w":3,"h":4.5,"fs":12.0,"score":1,"text":"a","type":"text","label":"text"},)"
      R"({"x":1,"y":2,"w":3,"h":4,"fs":12,"score":0.0,"ncols":2.0,"nrows":-1,"cells":[{"r":0.0,"c":-1,"rs":1,"cs":2.0,)"
      R"("x":0,"y":0,"w":1,"h":1,"text":"b","fill":[1,0.5,0]}],"type":"table"}],)"
      R"("zones":[{"x":1.0,"y":2,"w":3,"h":4,"score":1,"type":"text","label":"text"},)"
      R"({"x":1,"y":2,"w":3,"h":4,"score":0.5,"type":"qr","poly":[[1,2.0],[3,4]],"code_text":"Q"}]})",
      // Members of another JSON type.
      R"({"blocks":[{"type":5,"text":["a"],"label":null,"x":"1","score":"iyi","learned":false,"grid":{"a":1},)"
      R"("lines":[{"x":1.5,"text":2}],"font":[],"poly":"yok"}],)"
      R"("zones":[{"type":3,"x":"12","score":"iyi","learned":"evet","text":7,"poly":5,"code_text":null}]})",
      // Empty lists, null members and lists that are no lists.
      R"({"auto_zones":[],"blocks":[],"digital_blocks":[],"zones":[]})",
      R"({"auto_zones":null,"blocks":null,"digital_blocks":{"x":1},"zones":"yok"})",
      // List elements that are no objects.
      R"({"blocks":[null,5,"x",[1],{"text":"a"}],"digital_blocks":[true],"zones":[null,{"type":"text"},[2]]})",
      // What the system writes itself.
      R"({"blocks":[{"fs":30,"h":20,"label":"text","score":0.91,"text":"Dava","type":"text","w":200,"x":10,"y":40}],)"
      R"("zones":[{"h":300,"label":"paragraph_title","score":0.93,"type":"title","w":1200,"x":100,"y":80}]})",
  };
  for (const auto &text : cases) {
    const json stored = json::parse(text);
    EXPECT_EQ(page_record_json(parse_page_record(stored)).dump(), stored.dump()) << text;
    // A list read again from what was written is the same list.
    const PageRecord once = parse_page_record(stored);
    EXPECT_EQ(page_record_json(parse_page_record(page_record_json(once))).dump(), stored.dump()) << text;
  }
}

// A stored member the program sets again is written as set, not as it was stored; the rest stays as stored. An
// element that is no object reads as one that lacks every member.
TEST(PageRecordJson, ChangedBlocksAndZonesAreWrittenAsChanged) {
  auto record = parse_page_record(json::parse(R"({"blocks":[{"text":"eski","score":1,"odd":1},null],)"
                                              R"("zones":[{"type":"text","x":"12"},7]})"));
  ASSERT_TRUE(record.blocks && record.blocks->size() == 2);
  ASSERT_TRUE(record.zones && record.zones->size() == 2);
  EXPECT_EQ((*record.blocks)[0].text, "eski");
  EXPECT_EQ((*record.blocks)[0].score, 1.0);
  (*record.blocks)[0].text = "yeni";
  (*record.blocks)[1].text = "eklenen";
  (*record.zones)[0].box.x = 5;
  (*record.zones)[1].type = "title";
  EXPECT_EQ(page_record_json(record).dump(), R"({"blocks":[{"odd":1,"score":1,"text":"yeni"},{"text":"eklenen"}],)"
                                             R"("zones":[{"type":"text","x":5},{"type":"title"}]})");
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
  EXPECT_EQ(record.zones, std::vector<ZoneRecord>{});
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
