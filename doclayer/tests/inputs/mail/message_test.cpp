/*
 * Runs mail messages built in memory through the stages that take attachments out of them:
 * cleaning a name, parsing .eml and .msg files, writing attachments to a folder and reporting on a
 * scan. The helpers compose MIME text or UTF-16 strings, and parse_text writes a message to a
 * scratch directory and parses it. Parsing yields the kept attachments plus a count of skipped
 * ones; extraction adds a limit on the total size, file naming and log lines. Small MailLimits
 * values let the tests reach the size limits with little data.
 */
#include "doclayer/src/inputs/mail/message.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "doclayer/tests/support/cfb_writer.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::write_file;
using varno::testing::read_text_file;

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes. The casts to
// unsigned char matter: where char is signed, a byte such as 0xC3 would turn negative and spill
// ones into the other bytes' bits.
std::string base64(const std::string &data) {
  static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs of zero or one byte.
  for (; i + 2 < data.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                   static_cast<unsigned char>(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out.push_back(alphabet[(n >> s) & 63]);
    if (out.size() % 77 == 76)
      out += "\r\n";
  }
  // One or two bytes are left over. For "x", 0x78 gives n = 0x780000, indexes 30 and 0, then two
  // pads: eA==. Two bytes give three characters and one pad.
  if (i < data.size()) {
    const auto a = static_cast<unsigned char>(data[i]);
    const auto b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const auto n = (a << 16) | (b << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// The CRLF after the body belongs to the delimiter that follows, so the tests can compare
// attachment data with the exact body. A body must not contain a line starting with --S.
std::string part(const std::string &headers, const std::string &body) {
  return "--S\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}
std::string mixed(const std::string &parts) {
  return "From: a@b\r\nSubject: =?utf-8?Q?dilek=C3=A7e?=\r\nContent-Type: multipart/mixed; boundary=S\r\n\r\n" + parts +
         "--S--\r\n";
}

std::vector<std::string> names_of(const MailMessage &m) {
  std::vector<std::string> names;
  for (const auto &a : m.attachments)
    names.push_back(a.name);
  return names;
}

// Uses EXPECT because ASSERT returns without a value, which this return type does not allow. After
// a failed parse the caller gets an empty message, so check the count before indexing attachments.
MailMessage parse_text(const testing::ScratchDir &dir, const std::string &file, const std::string &bytes,
                       bool names_only = false, const FileTypes &types = std::nullopt, const MailLimits &limits = {}) {
  write_file(dir.path / file, bytes);
  auto parsed = parse_mail(dir.path / file, types, names_only, limits);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : MailMessage{};
}

TEST(AttachmentNames, Sanitize) {
  struct Case {
    std::string in, out;
  };
  // What follows the last slash or backslash is kept, reserved and control characters become
  // underscores, and outer white space and trailing dots go, U+00A0 and U+3000 included. If
  // nothing is left, the name is ek. The case with a NUL passes its length, 8, because the string
  // would otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"C:\\Belgeler\\dilekçe.pdf", "dilekçe.pdf"},
      {"../../x.pdf", "x.pdf"},
      {"a?b.pdf", "a_b.pdf"},
      {" rapor.pdf. ", "rapor.pdf"},
      {"...", "ek"},
      {"", "ek"},
      {"   ", "ek"},
      {".", "ek"},
      {"a<b>c:d\"e|f*g.pdf", "a_b_c_d_e_f_g.pdf"},
      {std::string("a\0b\x1F.pdf", 8), "a_b_.pdf"},
      {"\u00A0ş.pdf\u3000", "ş.pdf"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sanitize_attachment_name(c.in), c.out) << c.in;
  EXPECT_TRUE(is_mail_file("Mesaj.EML"));
  EXPECT_TRUE(is_mail_file("mesaj.msg"));
  EXPECT_FALSE(is_mail_file("mesaj.eml.txt"));
  // Outer slashes of either kind are stripped, and the rest must be a single storage name that
  // starts with the prefix, final underscore included. A path inside another storage gives no
  // value, so the attachments of an embedded message are not taken for the outer message's own.
  EXPECT_EQ(msg_attachment_storage_name("/__attach_version1.0_#00000000"), "__attach_version1.0_#00000000");
  EXPECT_EQ(msg_attachment_storage_name("\\__attach_version1.0_#0000000A\\"), "__attach_version1.0_#0000000A");
  EXPECT_EQ(msg_attachment_storage_name("/__attach_version1.0_"), "__attach_version1.0_");
  EXPECT_FALSE(msg_attachment_storage_name("/__attach_version1.0"));
  EXPECT_FALSE(msg_attachment_storage_name("/__substg1.0_3701000D/__attach_version1.0_#00000000"));
  EXPECT_FALSE(msg_attachment_storage_name(""));
}

TEST(MimeAttachments, NamesFromEveryPlaceAMessageHidesThem) {
  testing::ScratchDir dir;
  const std::string pdf = "%PDF-1.4 ek";
  // The expected names fix the precedence: an extended filename* or name* beats a plain parameter,
  // even when it stands in Content-Type, and among plain ones Content-Disposition beats
  // Content-Type. Numbered pieces are joined by number, not by position, so filename*0* and
  // filename*1 give çay and then .pdf.
  const std::string message = mixed(
      part("Content-Type: text/plain; charset=utf-8", "Merhaba") + part("Content-Type: text/html", "<p>Merhaba</p>") +
      part("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64", base64(pdf)) +
      part("Content-Type: image/jpg\r\nContent-Transfer-Encoding: base64", base64("jpgdata")) +
      part("Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64", base64("x")) +
      part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n filename*1=.pdf;\r\n "
           "filename*0*=UTF-8''%C3%A7ay",
           "bytes1") +
      part("Content-Type: application/pdf; name=\"ct.pdf\"\r\nContent-Disposition: attachment; filename=report.pdf; "
           "filename*=UTF-8''rapor.pdf",
           "bytes2") +
      part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?utf-8?B?w6dheS5wZGY=?=\"",
           "bytes3") +
      part("Content-Type: application/pdf; name=\"ad.pdf\"\r\nContent-Disposition: attachment; filename=dosya.pdf",
           "bytes4") +
      part("Content-Type: application/pdf; name*=UTF-8''%C4%B1rs.pdf\r\nContent-Disposition: attachment; "
           "filename=plain.pdf",
           "bytes5") +
      part("Content-Type: text/plain; name=\"not.txt\"", "metin ek") +
      part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?x?Q?=FD=F0=DE.pdf?=\"",
           "bytes6") +
      part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"../../x.pdf\"", "bytes7") +
      part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"C:\\Belgeler\\dilekçe.pdf\"",
           "bytes8"));
  // A nameless part is numbered by its position, counted from 1 with the two body texts included,
  // so the first PDF is adsiz_ek_3. Equal names are left alone at this stage, which is why çay.pdf
  // appears twice.
  const auto parsed = parse_text(dir, "ileti.eml", message);
  // A plain parameter in raw 8-bit bytes (the last one) is read by its bytes like any other text of unknown
  // character set, not one character per byte.
  EXPECT_EQ(names_of(parsed),
            (std::vector<std::string>{"adsiz_ek_3.pdf", "çay.pdf", "rapor.pdf", "çay.pdf", "dosya.pdf", "ırs.pdf",
                                      "not.txt", "ığŞ.pdf", "x.pdf", "dilekçe.pdf"}));
  ASSERT_EQ(parsed.attachments.size(), 10u);
  EXPECT_EQ(parsed.attachments[0].data, pdf);
  EXPECT_EQ(parsed.attachments[1].data, "bytes1");
  EXPECT_EQ(parsed.attachments[6].data, "metin ek");
  EXPECT_EQ(parsed.skipped, 2u); // adsiz_ek_4.bin and adsiz_ek_5.bin are of no document kind
}

TEST(MimeAttachments, NoAttachmentsAndBrokenStructure) {
  testing::ScratchDir dir;
  EXPECT_TRUE(parse_text(dir, "a.eml", "Subject: x\n\nsadece metin\n").attachments.empty());
  // Without a blank line there is no body, so the declared PDF counts neither as an attachment nor
  // as skipped.
  const auto no_blank = parse_text(dir, "b.eml", "Subject: x\nContent-Type: application/pdf\n");
  EXPECT_TRUE(no_blank.attachments.empty());
  EXPECT_EQ(no_blank.skipped, 0u);
  // LF line ends, a boundary that never closes and a stray '=' in base64.
  const auto open_ended = parse_text(dir, "c.eml",
                                     "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                                     "Content-Type: application/pdf; name=a.pdf\nContent-Transfer-Encoding: base64\n\n"
                                     "QUJD=REVG\n--b\nContent-Type: application/pdf; name=q.pdf\n"
                                     "Content-Transfer-Encoding: quoted-printable\n\nsat=C4=B1r=\nbir=3D\n");
  // Base64 decoding stops at the stray '=', which leaves ABC. In the other part the '=' at the
  // line end joins two lines, =3D becomes '=', and the final line end is not part of the data.
  ASSERT_EQ(open_ended.attachments.size(), 2u);
  EXPECT_EQ(open_ended.attachments[0].data, "ABC");
  EXPECT_EQ(open_ended.attachments[1].data, "satırbir=");
  // A .msg that is no compound file is an error; an .eml with any content is parsed.
  write_file(dir.path / "sahte.msg", "Subject: x\n\nmetin");
  EXPECT_FALSE(parse_mail(dir.path / "sahte.msg", std::nullopt, false).has_value());
  EXPECT_FALSE(parse_mail(dir.path / "yok.eml", std::nullopt, false).has_value());
}

TEST(MimeAttachments, CountAndSizeLimits) {
  testing::ScratchDir dir;
  std::string parts;
  for (int i = 0; i < 201; ++i)
    parts += part("Content-Type: application/pdf; name=e" + std::to_string(i) + ".pdf", "x");
  // The one part past the default limit of 200 is counted as skipped; it does not fail the parse.
  const auto many = parse_text(dir, "çok.eml", mixed(parts));
  EXPECT_EQ(many.attachments.size(), 200u);
  EXPECT_EQ(many.skipped, 1u);

  // The size limit counts decoded bytes: 10 exactly is kept, 11 and 0 are not; a listing decodes nothing.
  const MailLimits small{.attachments = 200, .attachment_size = 10, .extracted_total = 100, .file_size = 1 << 20};
  const std::string sized = mixed(part("Content-Type: application/pdf; name=tam.pdf", std::string(10, 'a')) +
                                  part("Content-Type: application/pdf; name=fazla.pdf", std::string(11, 'b')) +
                                  part("Content-Type: application/pdf; name=bos.pdf", ""));
  const auto limited = parse_text(dir, "boyut.eml", sized, false, std::nullopt, small);
  EXPECT_EQ(names_of(limited), std::vector<std::string>{"tam.pdf"});
  EXPECT_EQ(limited.skipped, 2u);
  // A listing can therefore show more names than a later extraction writes: the empty and the
  // oversized part appear here too.
  const auto listed = parse_text(dir, "boyut.eml", sized, true, std::nullopt, small);
  EXPECT_EQ(listed.attachments.size(), 3u);
  EXPECT_TRUE(listed.attachments[0].data.empty());

  // The limit on the message file itself gives an error, not a count of skipped parts. The 201
  // parts take far more than 100 bytes.
  const auto refused = parse_mail(dir.path / "çok.eml", std::nullopt, false,
                                  {.attachments = 200, .attachment_size = 10, .extracted_total = 10, .file_size = 100});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("İleti çok büyük (")) << refused.error();
}

TEST(MimeAttachments, ExactlyAtTheSizeLimitAndOneByteMore) {
  // The service's limits; the cases below run the same comparisons on a small scale.
  EXPECT_EQ(MailLimits{}.attachment_size, 104'857'600u);
  EXPECT_EQ(MailLimits{}.attachments, 200u);
  // This is 300 times 1024 times 1024, so three attachments of the largest allowed size fill it
  // exactly, the same ratio as in the small limits below.
  EXPECT_EQ(MailLimits{}.extracted_total, 314'572'800u);
  EXPECT_EQ(MailLimits{}.file_size, 1'073'741'824u);
  testing::ScratchDir dir;
  const MailLimits limits{
      .attachments = 200, .attachment_size = 4096, .extracted_total = 3 * 4096, .file_size = 1 << 20};
  const std::string exact(4096, 'p');
  // Traced through the limits: tam makes 4096, fazla with 4097 is skipped, iki makes 8192 and uc
  // 12288, equal to the total. dort would make 12289, so extraction stops there.
  write_file(dir.path / "büyük.eml", mixed(part("Content-Type: application/pdf; name=tam.pdf", exact) +
                                           part("Content-Type: application/pdf; name=fazla.pdf", exact + "p") +
                                           part("Content-Type: application/pdf; name=iki.pdf", exact) +
                                           part("Content-Type: application/pdf; name=uc.pdf", exact) +
                                           part("Content-Type: application/pdf; name=dort.pdf", "1")));
  const auto listed = parse_mail(dir.path / "büyük.eml", std::nullopt, true, limits);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->attachments.size(), 5u);
  std::vector<std::string> lines;
  const auto written = extract_mail_attachments(
      dir.path / "büyük.eml", dir.path / "out", std::nullopt, [&](const std::string &l) { lines.push_back(l); },
      limits);
  // Three attachments fill the total exactly; the fourth would pass it.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(fs::file_size(written[0]), 4096u);
  // The 1 in the first line is fazla; dort falls under the second line instead. The 100 MB and 200
  // in the text do not follow the limits passed in, and 12288 bytes round to 0.0 MB.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[UYARI] büyük.eml: 1 ek İŞLENMEDİ (boş, 100 MB üstü, desteklenmeyen tür ya da 200 ek tavanı)",
                       "[UYARI] büyük.eml: ek toplamı tavanı aşıldı, kalan ekler atlandı",
                       "[EK] büyük.eml: 3 ek çıkarıldı (0.0 MB)"}));
}

TEST(MailExtraction, FolderNamesDuplicatesAndTotal) {
  testing::ScratchDir dir;
  const fs::path message = dir.path / "Dava Özeti.eml";
  write_file(message, mixed(part("Content-Type: application/pdf; name=ek.pdf", "bir") +
                            part("Content-Type: application/pdf; name=ek.pdf", "iki") +
                            part("Content-Type: application/pdf; name=\"../../x.pdf\"", "üç") +
                            part("Content-Type: application/pdf; name=son.pdf", "dört")));
  const fs::path root = dir.path / "out" / ".varno_ekler";
  const fs::path folder = mail_extraction_folder(message, root);
  EXPECT_EQ(folder.filename().string(), "Dava Özeti.eml_" + extraction_folder_suffix(message));
  // Whatever an earlier run left there is gone.
  write_file(folder / "eski.pdf", "eski");

  std::vector<std::string> lines;
  // The total counts UTF-8 bytes: bir and iki take 3 each and üç takes 4, which makes 10. dört
  // takes 5 and would make 15, past the limit of 12.
  const MailLimits limits{.attachments = 200, .attachment_size = 100, .extracted_total = 12, .file_size = 1 << 20};
  const auto written = extract_mail_attachments(
      message, root, std::nullopt, [&](const std::string &l) { lines.push_back(l); }, limits);
  // The second ek.pdf gets the prefix 2_ so that it does not overwrite the first.
  EXPECT_EQ(written, (std::vector<fs::path>{folder / "ek.pdf", folder / "2_ek.pdf", folder / "x.pdf"}));
  EXPECT_EQ(read_text_file(folder / "2_ek.pdf"), "iki");
  EXPECT_FALSE(fs::exists(folder / "eski.pdf"));
  EXPECT_FALSE(fs::exists(dir.path / "x.pdf"));
  EXPECT_EQ(lines, (std::vector<std::string>{"[UYARI] Dava Özeti.eml: ek toplamı tavanı aşıldı, kalan ekler atlandı",
                                             "[EK] Dava Özeti.eml: 3 ek çıkarıldı (0.0 MB)"}));
  // Walks the whole scratch tree, so an attachment that landed beside the message's folder, for
  // instance through ../../x.pdf, fails here.
  for (const auto &e : fs::recursive_directory_iterator(dir.path)) {
    if (e.is_regular_file() && e.path() != message) {
      EXPECT_EQ(e.path().parent_path(), folder) << e.path();
    }
  }

  // A planted link at the folder's name is removed, never followed.
  fs::remove_all(folder);
  // The real folder had to go first, since a link cannot be created over an existing name. Files
  // written through the link would show up in baska, so it must stay empty. The default limits
  // apply in this run, which is why all four attachments are written.
  fs::create_directories(dir.path / "baska");
  fs::create_directory_symlink(dir.path / "baska", folder);
  lines.clear();
  EXPECT_EQ(
      extract_mail_attachments(message, root, std::nullopt, [&](const std::string &l) { lines.push_back(l); }).size(),
      4u);
  EXPECT_TRUE(fs::is_empty(dir.path / "baska"));

  lines.clear();
  // A message that cannot be read gives one warning and an empty list; no exception reaches the
  // caller.
  EXPECT_TRUE(extract_mail_attachments(dir.path / "yok.eml", root, std::nullopt, [&](const std::string &l) {
                lines.push_back(l);
              }).empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[UYARI] İleti ekleri okunamadı (yok.eml): ")) << lines[0];
}

// Puts the low byte first: ç, U+00E7, becomes E7 00. No terminator is added, so a test that wants
// a NUL writes it into the string.
std::string utf16le(const std::u16string &text) {
  std::string out;
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(MsgAttachments, StoragesNamesAndData) {
  testing::ScratchDir dir;
  // In the stream names 3707 marks the long file name, 3704 the short one and 3701 the data; the
  // ending 001F means UTF-16 and 001E 8-bit text. Storage 0 has both names and the long one wins.
  // Its leading space, NUL and odd last byte must vanish, as must the NULs after kisa.pdf.
  std::vector<testing::CfbStream> streams = {
      {"", "__substg1.0_0037001F", utf16le(u"Konu")},
      {"__attach_version1.0_#00000002", "__substg1.0_3704001E", "kisa.pdf\0\0"s},
      {"__attach_version1.0_#00000002", "__substg1.0_37010102", "ikinci"},
      {"__attach_version1.0_#00000000", "__substg1.0_3707001F", utf16le(u" dilekçe.pdf\0"s) + "x"},
      {"__attach_version1.0_#00000000", "__substg1.0_3704001F", utf16le(u"DILEK~1.PDF")},
      {"__attach_version1.0_#00000000", "__substg1.0_37010102", std::string(5000, 'd')},
      {"__attach_version1.0_#00000001", "__substg1.0_37010102", "adsız"},
      {"__attach_version1.0_#00000003", "__substg1.0_3707001F", utf16le(u"ic.msg")},
      {"__attach_version1.0_#00000003", "__substg1.0_3701000D", ""},
      {"__attach_version1.0_#00000004", "__substg1.0_3707001F", utf16le(u"resim.png")},
  };
  write_file(dir.path / "ileti.msg", testing::cfb_bytes(streams));
  auto parsed = parse_mail(dir.path / "ileti.msg", std::nullopt, false);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The result follows the storage numbers, although the table lists storage 2 first.
  EXPECT_EQ(names_of(*parsed), (std::vector<std::string>{"dilekçe.pdf", "kisa.pdf"}));
  // Compound files keep streams under 4096 bytes in a separate mini stream, so these 5000 bytes
  // belong in ordinary sectors while the short streams cover the other case.
  EXPECT_EQ(parsed->attachments[0].data, std::string(5000, 'd'));
  EXPECT_EQ(parsed->attachments[1].data, "ikinci");
  // ek_2.bin (no name, no document kind), the embedded message and the image without data.
  EXPECT_EQ(parsed->skipped, 3u);

  // Unlike the .eml listing, which shows an empty part, this one still leaves out the image
  // without data.
  const auto listed = parse_mail(dir.path / "ileti.msg", std::nullopt, true);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->attachments.size(), 2u);

  std::vector<testing::CfbStream> many;
  for (int i = 0; i < 205; ++i) {
    char storage[40];
    // Storage numbers are eight upper-case hex digits: i = 10 gives 0000000A. The 21-character
    // prefix, the digits and the NUL take 30 of the 40 bytes.
    std::snprintf(storage, sizeof storage, "__attach_version1.0_#%08X", i);
    many.push_back({storage, "__substg1.0_3704001E", "e" + std::to_string(i) + ".pdf"});
    many.push_back({storage, "__substg1.0_37010102", "x"});
  }
  write_file(dir.path / "çok.msg", testing::cfb_bytes(many));
  const auto lots = parse_mail(dir.path / "çok.msg", std::nullopt, false);
  ASSERT_TRUE(lots.has_value()) << lots.error();
  EXPECT_EQ(lots->attachments.size(), 200u);
  // e199.pdf sits in storage 000000C7, so the limit keeps the first 200 in numeric order and skips
  // the other 5.
  EXPECT_EQ(lots->attachments.back().name, "e199.pdf");
  EXPECT_EQ(lots->skipped, 5u);
}

TEST(MailScanSection, TextAndValue) {
  testing::ScratchDir dir;
  write_file(dir.path / "ekli.eml", mixed(part("Content-Type: application/pdf; name=a.pdf", "x") +
                                          part("Content-Type: application/zip; name=b.zip", "x")));
  write_file(dir.path / "eksiz.eml", "Subject: x\n\nmetin");
  // bozuk.msg was not created, so its scan must carry the failure in error and not throw.
  const std::vector<MailScan> scans = {scan_mail_file(dir.path / "ekli.eml", std::nullopt),
                                       scan_mail_file(dir.path / "eksiz.eml", std::nullopt),
                                       scan_mail_file(dir.path / "bozuk.msg", std::nullopt)};
  EXPECT_EQ(scans[0].files, std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(scans[0].skipped, 1u);
  ASSERT_TRUE(scans[2].error.has_value());
  const auto [md, value] = write_mail_scan_section(scans);
  const std::string note = "\n> Ekler \"Devam et\" aşamasında çıkarılır ve ayrı belge olarak işlenir.\n";
  // The size is in UTF-8 bytes, so ş, ç and ı count as two each.
  EXPECT_EQ(note.size(), 79u);
  EXPECT_EQ(md, "\n## E-posta ekleri (2 ileti, 1 ek)\n\n- **ekli.eml** — 1 ek, 1 desteklenmeyen\n- ⛔ **bozuk.msg** — "
                "ekler okunamadı: " +
                    *scans[2].error + "\n" + note);
  // Three scans give a count of 2 because eksiz.eml has neither an attachment nor an error and is
  // left out.
  EXPECT_EQ(value["count"], 2);
  EXPECT_EQ(value["docs"], 1);
  // The keys are expected in alphabetical order, as nlohmann's default json type writes them. The
  // scratch path is pasted in unchanged, so it must hold no character that JSON escapes.
  EXPECT_EQ(value["items"][0].dump(), R"({"docs":1,"error":null,"files":["a.pdf"],"name":"ekli.eml","path":")" +
                                          (dir.path / "ekli.eml").string() + R"(","skipped":1})");
  // With nothing to report, the heading and the note disappear too, but the JSON keeps its three
  // keys.
  const auto [empty_md, empty_value] = write_mail_scan_section({scans[1]});
  EXPECT_EQ(empty_md, "");
  EXPECT_EQ(empty_value.dump(), R"({"count":0,"docs":0,"items":[]})");
}

} // namespace
} // namespace varno::doclayer
