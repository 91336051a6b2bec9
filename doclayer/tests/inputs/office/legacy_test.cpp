// Compound-file formats: Word and PowerPoint 97-2003, Outlook messages, and Excel 97-2003's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doclayer/tests/inputs/office/office_fixture.hpp"
#include "doclayer/tests/support/cfb_writer.hpp"
#include "doclayer/tests/support/word97_writer.hpp"

namespace varno::doclayer {
namespace {

using testing::cfb_bytes;
using testing::CfbStream;
using testing::error_of;
using testing::markdown_of;
using testing::OfficeFolder;
using testing::put_u16;
using testing::put_u32;

// Builds old binary Office files and mail messages in memory, byte by byte, and compares the text
// read from them, or the refusal, with exact strings. Small helpers append numbers and UTF-16 text
// to a string, format-specific ones wrap those strings in records or a piece table, and cfb_bytes
// packs the finished streams into a compound file. Most tests write that file to a folder fixture
// and run the extraction on its path; a few call a walker directly to feed it lengths or positions
// that disagree with the data.
std::string utf16le(const std::u16string &text) {
  std::string out;
  for (const char16_t c : text)
    put_u16(out, c);
  return out;
}

// A run of text covering characters cp_start up to, but not including, cp_end. The next piece
// starts at the previous cp_end, because bytes() writes just the starts and one final end. The fc
// value says where the text lies and, through kCompressed, how wide its characters are.
struct Piece {
  std::uint32_t cp_start, cp_end, fc;
};

// A Word 97 file: the text region starts at 1024 in the WordDocument stream, the CLX in the table stream.
struct DocFixture {
  // Copied as it stands after the 1024-byte header, so index 0 here is stream offset 1024.
  std::string text_region;
  std::vector<Piece> pieces;
  std::string clx_prefix;                        // Prc entries before the Pcdt
  std::optional<std::string> clx = std::nullopt; // replaces the whole CLX
  // Sets both the flag in the header and the name of the stream written, so the two agree unless a
  // test patches the bytes afterwards.
  bool one_table = true;
  bool write_table = true;
  std::uint16_t ident = 0xA5EC;

  // Lays out the WordDocument stream and the table stream so that the header's offset and length
  // point at the CLX. The pieces are trusted as given; a test can describe text that does not
  // exist.
  std::string bytes() const {
    std::string word(1024, '\0');
    word[0] = static_cast<char>(ident & 0xFF);
    word[1] = static_cast<char>(ident >> 8);
    // Bit 0x02 of this byte tells the reader to use 1Table; when it is clear, 0Table is meant.
    word[0x0B] = one_table ? 0x02 : 0x00;
    word += text_region;
    // Character positions come first, one more than there are pieces, then an 8-byte descriptor
    // for each piece. Two pieces take 3 * 4 + 2 * 8 = 28 bytes.
    std::string plc;
    for (const auto &p : pieces)
      put_u32(plc, p.cp_start);
    // The closing position ends the last piece. With no pieces a lone zero is written, which also
    // avoids calling back() on an empty vector.
    put_u32(plc, pieces.empty() ? 0 : pieces.back().cp_end);
    // The position sits in the middle of the descriptor, between two 16-bit fields that are left
    // at zero here.
    for (const auto &p : pieces) {
      put_u16(plc, 0);
      put_u32(plc, p.fc);
      put_u16(plc, 0);
    }
    // The byte 0x02 introduces the piece table, and its length in bytes follows as 32 bits.
    std::string whole = clx_prefix + '\x02';
    put_u32(whole, static_cast<std::uint32_t>(plc.size()));
    whole += plc;
    if (clx)
      whole = *clx;
    // Three filler bytes move the CLX off offset 0, so a reader that ignores the stored offset
    // would not find it.
    std::string table = "pad" + whole;
    std::string fib_clx;
    put_u32(fib_clx, 3);
    put_u32(fib_clx, static_cast<std::uint32_t>(whole.size()));
    // Offset and length fill the eight bytes at 0x01A2. Replacing exactly eight keeps the header
    // at 1024 bytes; any other count would shift the text and make the piece positions wrong.
    word.replace(0x01A2, 8, fib_clx);
    std::vector<CfbStream> streams = {{"", "WordDocument", word}};
    if (write_table)
      streams.push_back({"", one_table ? "1Table" : "0Table", table});
    return cfb_bytes(streams);
  }
};

// Marks a piece with one byte per character. Such a piece stores its byte offset doubled, so text
// at 1024 is written as 2048 with this bit added; a UTF-16 piece stores the plain offset.
constexpr std::uint32_t kCompressed = 0x40000000;

TEST(OfficeDoc, PieceTableText) {
  OfficeFolder folder;
  // A compressed piece in windows-1254, a UTF-16 piece, and a field whose instruction is dropped.
  DocFixture doc;
  // The literal is split after some hex escapes because an escape takes in all the hex digits that
  // follow: the e of "esi" or the a of "ahit" would otherwise become part of the number.
  doc.text_region = "Dava dilek\xE7"
                    "esi ve \xFE"
                    "ahit beyan\xFD\r";
  const std::string first = doc.text_region;
  // The 8-bit text is 31 bytes long, so the UTF-16 text begins at 1055. An odd offset is allowed,
  // and the reader may not assume alignment.
  const std::size_t wide_at = 1024 + doc.text_region.size();
  // In the field, what stands between 0x13 and 0x14 is the instruction and is dropped; the result
  // up to 0x15 stays. The 0x07 mark becomes a tab here, the run of four paragraph marks shrinks to
  // one blank line, and the spaces at the end are trimmed.
  doc.text_region += utf16le(u"İzmir ğ ü\u0013 HYPERLINK \"x\" \u0014Bağlantı\u0015\u0007hücre\r\r\r\rson  ");
  // Positions count characters and not bytes, hence the division by two for this piece.
  const auto wide_chars = static_cast<std::uint32_t>((doc.text_region.size() - first.size()) / 2);
  const auto n1 = static_cast<std::uint32_t>(first.size());
  doc.pieces = {{0, n1, kCompressed | (1024u * 2)}, {n1, n1 + wide_chars, static_cast<std::uint32_t>(wide_at)}};
  EXPECT_EQ(markdown_of(folder.file("dilekce.doc", doc.bytes())),
            "Dava dilekçesi ve şahit beyanı\nİzmir ğ üBağlantı\thücre\n\nson");

  // The preferred table stream is missing: the other one is read. A piece past the end adds nothing.
  doc.one_table = false;
  // Claims 50 characters at byte 900000, far beyond the end of the stream.
  doc.pieces.push_back({n1 + wide_chars, n1 + wide_chars + 50, kCompressed | (900000u * 2)});
  std::string bytes = doc.bytes();
  // Directory names are stored as UTF-16, so the name is looked for with a zero after each letter.
  // The explicit length of 12 is needed because a plain literal would end at the first zero.
  const std::size_t at = bytes.find(std::string("0\0T\0a\0b\0l\0e\0", 12));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '1'; // the stream is named 1Table though the flag asks for 0Table
  EXPECT_EQ(markdown_of(folder.file("diger.doc", bytes)),
            "Dava dilekçesi ve şahit beyanı\nİzmir ğ üBağlantı\thücre\n\nson");
}

// Each case changes one field of a common fixture, so the message it gets can be put down to that
// one change.
TEST(OfficeDoc, Refusals) {
  OfficeFolder folder;
  const auto fixture = [] {
    DocFixture doc;
    doc.text_region = "Yeterince uzun bir Türkçe metin parçası.";
    // The piece covers 40 bytes starting at offset 1024, which is stored doubled as 2048.
    doc.pieces = {{0, 40, kCompressed | 2048u}};
    return doc;
  };
  struct Case {
    std::string name;
    DocFixture doc;
    std::string error;
  };
  std::vector<Case> cases;
  {
    auto d = fixture();
    // An optional holding an empty string still replaces the CLX, so the header records a length
    // of 0. A nullopt would have kept the generated one.
    d.clx = std::string();
    cases.push_back({"lcb0", d, "Piece table (CLX) bulunamadı — Word 6/95 belgesi olabilir"});
  }
  {
    auto d = fixture();
    // One 0x01 entry with a 2-byte body, xy, and then the data ends: the entry is stepped over and
    // no piece table follows it.
    d.clx = std::string("\x01\x02\x00xy", 5);
    cases.push_back({"prc-only", d, "Piece table (Pcdt) yok"});
  }
  {
    auto d = fixture();
    // The leading byte is neither 0x01 nor 0x02, so the search for the piece table ends there.
    d.clx = std::string("\x05zzzz", 5);
    cases.push_back({"other", d, "Piece table (Pcdt) yok"});
  }
  {
    auto d = fixture();
    // The table claims 255 bytes while 20 are present.
    d.clx = std::string("\x02\xFF\x00\x00\x00", 5) + std::string(20, '\0');
    cases.push_back({"overflow", d, "Piece table taşması (bozuk .doc)"});
  }
  {
    auto d = fixture();
    // A length of 4 leaves room for a single character position and no descriptor, which makes
    // zero pieces.
    d.clx = std::string("\x02\x04\x00\x00\x00\x00\x00\x00\x00", 9);
    cases.push_back({"empty", d, "Piece table boş"});
  }
  {
    auto d = fixture();
    // The structure is valid but yields eight characters, too little to be accepted as readable
    // text.
    d.pieces = {{0, 8, kCompressed | 2048u}};
    cases.push_back({"short", d, "Metin çıkarıldı ama okunabilir görünmüyor (şifreli/bozuk .doc olabilir)"});
  }
  {
    auto d = fixture();
    d.ident = 0x1234;
    cases.push_back({"ident", d, "FIB imzası (0xA5EC) yok — desteklenmeyen/bozuk .doc"});
  }
  {
    auto d = fixture();
    d.write_table = false;
    cases.push_back({"notable", d, "Tablo akışı (0Table/1Table) yok"});
  }
  for (const auto &c : cases)
    EXPECT_EQ(error_of(folder.file(c.name + ".doc", c.doc.bytes())), c.error) << c.name;
  // Here the container itself opens well; what it lacks is the main stream. The plain text file
  // below fails one step earlier, when the container is opened.
  EXPECT_EQ(error_of(folder.file("nostream.doc", cfb_bytes({{"", "Başka", "x"}}))),
            "WordDocument akışı yok — bu bir Word 97 belgesi değil");
  EXPECT_TRUE(error_of(folder.file("notole.doc", "bu bir OLE dosyası değil"))
                  .starts_with("OLE2 kapsayıcısı açılamadı (.doc bozuk olabilir): "));
}

TEST(OfficeDoc, BackwardPieceTableStops) {
  // The second piece starts before the first: the walk stops there instead of copying the stream again.
  const std::string word = std::string(1024, '\0') + "Birinci parça metni burada. ikinci";
  // Three pieces with bounds 10 to 38, 38 to 0 and 0 to 40. The second has a negative length,
  // which would wrap to a huge number in unsigned arithmetic. The third looks valid taken alone,
  // but the walk must have ended before it.
  std::string plc;
  for (const std::uint32_t cp : {10u, 38u, 0u, 40u})
    put_u32(plc, cp);
  // All pieces point at the same byte, 1024, so a walk that went on would repeat text already
  // copied.
  for (const std::uint32_t fc : {kCompressed | 2048u, kCompressed | 2048u, kCompressed | 2048u}) {
    put_u16(plc, 0);
    put_u32(plc, fc);
    put_u16(plc, 0);
  }
  ::testing::internal::CaptureStderr();
  const std::string text = doc_piece_text(plc, word, OfficeLimits{.log = base::log_to_stderr});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The first piece is 28 characters long, exactly the bytes up to the full stop, since ç takes
  // two bytes in this UTF-8 literal.
  EXPECT_EQ(text, "Birinci parça metni burada.");
  EXPECT_NE(err.find("[UYARI]"), std::string::npos);
}

TEST(OfficeDoc, TableRowsAndCellsAsWordWritesThem) {
  // A petition's party table: a header row, a cell of two paragraphs, an empty cell; the heading after the table
  // must not run into its last cell.
  const std::vector<testing::Word97Block> blocks = {
      u"İSTANBUL 3. ASLİYE HUKUK MAHKEMESİ'NE",
      u"Taraflar aşağıdadır:",
      testing::Word97Table{{
          {u"Sıfat", u"Ad Soyad", u"Adres"},
          {u"Davacı", u"Ayşe YILMAZ", u"Bağdat Cad. No: 5\rKadıköy/İSTANBUL"},
          {u"Müdahil", u"Şükrü ÖZTÜRK", u""},
      }},
      u"HUKUKİ NEDENLER: 6100 sayılı HMK ve ilgili mevzuat.",
      u"Sonuç | istem",
  };
  OfficeFolder folder;
  // A paragraph mark inside a cell becomes a space, because a table row has to stay on one line,
  // while paragraphs outside are separated by a newline. The empty address keeps its place as an
  // empty cell. The pipe in the last paragraph is not escaped, as it stands outside the table.
  EXPECT_EQ(markdown_of(folder.file("dilekce.doc", testing::word97_document(blocks))),
            "İSTANBUL 3. ASLİYE HUKUK MAHKEMESİ'NE\n"
            "Taraflar aşağıdadır:\n"
            "\n"
            "| Sıfat | Ad Soyad | Adres |\n"
            "|---|---|---|\n"
            "| Davacı | Ayşe YILMAZ | Bağdat Cad. No: 5 Kadıköy/İSTANBUL |\n"
            "| Müdahil | Şükrü ÖZTÜRK |  |\n"
            "\n"
            "HUKUKİ NEDENLER: 6100 sayılı HMK ve ilgili mevzuat.\n"
            "Sonuç | istem");

  // A table that ends the document, its ASCII-only rows in an 8-bit piece after a UTF-16 one.
  const std::vector<testing::Word97Block> last = {
      u"Ekler ve deliller listesi aşağıdadır.",
      testing::Word97Table{{{u"No", u"Delil"}, {u"1", u"Tapu kaydi"}}},
  };
  // With nothing after the table, the text ends at its last row without a blank line.
  EXPECT_EQ(markdown_of(folder.file("ekler.doc", testing::word97_document(last))),
            "Ekler ve deliller listesi aşağıdadır.\n\n| No | Delil |\n|---|---|\n| 1 | Tapu kaydi |");
}

// An 8-byte header, made of version, type and body length, followed by the body. The tests pass
// version 0x000F for records that contain other records and 0 for those that hold text.
std::string record(std::uint16_t version, std::uint16_t type, const std::string &body) {
  std::string out;
  put_u16(out, version);
  put_u16(out, type);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

TEST(OfficePpt, RecordTree) {
  OfficeFolder folder;
  // A text atom wrapped in 17 containers lies deeper than the walker goes, so "derin" must be
  // missing from the result.
  std::string nested = record(0x0000, 0x0FA8, "derin");
  for (int i = 0; i < 17; ++i)
    nested = record(0x000F, 0x03E8, nested);
  // Type 0x0FA0 carries UTF-16 text and 0x0FA8 carries 8-bit text. The blank atom adds no line.
  // Eight zero bytes read as an empty record end the walk of that container, so "okunmaz" after
  // them is not reached, but the walk goes on with the container's next sibling.
  const std::string stream =
      record(0x000F, 0x03E8,
             record(0x0000, 0x0FA0, utf16le(u"Sunum başlığı: İstanbul")) + record(0x0000, 0x0FA8, "  ") +
                 record(0x0000, 0x0FA8,
                        "Ba\xFE"
                        "kent \xE7"
                        "al\xFD\xFE"
                        "mas\xFD") +
                 std::string(8, '\0') + record(0x0000, 0x0FA8, "okunmaz")) +
      record(0x0000, 0x0FA8, "Notlar sayfası metni") + nested;
  EXPECT_EQ(markdown_of(folder.file("sunum.ppt", cfb_bytes({{"", "PowerPoint Document", stream}}))),
            "Sunum başlığı: İstanbul\nBaşkent çalışması\nNotlar sayfası metni");
  // The stream exists but holds one empty container, so the refusal is about missing text and not
  // about a missing stream.
  EXPECT_EQ(error_of(folder.file("bos.ppt", cfb_bytes({{"", "PowerPoint Document", record(0x000F, 0x03E8, "")}}))),
            "Sunumda metin atomu bulunamadı");
  EXPECT_EQ(error_of(folder.file("yok.ppt", cfb_bytes({{"", "Pictures", "x"}}))),
            "`PowerPoint Document` akışı yok — bu bir PowerPoint 97 sunumu değil");
  // A length that runs past its parent is clipped, never read outside the stream.
  std::vector<std::string> texts;
  std::string lying = record(0x0000, 0x0FA8, "kısa metin");
  // Bytes 4 to 7 hold the length, low byte first. It was 11, and with both bytes changed it reads
  // 0x7F0000FF, over two billion.
  lying[4] = '\xFF';
  lying[7] = '\x7F';
  walk_ppt_records(lying, 0, lying.size(), 0, texts);
  EXPECT_EQ(texts, std::vector<std::string>{"kısa metin"});
}

TEST(OfficeMsg, PropertiesAndRefusals) {
  OfficeFolder folder;
  // The stream name ends in a property number and a type: 001F holds UTF-16 and 001E 8-bit text.
  // UTF-16 wins when it has content, as with the subject; the blank UTF-16 sender falls back to
  // the 8-bit one. The extra byte after the subject leaves an odd length, and that half character
  // is ignored. The attachment's name lies in a storage of its own and stays out of the text.
  const std::string msg = cfb_bytes({
      {"", "__substg1.0_0037001F", utf16le(u"Duruşma tarihi") + "\x01"},
      {"", "__substg1.0_0037001E", "eski konu"},
      {"", "__substg1.0_0C1A001F", utf16le(u"  ")},
      {"", "__substg1.0_0C1A001E",
       "Av. \xDD"
       "smail \xC7"
       "elik"},
      {"", "__substg1.0_1000001F", utf16le(u"Sayın avukat,\r\n\r\n\r\nDuruşma ertelendi.  \r\n")},
      {"__attach_version1.0_#00000000", "__substg1.0_3707001F", utf16le(u"ek.pdf")},
  });
  EXPECT_EQ(markdown_of(folder.file("ileti.msg", msg)),
            "# Duruşma tarihi\n\n**Gönderen:** Av. İsmail Çelik · **Alıcı:** —\n\nSayın avukat,\n\nDuruşma ertelendi.");
  // With neither subject nor sender there is no heading and no address line, just the body.
  EXPECT_EQ(markdown_of(folder.file("govde.msg", cfb_bytes({{"", "__substg1.0_1000001E", "Yaln\xFDz g\xF6vde"}}))),
            "Yalnız gövde");
  // A subject of blanks counts as none, and without a body nothing is left to return.
  EXPECT_EQ(error_of(folder.file("bos.msg", cfb_bytes({{"", "__substg1.0_0037001F", utf16le(u" ")}}))),
            "İletide okunabilir konu/gövde bulunamadı");
  // The first four bytes are a compound file's signature, so the file looks right at its start and
  // fails only when the container is opened.
  EXPECT_TRUE(error_of(folder.file("bozuk.msg", std::string("\xD0\xCF\x11\xE0", 4) + "kırık"))
                  .starts_with("OLE2 kapsayıcısı açılamadı (.msg bozuk olabilir): "));
}

TEST(OfficeEml, MessagesToMarkdown) {
  struct Case {
    // Headers and body as raw text. Where CRLF CRLF occurs, it marks the start of the body even if
    // a bare blank line comes earlier, which is why "erken" is lost in one case.
    std::string message;
    // A missing sender or recipient shows as a dash, while a missing subject or date leaves out
    // its whole line.
    std::string markdown;
  };
  // Header names match in any letter case, the first of two subjects wins, and a folded line is
  // joined with a space. Plain text is preferred to HTML even when it comes later, but a text part
  // that carries a file name is an attachment and does not count as the body. In quoted-printable,
  // an equals sign at a line end joins the lines, and an invalid code such as =ZZ is left as
  // written.
  const std::vector<Case> cases = {
      {"SUBJECT: Birinci\nSubject: ikinci\nFrom: =?UTF-8?B?QXnFn2U=?= <a@x>\nTo: b@x\nDate: Mon, 1 Jan 2024\n\n"
       "Merhaba\n\n\n\ndünya  \n",
       "# Birinci\n\n**Gönderen:** Ayşe <a@x> · **Alıcı:** b@x\n\n**Tarih:** Mon, 1 Jan 2024\n\nMerhaba\n\ndünya"},
      {"Subject: katlanmış\n\tkonu\n\ngövde", "# katlanmış konu\n\n**Gönderen:** — · **Alıcı:** —\n\ngövde"},
      {"Subject: a\n\nerken\r\n\r\nsonra", "# a\n\n**Gönderen:** — · **Alıcı:** —\n\nsonra"},
      {"Content-Transfer-Encoding: quoted-printable\n\nG=FCn", "**Gönderen:** — · **Alıcı:** —\n\nGün"},
      {"Subject: yalnız başlık", "# yalnız başlık\n\n**Gönderen:** — · **Alıcı:** —"},
      {"Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
       "--b\nContent-Type: Text/Plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "d=C3=BCz =3D=\nyaz=ZZ\n--b--\n",
       "**Gönderen:** — · **Alıcı:** —\n\ndüz =yaz=ZZ"},
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\nContent-Transfer-Encoding: "
       "base64\n\nPHA+U2F5xLFu"
       "PC9wPjxwPkhha2ltPC9wPg==\n--b\nContent-Type: text/plain; name=ek.txt\n\nek\n--b--\n",
       "**Gönderen:** — · **Alıcı:** —\n\nSayın\n\nHakim"},
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/pdf\nContent-Disposition: "
       "attachment\n\nJVBERi0=\n--b\nContent-Disposition: attachment; filename=a.txt\n\nx\n--b--\n",
       "**Gönderen:** — · **Alıcı:** —\n\n(İletide okunabilir metin gövdesi yok — ekleri ayrı belge olarak işlendi.)"},
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbaşlıksız bölüm\n--b--\n",
       "**Gönderen:** — · **Alıcı:** —\n\nbaşlıksız bölüm"},
      {"Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQ=\n",
       "**Gönderen:** — · **Alıcı:** —\n\n(İleti gövdesi metin değil: application/pdf — içerik ek olarak işlenir.)"},
      {"Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<p>Tek</p><p>=C3=A7ift</p>",
       "**Gönderen:** — · **Alıcı:** —\n\nTek\n\nçift"},
      // A Latin-1 capital in a header of a Windows-1254 message: the header is text by now and lower-cases as text.
      {"Subject: =?UTn2U=?=\nContent-Type: :uer\xC9"
       "Encoding: quoted-pry=b\n\n--b\nContent-Transfer-Encoding: "
       "quoted-printable\n\nG=FCn=\nler\n--b--\n",
       "# =?UTn2U=?=\n\n**Gönderen:** — · **Alıcı:** —\n\n(İleti gövdesi metin değil: :ueréencoding: quoted-pry=b — "
       "içerik ek olarak işlenir.)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eml_text_to_markdown(c.message), c.markdown) << c.message;
}

TEST(OfficeXls, Refusals) {
  OfficeFolder folder;
  EXPECT_TRUE(error_of(folder.file("bozuk.xls", "bu bir xls değil")).starts_with(".xls açılamadı: "));
  EXPECT_TRUE(error_of(folder.file("ole.xlsx", cfb_bytes({{"", "Başka", "x"}}))).starts_with(".xls açılamadı: "));
}

// A BIFF8 record: type, length, body.
std::string biff_record(std::uint16_t type, const std::string &body) {
  // The length field has 16 bits, so a body must stay below 65536 bytes.
  std::string out;
  put_u16(out, type);
  put_u16(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The six bytes that open both a NUMBER and an RK cell; the caller appends the value. The xf
// argument is the position of a cell format among the 0x00E0 records, not the id of a number
// format.
std::string biff_number_cell(std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
  std::string body;
  put_u16(body, row);
  put_u16(body, column);
  put_u16(body, xf);
  return body;
}

// Copies the double in the byte order of the machine running the test. The format wants the low
// byte first, so the test relies on a little-endian host.
std::string f64_bytes(double value) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &value, 8);
  return out;
}

TEST(OfficeXls, AmountsKeepTheirNumberFormat) {
  // A workbook stream as Excel 97 writes it: globals (formats, cell formats, the sheet list), then the sheet with
  // NUMBER, RK and MULRK cells each naming its cell format.
  std::string globals;
  std::string bof;
  for (std::uint32_t v : {0x0600u, 0x0005u, 0x0DBBu, 0x07CCu})
    put_u16(bof, v);
  put_u32(bof, 0);
  put_u32(bof, 6);
  globals += biff_record(0x0809, bof);
  std::string code_bytes = utf16le(u"#,##0.00\\ [$₺-41F]");
  // Holds the id 164, a length in characters and not in bytes, and a flag byte of 1 for UTF-16
  // text, which the lira sign needs. The cell format created third refers to this id.
  std::string format;
  put_u16(format, 164);
  put_u16(format, static_cast<std::uint32_t>(code_bytes.size() / 2));
  format += '\x01';
  globals += biff_record(0x041E, format + code_bytes);
  for (std::uint16_t id : {0, 4, 164, 10}) { // cell formats 0 to 3: General, #,##0.00, the custom code, 0.00%
    std::string xf;
    put_u16(xf, 0);
    put_u16(xf, id);
    // Everything after the number format id is zero; the padding brings the record body to 20
    // bytes.
    xf.resize(20, '\0');
    globals += biff_record(0x00E0, xf);
  }
  std::string sheet_entry(4, '\0'); // the sheet's offset, filled in below
  // After two zero bytes come the name's length, 6, and a flag byte of 0 for 8-bit characters. The
  // zeros are built with explicit lengths because a plain literal would add nothing.
  sheet_entry += std::string("\0\0", 2) + "\x06" + std::string(1, '\0') + "Masraf";
  // Must be taken before the record is appended: the four bytes skipped are its type and length,
  // which puts entry_at on the offset field.
  const std::size_t entry_at = globals.size() + 4;
  globals += biff_record(0x0085, sheet_entry);
  globals += biff_record(0x000A, "");
  // Valid only once the last global record is in place. The sheet is appended directly behind, so
  // the length of the globals is its offset in the stream.
  const std::uint32_t sheet_at = static_cast<std::uint32_t>(globals.size());
  for (int k = 0; k < 4; ++k)
    globals[entry_at + k] = static_cast<char>((sheet_at >> (8 * k)) & 0xFF);

  std::string sheet;
  std::string sheet_bof;
  for (std::uint32_t v : {0x0600u, 0x0010u, 0x0DBBu, 0x07CCu})
    put_u16(sheet_bof, v);
  put_u32(sheet_bof, 0);
  put_u32(sheet_bof, 6);
  sheet += biff_record(0x0809, sheet_bof);
  // First row, one past the last row, then the same for columns: rows 0 and 1, columns 0 to 3.
  std::string dimensions;
  put_u32(dimensions, 0);
  put_u32(dimensions, 2);
  put_u16(dimensions, 0);
  put_u16(dimensions, 4);
  put_u16(dimensions, 0);
  sheet += biff_record(0x0200, dimensions);
  // Cell format 1 gives two decimals, so 427.6 is written as 427,60.
  sheet += biff_record(0x0203, biff_number_cell(0, 0, 1) + f64_bytes(427.6));
  std::string rk = biff_number_cell(0, 1, 2);
  put_u32(rk, (1250u << 2) | 2u); // an integer RK
  sheet += biff_record(0x027E, rk);
  sheet += biff_record(0x0203, biff_number_cell(0, 2, 3) + f64_bytes(0.185));
  // Cell format 0 is General, which leaves 3.14 with its dot.
  sheet += biff_record(0x0203, biff_number_cell(0, 3, 0) + f64_bytes(3.14));
  // One record for several cells of row 1: the first column, then a pair of cell format and value
  // for each cell, and the last column at the end. It must equal the first column plus the number
  // of pairs minus one, here 1.
  std::string mulrk;
  put_u16(mulrk, 1);
  put_u16(mulrk, 0);
  put_u16(mulrk, 1);
  put_u32(mulrk, (345u << 2) | 2u);
  put_u16(mulrk, 1);
  // The cast comes before the shift, so the arithmetic is unsigned and wraps in a defined way. The
  // stored bits are those of -4998, and an arithmetic shift right by two gives -1250 again.
  put_u32(mulrk, static_cast<std::uint32_t>(-1250) << 2 | 2u);
  put_u16(mulrk, 1);
  sheet += biff_record(0x00BD, mulrk);
  sheet += biff_record(0x000A, "");

  OfficeFolder folder;
  const auto path = folder.file("masraf.xls", cfb_bytes({{"", "Workbook", globals + sheet}}));
  // The second row has two cells and is filled up to the four columns of the first. The backslash
  // in the custom format escapes a space, which is why one stands before the lira sign.
  EXPECT_EQ(markdown_of(path), "### Masraf\n\n"
                               "| 427,60 | 1.250,00 ₺ | 18,50% | 3.14 |\n"
                               "|---|---|---|---|\n"
                               "| 345,00 | -1.250,00 |  |  |");
}

} // namespace
} // namespace varno::doclayer
