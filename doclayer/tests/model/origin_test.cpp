// Where a page's working image comes from, as a session file holds it: a value another version or a hand edit left
// unreadable names no origin (the page then cannot be made again, and says so), never a wrong one.

#include "doclayer/src/model/origin.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

using nlohmann::json;

TEST(PageOrigin, ReadsWhatItWritesAndNothingItCannotUse) {
  const PageOrigin pdf_page{
      .file = "/dava/tarama.pdf", .index = 2, .dpi = 150.0, .fill = true, .turn = 90.0, .deskew = -1.25};
  EXPECT_EQ(parse_page_origin(json(pdf_page)), pdf_page);
  const PageOrigin frame{
      .file = "/dava/kareler.tif", .index = 0, .dpi = std::nullopt, .fill = false, .turn = 0.0, .deskew = 0.0};
  EXPECT_EQ(json(frame).dump(), R"({"file":"/dava/kareler.tif","index":0})");
  EXPECT_EQ(parse_page_origin(json(frame)), frame);

  // A court file's attachment names the court file; a container of a kind it does not know is left out.
  PageOrigin attachment = frame;
  attachment.file = "/o/.varno_pages/doc002/ek000/ek.png";
  attachment.from = OriginContainer{"/dava/karar.udf", 1, TakenFrom::CourtFileAttachment};
  EXPECT_EQ(parse_page_origin(json(attachment)), attachment);
  json unknown_kind = json(attachment);
  unknown_kind["from"]["kind"] = "zip";
  attachment.from.reset();
  EXPECT_EQ(parse_page_origin(unknown_kind), attachment);

  for (const char *unusable :
       {R"("tarama.pdf")", R"({"index":0})", R"({"file":"","index":0})", R"({"file":"a.pdf","index":-1})",
        R"({"file":"a.pdf","index":"1"})", R"({"file":"a.pdf","index":1.5})", R"({"file":"a.pdf","index":0,"dpi":0})",
        R"({"file":"a.pdf","index":0,"dpi":-72})", R"({"file":7,"index":0})"}) {
    EXPECT_FALSE(parse_page_origin(json::parse(unusable))) << unusable;
  }
}

TEST(PageOrigin, TheDocumentIsNamedForThePagesWithAWorkingImageKeepingTheirSteps) {
  std::vector<PageRecord> records(3);
  records[0].work_path = "/o/.varno_pages/doc000/ocr_0001.png";
  records[0].origin = json{{"fill", true}, {"turn", 270}, {"deskew", 0.8}};
  // A page that failed has no working image to make again.
  records[1].source = PageSource::Hata;
  records[2].work_path = "/o/.varno_pages/doc000/work_0003.png";
  name_page_origins(records, "/dava/tarama.pdf", 200.0);

  EXPECT_EQ(
      page_origin_of(records[0]),
      (PageOrigin{.file = "/dava/tarama.pdf", .index = 0, .dpi = 200.0, .fill = true, .turn = 270.0, .deskew = 0.8}));
  EXPECT_FALSE(records[1].origin);
  EXPECT_EQ(
      page_origin_of(records[2]),
      (PageOrigin{.file = "/dava/tarama.pdf", .index = 2, .dpi = 200.0, .fill = false, .turn = 0.0, .deskew = 0.0}));
}

} // namespace
} // namespace varno::doclayer
