/*
 * Checks how a UDF archive becomes text, attachments and notes, from the XML inside it up to the
 * archive as a whole. The first tests feed XML strings straight to the text extraction, including
 * tables that are located by offsets into the text. The later ones write small ZIP files into a
 * scratch folder and read them back, covering the choice of the content member, character sets,
 * size limits and logging. The last test covers recognition, which is stricter about the member's
 * location than reading is.
 */
#include "doclayer/src/inputs/udf.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/zipreader.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/udf_fixture.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::write_zip;

// The inner text goes in unescaped, so a case can pass CDATA markup, broken markup or bytes that
// are not UTF-8.
std::string content_xml(const std::string &inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><template><content>" + inner + "</content><properties/></template>";
}

TEST(UdfText, CdataSectionsAndFallbacks) {
  struct Case {
    std::string xml, text;
  };
  // The cases follow a falling order of preference: CDATA sections that fill a content element,
  // then CDATA anywhere, then the raw inside of the first closed content element, with its markup
  // and references left as they are. A section of blanks counts as nothing found, which is why
  // "yedek" wins over it. Several sections are trimmed and joined by a line feed.
  const std::vector<Case> cases = {
      {content_xml("<![CDATA[ Metin ]]>"), "Metin"},
      {content_xml("<![CDATA[Birinci]]>") + "<content>\n <![CDATA[İkinci]]> </content>", "Birinci\nİkinci"},
      {"<content>Ham &amp; <b>metin</b></content><content>iki</content>", "Ham &amp; <b>metin</b>"},
      {"<a><![CDATA[dışarıda]]></a><content>x</content>", "dışarıda"},
      {content_xml("<![CDATA[   ]]>") + "<x><![CDATA[yedek]]></x>", "yedek"},
      {content_xml("<![CDATA[kapanmamış"), "<![CDATA[kapanmamış"},
      {"<content> yalnız açılış", ""},
      {content_xml("<![CDATA[a]]>x"), "a"}, // not followed by </content>: counts only in the second pass
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(extract_udf_text(c.xml), c.text) << c.xml;
  // The flag limits the search to sections inside a content element; without it b, which lies
  // outside, is collected too.
  EXPECT_EQ(collect_cdata_sections("<content><![CDATA[a]]></content><![CDATA[b]]>", true),
            std::vector<std::string>{"a"});
  EXPECT_EQ(collect_cdata_sections("<content><![CDATA[a]]></content><![CDATA[b]]>", false),
            (std::vector<std::string>{"a", "b"}));
}

TEST(UdfText, TablesOfTheCourtEditorBecomeMarkdownTables) {
  const std::string xml = testing::court_content_xml(testing::court_decision_with_parties());
  EXPECT_EQ(extract_udf_text(xml), testing::kCourtDecisionText);

  // Line ends as XML reads them (CR LF is one line feed), a pipe in a cell, a cell of a letter outside the BMP
  // (two UTF-16 units) and a table alone in the text.
  const testing::CourtElement only_table =
      testing::court_table({{{"Kalem"}, {"Tutar"}}, {{"Harç | peşin"}, {"1.250,00 \xF0\x9F\x92\xB0"}}});
  // The carriage returns are added after the offsets were computed, so the cells land correctly
  // only if each CR LF counts as one unit.
  EXPECT_EQ(extract_udf_text(base::replace_all(testing::court_content_xml({only_table}), "\n", "\r\n")),
            "| Kalem | Tutar |\n| --- | --- |\n| Harç \\| peşin | 1.250,00 \xF0\x9F\x92\xB0 |");

  // A table that cannot be placed keeps the text as it stands: nothing is lost.
  const std::size_t first_cell = testing::utf16_units("T.C.\nANKARA 3. ASLİYE HUKUK MAHKEMESİ\n");
  // Offsets count UTF-16 units, not bytes. The two heading lines take 5 + 33 = 38 units, while in
  // UTF-8 each İ needs two bytes and the same text takes 40. The first cell's piece is therefore
  // 38 to 43, and the second cell starts at 43. These strings must match the fixture's markup
  // character for character, or the replacements below find nothing.
  const std::string first_piece = fmt::format("startOffset=\"{}\" length=\"5\"", first_cell);
  const std::string second_cell = fmt::format("<cell><paragraph><content family=\"Times New Roman\" size=\"12\" "
                                              "startOffset=\"{}\" length=\"9\" /></paragraph></cell>",
                                              first_cell + 5);
  struct Case {
    const char *name;
    std::string from, to;
  };
  // Each case damages one thing and leaves the text itself alone. In the nested table case
  // substr(6) drops the opening <cell>, so the inner table ends up in the same cell as the
  // original paragraph.
  const Case cases[] = {
      {"an offset past the text", first_piece, "startOffset=\"5000\" length=\"5\""},
      {"text between the cells that no cell holds", second_cell, "<cell></cell>"},
      {"a table inside a cell", second_cell, "<cell><table><row><cell/></row></table>" + second_cell.substr(6)},
      {"a piece without its length", first_piece, fmt::format("startOffset=\"{}\"", first_cell)},
      {"markup that does not parse", "</elements>", "</elemente>"},
  };
  // The expected fallback is the full text section, trimmed, with no table in it; one bad cell
  // gives up the table layout for the whole document.
  const std::string plain = base::trim_unicode_space(collect_cdata_sections(xml, true).front());
  for (const auto &c : cases) {
    const std::string changed = base::replace_all(xml, c.from, c.to);
    // A pattern that no longer occurs in the fixture would leave the XML intact and test nothing,
    // so the case stops here under its own name.
    ASSERT_NE(changed, xml) << c.name;
    EXPECT_EQ(extract_udf_text(changed), plain) << c.name;
  }
}

TEST(UdfNote, AppendsWhatCouldNotBeProcessed) {
  // The text is trimmed even when there is nothing to report, and no note is added then.
  EXPECT_EQ(append_udf_unprocessed_note({" metin \n", {}, {}}), "metin");
  EXPECT_EQ(append_udf_unprocessed_note({"", {}, {}}), "");
  EXPECT_EQ(
      append_udf_unprocessed_note({"metin", {}, {"`a.docx` — desteklenmeyen tür", "`b` — desteklenmeyen tür"}}),
      "metin\n\n> ⚠️ **[Varno notu] Bu UDF içinde işlenemeyen 2 öğe var:** `a.docx` — desteklenmeyen tür; "
      "`b` "
      "— "
      "desteklenmeyen tür");
  // With no text the note stands first, without the blank line that otherwise separates it.
  EXPECT_EQ(append_udf_unprocessed_note({"", {}, {"`x` — desteklenmeyen tür"}}),
            "> ⚠️ **[Varno notu] Bu UDF içinde işlenemeyen 1 öğe var:** `x` — desteklenmeyen tür");
}

TEST(UdfRead, TextAttachmentsAndNotes) {
  testing::ScratchDir dir;
  const fs::path udf = dir.path / "karar.udf";
  // The signature, the metadata XML and the folder entry must vanish silently, while a .docx and a
  // name without an extension are reported. The metadata is larger than content.xml, so this also
  // shows that the name content.xml beats size. Extensions match in either case.
  write_zip(udf, {
                     {.name = "content.xml", .data = content_xml("<![CDATA[ Sayın Mahkeme, dilekçemdir. ]]>")},
                     {.name = "imza.sgn", .data = "imza"},
                     {.name = "ek/metadata.xml", .data = std::string(5000, 'm')},
                     {.name = "EK1.PDF", .data = "%PDF-1.4"},
                     {.name = "foto.JPEG", .data = "jpeg"},
                     {.name = "ekler/", .data = ""},
                     {.name = "notlar.docx", .data = "docx"},
                     {.name = "ab", .data = ""},
                     {.name = "\x98"
                              "ZET.pdf",
                      .data = "cp437"},
                 });
  const auto doc = read_udf(udf, base::log_to_stderr);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->text, "Sayın Mahkeme, dilekçemdir.");
  // Attachments keep their order in the archive, and their names keep their original case.
  ASSERT_EQ(doc->attachments.size(), 3u);
  EXPECT_EQ(doc->attachments[0].name, "EK1.PDF");
  EXPECT_EQ(doc->attachments[0].data, "%PDF-1.4");
  EXPECT_EQ(doc->attachments[1].name, "foto.JPEG");
  EXPECT_EQ(doc->attachments[2].name, "ÿZET.pdf"); // names without the UTF-8 flag are code page 437
  EXPECT_EQ(doc->unprocessed,
            (std::vector<std::string>{"`notlar.docx` — desteklenmeyen tür", "`ab` — desteklenmeyen tür"}));
}

TEST(UdfRead, ContentMemberChoiceAndCharsets) {
  testing::ScratchDir dir;
  std::string utf16 = "\xFF\xFE"s;
  // Each unit is written low byte first, as the FF FE mark announces. The range includes the
  // literal's terminating zero, so one zero unit follows the closing tag; it does not reach the
  // extracted text.
  for (const char16_t c : u"<content><![CDATA[Şahıs]]></content>") {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  write_zip(dir.path / "a.udf", {{.name = "belge/Content.XML", .data = utf16}});
  EXPECT_EQ(read_udf(dir.path / "a.udf", base::log_to_stderr)->text, "Şahıs");

  // Neither member is called content.xml, so size decides. The XML declaration says UTF-8, but DE
  // FD F0 is not valid UTF-8, and the bytes decide over the declaration.
  write_zip(dir.path / "b.udf", {{.name = "kucuk.xml", .data = content_xml("<![CDATA[küçük]]>")},
                                 {.name = "buyuk.xml", .data = content_xml("<![CDATA[\xDE\xFD\xF0 büyük]]>")}});
  // The larger XML member wins; its windows-1254 bytes decode as such (and the UTF-8 ü bytes turn to 1254 too).
  EXPECT_EQ(read_udf(dir.path / "b.udf", base::log_to_stderr)->text, "Şığ bÃ¼yÃ¼k");

  // An archive without any XML is still a valid document: empty text, with its attachments kept.
  write_zip(dir.path / "c.udf", {{.name = "EK.pdf", .data = "pdf"}});
  const auto no_xml = read_udf(dir.path / "c.udf", base::log_to_stderr);
  ASSERT_TRUE(no_xml.has_value());
  EXPECT_EQ(no_xml->text, "");
  EXPECT_EQ(no_xml->attachments.size(), 1u);
}

TEST(UdfRead, RefusalsAndBombs) {
  testing::ScratchDir dir;
  // The s suffix keeps the zero byte inside the string; a plain literal would be cut off there.
  testing::write_file(dir.path / "rar.udf", "Rar!\x1A\x07\x00 not a zip"s);
  EXPECT_EQ(read_udf(dir.path / "rar.udf", base::log_to_stderr).error(),
            "UDF bir ZIP arşivi değil (RAR/şifreli olabilir)");
  EXPECT_FALSE(read_udf(dir.path / "yok.udf", base::log_to_stderr).has_value());

  // 9 << 20 is 9437184 bytes, the figure the message must carry. Zeros compress extremely well, so
  // the ratio is what gives this member away.
  write_zip(dir.path / "bomba.udf", {{.name = "content.xml", .data = content_xml("x")},
                                     {.name = "sifir.pdf", .data = std::string(9u << 20, '\0')}});
  const auto bomb = read_udf(dir.path / "bomba.udf", base::log_to_stderr);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_TRUE(bomb.error().starts_with("UDF üyesi aşırı sıkıştırma oranı (9437184/")) << bomb.error();
  EXPECT_TRUE(bomb.error().ends_with(") — olası zip-bomba, reddedildi"));

  // The same zeros at 1 MiB are accepted: a high ratio alone does not refuse a member that stays
  // small.
  write_zip(dir.path / "kucuk.udf", {{.name = "content.xml", .data = content_xml("x")},
                                     {.name = "sifir.pdf", .data = std::string(1u << 20, '\0')}});
  EXPECT_TRUE(read_udf(dir.path / "kucuk.udf", base::log_to_stderr).has_value());

  // Both limits are inclusive: a member of 1000 bytes passes and 1001 fails, a total of 1000 + 500
  // passes and 1000 + 501 fails. The ratio floor lies far above these sizes, so the repeated
  // letters cannot trip the ratio check first.
  const UdfLimits small{.member_size = 1000, .ratio_floor = 8'388'608, .ratio = 200, .total = 1500};
  write_zip(dir.path / "sinir.udf",
            {{.name = "a.pdf", .data = std::string(1000, 'a')}, {.name = "b.pdf", .data = std::string(500, 'b')}});
  EXPECT_TRUE(read_udf(dir.path / "sinir.udf", base::log_to_stderr, small).has_value());
  write_zip(dir.path / "buyuk.udf", {{.name = "a.pdf", .data = std::string(1001, 'a')}});
  EXPECT_EQ(read_udf(dir.path / "buyuk.udf", base::log_to_stderr, small).error(),
            "UDF üyesi çok büyük (1001 bayt) — olası zip-bomba, reddedildi");
  write_zip(dir.path / "toplam.udf",
            {{.name = "a.pdf", .data = std::string(1000, 'a')}, {.name = "b.pdf", .data = std::string(501, 'b')}});
  EXPECT_EQ(read_udf(dir.path / "toplam.udf", base::log_to_stderr, small).error(),
            "UDF toplam açılmış boyut tavanını aştı — olası zip-bomba, reddedildi");

  // A member that lies about its size fails the file as a bomb, whatever the guard said.
  write_zip(dir.path / "yalan.udf", {{.name = "content.xml", .data = std::string(1 << 20, ' '), .declared_size = 100}});
  // An honest member of 1 MiB was accepted above, so the refusal here comes from the false size of
  // 100 bytes and not from the real size.
  const auto lying = read_udf(dir.path / "yalan.udf", base::log_to_stderr);
  ASSERT_FALSE(lying.has_value());
  EXPECT_TRUE(lying.error().find("olası zip-bomba") != std::string::npos) << lying.error();
}

// An attachment that cannot be read is noted in the document and told to the caller's log (the job's log in a job),
// not to standard error behind it.
TEST(UdfAttachments, AnUnreadableOneIsToldToTheCallersLog) {
  testing::ScratchDir dir;
  // The encrypted flag on ek.pdf alone makes that member unreadable, while content.xml stays
  // readable and the document must still succeed.
  write_zip(dir.path / "ekli.udf", {{.name = "content.xml", .data = "<content><![CDATA[Metin]]></content>"},
                                    {.name = "ek.pdf", .data = "%PDF-1.4", .encrypted_flag = true}});
  std::vector<std::string> lines;
  ::testing::internal::CaptureStderr();
  const auto doc = read_udf(dir.path / "ekli.udf", [&](const std::string &line) { lines.push_back(line); });
  // The capture has to end before the first assertion, because a failing ASSERT returns from the
  // test and would leave standard error redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_TRUE(doc->attachments.empty());
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("[UYARI] UDF eki arşivden okunamadı (ek.pdf): ")) << lines[0];
  EXPECT_EQ(err, "");
}

TEST(UdfRecognition, ByNameOrRootContentMember) {
  testing::ScratchDir dir;
  // No such file exists here: the .udf extension is enough, in either case, and the answer does
  // not depend on the contents.
  EXPECT_TRUE(is_udf_zip(dir.path / "yok.UDF"));
  write_zip(dir.path / "a.bin", {{.name = "CONTENT.XML", .data = "x"}});
  EXPECT_TRUE(is_udf_zip(dir.path / "a.bin"));
  // Recognition wants content.xml at the archive's root. Reading is more lenient and takes the
  // text from belge/Content.XML in an earlier test.
  write_zip(dir.path / "b.bin", {{.name = "belge/content.xml", .data = "x"}});
  EXPECT_FALSE(is_udf_zip(dir.path / "b.bin"));
  testing::write_file(dir.path / "c.bin", "rastgele");
  EXPECT_FALSE(is_udf_zip(dir.path / "c.bin"));
  EXPECT_FALSE(is_udf_zip(dir.path / "yok.bin"));
  // A FIFO under a document's name must not hang the probe.
  ASSERT_EQ(::mkfifo((dir.path / "boru.bin").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The name lacks the .udf extension, so the probe cannot answer from the name alone; the read
  // after it must refuse the FIFO as well.
  EXPECT_FALSE(is_udf_zip(dir.path / "boru.bin"));
  EXPECT_FALSE(read_udf(dir.path / "boru.bin", base::log_to_stderr).has_value());
}

} // namespace
} // namespace varno::doclayer
