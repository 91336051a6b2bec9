// Drives POST /process of the real varno_docsvc program over a folder the test writes, with canned recognition.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/tests/support/mail_fixture.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/udf_fixture.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using varno::testing::RawPdf;
using varno::testing::read_text_file;
using varno::testing::ServiceLaunch;
using varno::testing::ServiceProcess;
using varno::testing::write_file;

// A little-endian TIFF of RGB pages, one uncompressed strip each; a page may point its strip past the file's end.
std::string tiff(int pages, int broken_page) {
  // Each page is laid out as directory, then bit depths, then pixels. A directory takes 2 + 9 * 12
  // + 4 = 114 bytes, the bit depths 6 and the strip 40 * 30 * 3 = 3600. The first page starts at
  // 8, so its bit depths are at 122, its pixels at 128 and the next directory at 3728.
  const std::uint32_t w = 40, h = 30, strip = w * h * 3;
  // The length is given because the fourth header byte is a null, at which a plain C string would
  // end.
  std::string out = std::string("II*\0", 4);
  auto u16 = [&](std::uint16_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  // Offset of the first directory: right behind the 4 signature bytes and these 4.
  u32(8);
  for (int p = 0; p < pages; ++p) {
    const auto ifd = static_cast<std::uint32_t>(out.size());
    const std::uint32_t entries = 9;
    const std::uint32_t bits_at = ifd + 2 + entries * 12 + 4;
    const std::uint32_t data_at = bits_at + 6;
    // An offset of 0 ends the chain of pages, so the last page must not point on.
    const std::uint32_t next = p + 1 < pages ? data_at + strip : 0;
    u16(entries);
    // The value field is 4 bytes wide. Written low byte first, a 16-bit value lands in its first
    // two bytes, where TIFF expects it. The three bit depths need 6 bytes, so that entry holds
    // their offset instead.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
      u16(tag), u16(type), u32(count), u32(value);
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 3, bits_at);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    // broken_page counts from 0. Only the pixel offset is spoiled, to a place far behind the end
    // of a file of a few kilobytes; the directory and its link stay whole, so the pages after it
    // can still be reached.
    entry(273, 4, 1, p == broken_page ? 0x7FFFFF00u : data_at);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, strip);
    u32(next);
    u16(8), u16(8), u16(8);
    for (std::uint32_t i = 0; i < strip; ++i) {
      out += static_cast<char>(200 + (i % 7));
    }
  }
  return out;
}

// A plain 60 by 40 picture with nothing to read on it, for tests that need an image document but
// not its text.
void write_image(const fs::path &path) {
  RgbImage image{60, 40, std::vector<std::uint8_t>(60 * 40 * 3, 230)};
  ASSERT_TRUE(write_png(path, image));
}

// 58 characters long. As a page's whole text layer it is enough for the page to count as digital,
// while its first 49 characters, up to "karar", are not; the folder test uses both lengths.
const std::string sentence = "Davacinin talebi uzerine dosya incelendi ve karar verildi.";

// A page with a text layer of the given text.
std::string digital_pdf(const std::string &text) {
  return varno::testing::make_pdf({{varno::testing::text_op(72, 700, 12, text)}});
}

// Text beside an image that covers the given share of the page height (the whole width).
std::string text_and_image_pdf(double share) {
  // The image is drawn from the bottom edge up and the text sits at height 770, above it. A share
  // of 0.9 gives 712 of 792 points, which the service reports as 90 percent and reads as a scan;
  // 0.5 gives 396 and a mixed page.
  const int height = static_cast<int>(792 * share);
  return varno::testing::make_pdf(
      {{fmt::format("{}q 612 0 0 {} 0 0 cm /Im1 Do Q\n", varno::testing::text_op(72, 770, 12, sentence), height)}},
      [](RawPdf &pdf, std::vector<varno::testing::PageSetup> &pages) {
        // The page content draws /Im1 by name, so the name must be tied to the number the image
        // object got in this file.
        const int image = pdf.add(varno::testing::image_object(64, 64, 3, 1));
        pages[0].xobjects = fmt::format("/Im1 {} 0 R", image);
      });
}

// One recognition result for a 600 by 800 image. The overall score has four decimals on purpose:
// 0.9125 must come out as 0.912 in the results.
json canned_page(const std::string &text) {
  return json{
      {"w", 600},
      {"h", 800},
      {"score", 0.9125},
      {"text", text},
      {"regions", json::array({json{{"x", 50}, {"y", 60}, {"w", 300}, {"h", 30}, {"text", text}, {"score", 0.9}}})}};
}

// Gives each test its own scratch folder with an input and an output path. The service is started
// by the test itself through start(), because the canned recognition has to be in place first and
// differs from test to test. Only the input folder is made up front; the output folder is left to
// the service unless a test plants files in it.
class ProcessRoute : public ::testing::Test {
protected:
  void SetUp() override {
    in = dir.path / "girdi";
    out = dir.path / "cikti";
    fs::create_directories(in);
  }

  std::unique_ptr<ServiceProcess> start(const json &canned, std::vector<std::string> env = {},
                                        ServiceLaunch launch = {}) {
    // Written before the program is launched, which learns the file's place from its environment.
    // The data folder lies in the scratch folder too, so runs of different tests share nothing.
    write_file(dir.path / "canned.json", canned.dump());
    env.push_back("VARNO_CANNED=" + (dir.path / "canned.json").string());
    env.push_back("VARNO_DATA=" + (dir.path / "data").string());
    env.push_back("VARNO_NO_WARMUP=1");
    auto service = std::make_unique<ServiceProcess>(env, "tok", launch);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. The
    // program's error output is shown if it does not get ready.
    EXPECT_TRUE(service->wait_ready()) << service->err();
    return service;
  }

  // Keeps the order of the events, so a test may ask for the first line as well as search them
  // all.
  static std::vector<std::string> log_lines(const std::vector<json> &events) {
    std::vector<std::string> lines;
    for (const auto &event : events) {
      if (event.value("kind", "") == "log") {
        lines.push_back(event["line"]);
      }
    }
    return lines;
  }
  // Log events carry the job-time prefix "[+1.2s] " before the line itself.
  static bool has_line(const std::vector<std::string> &lines, const std::string &text) {
    // Looks for the text right after a closing bracket and does not care what follows, so tests
    // can give just the beginning of a line whose end varies, such as the reason in "[HATA]
    // bad.pdf işlenemedi: ".
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find("] " + text) != std::string::npos; });
  }
  // The job's final event; the stream itself closes with an "end" event after it.
  static json done_event(const std::vector<json> &events) {
    // Searched from the back, past the closing event. Without a "done" event the result is null,
    // which fails the comparison in the test instead of crashing it.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->value("kind", "") == "done") {
        return *it;
      }
    }
    return json();
  }
  // Goes by "type", where the two helpers above go by "kind". A later event replaces an earlier
  // one, and null comes back if there is none.
  static json last_of(const std::vector<json> &events, const std::string &type) {
    json found;
    for (const auto &event : events) {
      if (event.value("type", "") == type) {
        found = event;
      }
    }
    return found;
  }

  varno::testing::ScratchDir dir;
  fs::path in;
  fs::path out;
};

// One folder holds good, short, damaged, misnamed, unknown and excluded files, and a single job
// has to deal with them all. A file that cannot be read becomes an error record and the job still
// ends as "done".
TEST_F(ProcessRoute, FolderBecomesMarkdownInOnePass) {
  write_file(in / "a.pdf", digital_pdf(sentence));
  // The text layer is too short to be trusted as the page's text, so this page must go to
  // recognition.
  write_file(in / "kisa.pdf", digital_pdf(sentence.substr(0, 49)));
  write_file(in / "tam.pdf", text_and_image_pdf(0.9));
  write_file(in / "bad.pdf", std::string("\x13\x37 not a pdf at all \x01\x02", 24));
  // Begins like a PDF but has lost its end, so it fails in a different way than a file that was
  // never a PDF.
  write_file(in / "kesik.pdf", digital_pdf(sentence).substr(0, 200));
  // Three frames, the second of them (index 1) unreadable.
  write_file(in / "t.tif", tiff(3, 1));
  write_image(in / "b.png");
  write_file(in / "sahte.png", "bu bir metin dosyası");
  write_file(in / "c.txt", "düz metin");
  write_file(in / "yanlis.docx", "%PDF-1.4\nbir PDF, adı yanlış");
  write_file(in / "z.csv", "Ad;Soyad\nAyşe;Demir\n");
  write_file(in / "d.xyz", "?");
  write_file(in / "haric.pdf", digital_pdf(sentence));
  // A report of an earlier run lying in the input folder; it must not be taken for a document, and
  // the count of 11 below leaves it out.
  write_file(in / "Varno_PDF.md", "eski çıktı");
  auto service =
      start(json{{"orient", 0},
                 {"pages", json::array({canned_page("b gorsel"), canned_page("kisa sayfa"), canned_page("kare bir"),
                                        canned_page("kare uc"), canned_page("tam sayfa")})}});
  auto started = service->call(
      "POST", "/process",
      json{{"input", in.string()}, {"output", out.string()}, {"exclude", json::array({(in / "HARIC.pdf").string()})}}
          .dump());
  ASSERT_EQ(started.status, 200u) << started.body;
  EXPECT_EQ(started.body, R"({"started":true})");
  auto events = service->events();
  auto lines = log_lines(events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(done_event(events), (json{{"kind", "done"}, {"status", "done"}})) << service->err();

  auto finish = last_of(events, "finish");
  // The five errors are bad.pdf, kesik.pdf, sahte.png, frame 2 of t.tif and yanlis.docx. The five
  // recognised pages are b.png, kisa.pdf, tam.pdf and two frames of t.tif. Documents with errors
  // still count under their kind, as in pdf 5.
  EXPECT_EQ(finish["stats"].dump(), R"({"digital_pages":1,"hata":5,"img":3,"ocr_pages":5,"office":3,"pdf":5,"udf":0})")
      << finish.dump();
  // 5 PDFs, 3 images and 3 office files. The unknown d.xyz, the excluded file and the old report
  // are not in it.
  EXPECT_EQ(last_of(events, "start")["ndocs"], 11);
  EXPECT_TRUE(has_line(lines, "[KULLANICI] 1 dosya kullanıcı tarafından hariç tutuldu (işlenmeyecek)"));
  EXPECT_TRUE(has_line(lines, "[GÖRSEL] t.tif: 2 kare → 2 sayfa"));
  EXPECT_TRUE(has_line(lines, "[KARAR] tam.pdf s1: tam-sayfa görüntü (%90) + metin katmanı → TARANMIŞ sayfa olarak "
                              "OCR (katman yok sayıldı)"));
  EXPECT_TRUE(has_line(lines, "[HATA] bad.pdf işlenemedi: "));
  EXPECT_TRUE(has_line(lines, "[HATA] Office okunamadı: yanlis.docx | Dosya aslında PDF (uzantısı yanlış) — PDF olarak "
                              "yeniden adlandırın"));

  auto result_text = read_text_file(out / "varno_gui_result.json");
  auto result = json::parse(result_text);
  // Parsing and dumping again gives the same bytes only if the file is compact and has its keys in
  // sorted order.
  EXPECT_EQ(result.dump(), result_text);
  // Fields the service needs for itself or for the screen must not reach the result file.
  for (const char *key : {"key", "img", "prev_path", "needs_review", "raw_path"}) {
    EXPECT_EQ(result_text.find(fmt::format("\"{}\":", key)), std::string::npos) << key;
  }
  std::vector<std::string> order;
  for (const auto &record : result) {
    EXPECT_TRUE(record.contains("kind") && record.contains("file") && record.contains("doc_rel"));
    // Only a change of document adds a name, so the three records of t.tif give one entry. If a
    // document's records were scattered, its name would show up twice and the comparison would
    // fail.
    if (order.empty() || order.back() != record["doc_rel"]) {
      order.push_back(record["doc_rel"]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a.pdf", "b.png", "bad.pdf", "c.txt", "kesik.pdf", "kisa.pdf", "sahte.png",
                                             "t.tif", "tam.pdf", "yanlis.docx", "z.csv"}));
  // Returns null for a page that is not there, which is how d.xyz is shown to have no record.
  auto find = [&](const std::string &doc, int page) {
    for (const auto &record : result) {
      if (record["doc_rel"] == doc && record["page"] == page) {
        return record;
      }
    }
    return json();
  };
  EXPECT_EQ(find("a.pdf", 1)["source"], "dijital");
  EXPECT_EQ(find("a.pdf", 1)["score"].dump(), "1.0");
  EXPECT_TRUE(find("a.pdf", 1)["layout_warn"].is_object());
  EXPECT_EQ(find("kisa.pdf", 1)["source"], "ocr");
  EXPECT_EQ(find("kisa.pdf", 1)["score"].dump(), "0.912");
  EXPECT_EQ(find("tam.pdf", 1)["source"], "ocr");
  EXPECT_EQ(find("bad.pdf", 1)["source"], "hata");
  EXPECT_EQ(find("bad.pdf", 1)["pages_total"], 1);
  EXPECT_TRUE(
      find("bad.pdf", 1)["read_error"].get<std::string>().starts_with("PDF açılamadı (bozuk/şifreli olabilir): "));
  // The broken frame keeps its place: the last frame is still page 3 of 3, not page 2 of 2.
  EXPECT_EQ(find("t.tif", 3)["pages_total"], 3);
  EXPECT_TRUE(find("t.tif", 2)["read_error"].get<std::string>().starts_with("kare 2 okunamadı: "));
  EXPECT_EQ(find("t.tif", 3)["text"], "kare uc");
  EXPECT_FALSE(find("c.txt", 1).contains("read_error"));
  EXPECT_EQ(find("yanlis.docx", 1)["read_error"],
            "Dosya aslında PDF (uzantısı yanlış) — PDF olarak yeniden adlandırın");
  EXPECT_TRUE(find("d.xyz", 1).is_null());

  EXPECT_TRUE(
      read_text_file(out / "Varno_PDF.md").starts_with("# Varno — PDF Analizi  (5 belge)\n\n\n\n# DOSYA: a.pdf\n\n"));
  EXPECT_NE(read_text_file(out / "Varno_Gorsel.md").find("## Sayfa 2"), std::string::npos);
  const auto office = read_text_file(out / "Varno_Office.md");
  EXPECT_NE(office.find("düz metin"), std::string::npos) << office;
  EXPECT_NE(office.find("| Ad | Soyad |\n|---|---|\n| Ayşe | Demir |"), std::string::npos) << office;
  EXPECT_FALSE(fs::exists(out / "Varno_UDF.md"));
  // The doc folders are numbered from 0 by place in the order above: a.pdf is 000, kisa.pdf 005
  // and t.tif 007. The img files count the frames that could be read, so the two good frames give
  // img_0001 and img_0002 although the second is page 3. An ocr image exists for the recognised
  // page and not for the digital one.
  EXPECT_TRUE(fs::exists(out / ".varno_pages/doc000/prev_0001.jpg"));
  EXPECT_TRUE(fs::exists(out / ".varno_pages/doc007/img_0002.png"));
  EXPECT_FALSE(fs::exists(out / ".varno_pages/doc007/img_0003.png"));
  EXPECT_TRUE(fs::exists(out / ".varno_pages/doc005/ocr_0001.png"));
  EXPECT_FALSE(fs::exists(out / ".varno_pages/doc000/ocr_0001.png"));
  auto project = json::parse(read_text_file(out / "varno_proje.json"));
  EXPECT_EQ(project["mode"], "fast");
  EXPECT_EQ(project["status"], "recognized");
  EXPECT_EQ(project["stats"], finish["stats"]);
  auto report = read_text_file(out / "Varno_Islem_Raporu.md");
  EXPECT_NE(report.find("- İş: **Hızlı işlem**"), std::string::npos);
  EXPECT_NE(report.find("yanlis.docx | Dosya aslında PDF (uzantısı yanlış)"), std::string::npos) << report;
  EXPECT_NE(report.find("## Kullanıcının hariç tuttuğu dosyalar (1)"), std::string::npos);
  // Temporary files used while writing must be gone from the output once the job is done.
  for (const auto &entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().string().ends_with(".varno-tmp")) << entry.path();
  }
}

// Documents that sit inside others (mail attachments, archive members, court file attachments) are
// taken out and processed, and identical copies are merged. The texts differ from each other, so
// only the two a.pdf files are equal byte for byte.
TEST_F(ProcessRoute, MailArchiveCourtFileAndCopiesJoinTheRun) {
  const std::string karar = "Mahkemece dosya incelendi ve davanin kabulune karar verildi.";
  const std::string dilekce = "Davaci vekili dilekcesinde alacagin tahsilini talep etmistir.";
  const std::string bilirkisi = "Bilirkisi raporunda hesaplanan tutar dosyaya eklenmistir.";
  write_file(in / "a.pdf", digital_pdf(sentence));
  write_file(in / "kopya/a.pdf", digital_pdf(sentence));
  write_file(in / "posta.eml", varno::testing::eml_with_attachments({{"dilekce.pdf", digital_pdf(dilekce)}}));
  // "\x87" is "ç" in the DOS code page that Turkish archivers write member names in.
  varno::testing::write_zip(in / "dava.zip", {{"ekler/\x87"
                                               "ek.pdf",
                                               digital_pdf(bilirkisi)}});
  varno::testing::write_zip(
      in / "karar.udf",
      {{"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><template><content><![CDATA[Karar metni]]>"
                       "</content></template>"},
       {"ek1.pdf", digital_pdf(karar)},
       {"imza.p7s", "imza"},
       {"ses.mp3", "ID3"}});
  // No canned pages are needed, as each PDF here has a text layer long enough to be used directly.
  auto service = start(json{{"pages", json::array()}});
  ASSERT_EQ(service->call("POST", "/process", json{{"input", in.string()}, {"output", out.string()}}.dump()).status,
            200u);
  auto events = service->events();
  auto lines = log_lines(events);
  EXPECT_EQ(done_event(events), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  // The four digital pages are a.pdf, the member of the archive, the mail's attachment and
  // ek1.pdf. The last belongs to the court file, so it adds a page but no document, and pdf stays
  // at 3.
  EXPECT_EQ(last_of(events, "finish")["stats"].dump(),
            R"({"digital_pages":4,"hata":0,"img":0,"ocr_pages":0,"office":1,"pdf":3,"udf":1})");
  // a.pdf, karar.udf, posta.eml and the two PDFs taken out of the archive and the mail; the copy
  // is not counted.
  EXPECT_EQ(last_of(events, "start")["ndocs"], 5);
  EXPECT_TRUE(has_line(lines, "[ARŞİV] 1 arşiv açılıyor → " + (out / ".varno_arsiv").string()));
  EXPECT_TRUE(has_line(lines, "[EK] 1 e-postanın ekleri çıkarılıyor → " + (out / ".varno_ekler").string()));

  auto result = json::parse(read_text_file(out / "varno_gui_result.json"));
  std::vector<std::string> order;
  for (const auto &record : result) {
    order.push_back(fmt::format("{} {}/{} {}", record["doc_rel"].get<std::string>(), record["page"].get<int>(),
                                record["pages_total"].get<int>(), record["source"].get<std::string>()));
  }
  // Files of the input folder come first, then what was taken out of containers, named by the
  // container's path followed by the member's. The attached PDF is page 2 of the court file
  // itself.
  EXPECT_EQ(order, (std::vector<std::string>{"a.pdf 1/1 dijital", "karar.udf 1/2 udf-metin", "karar.udf 2/2 dijital",
                                             "posta.eml 1/1 office", "dava.zip/ekler/çek.pdf 1/1 dijital",
                                             "posta.eml/dilekce.pdf 1/1 dijital"}));
  ASSERT_EQ(result.size(), 6u);
  EXPECT_EQ(result[3]["md"], "# ekler\n\n**Gönderen:** a@b · **Alıcı:** —\n\nmetin") << result[3].dump();
  EXPECT_EQ(result[0]["duplicates"], json::array({"kopya/a.pdf"}));
  EXPECT_FALSE(result[4].contains("duplicates"));
  EXPECT_EQ(result[1]["kind"], "udf");
  // Just one item is reported as not processed: the sound file is named, while the signature file
  // is left out of the note without a word.
  EXPECT_TRUE(
      result[1]["md"].get<std::string>().starts_with("Karar metni\n\n> ⚠️ **[Varno notu] Bu UDF içinde "
                                                     "işlenemeyen 1 öğe var:** `ses.mp3` — desteklenmeyen tür"));
  EXPECT_TRUE(result[2]["md"].get<std::string>().starts_with("\n*(EK: ek1.pdf)*\n\n"));
  EXPECT_NE(result[2]["md"].get<std::string>().find("davanin kabulune"), std::string::npos);
  EXPECT_NE(result[5]["md"].get<std::string>().find("tahsilini talep"), std::string::npos);

  const auto pdf_md = read_text_file(out / "Varno_PDF.md");
  EXPECT_NE(pdf_md.find(
                "# DOSYA: a.pdf\n\n\n> ℹ️ **Mükerrer:** Bu belgenin bit düzeyinde birebir aynı 1 kopyası daha "
                "dosyada mevcuttu (`kopya/a.pdf`); içerik yalnız bir kez yazılmıştır.\n"),
            std::string::npos)
      << pdf_md;
  EXPECT_EQ(pdf_md.find("# DOSYA: kopya"), std::string::npos);
  EXPECT_NE(read_text_file(out / "Varno_UDF.md").find("## Sayfa 2\n\n\n*(EK: ek1.pdf)*"), std::string::npos);
  // doc001 is the court file, second in the order, and ek000 is its first attachment.
  EXPECT_TRUE(fs::exists(out / ".varno_pages/doc001/ek000/ek.pdf"));

  // Both switches off: every copy is processed, archives stay closed and the message is a document of its own.
  ASSERT_EQ(
      service
          ->call("POST", "/process",
                 json{{"input", in.string()}, {"output", out.string()}, {"use_dedup", false}, {"use_archives", false}}
                     .dump())
          .status,
      200u);
  auto plain = service->events();
  // Both a.pdf files, the mail and the court file. The same service and output folder are used
  // again, so this also shows that the second run replaces the results of the first.
  EXPECT_EQ(last_of(plain, "start")["ndocs"], 4);
  auto plain_result = json::parse(read_text_file(out / "varno_gui_result.json"));
  EXPECT_FALSE(std::any_of(plain_result.begin(), plain_result.end(),
                           [](const json &record) { return record.contains("duplicates"); }));
  EXPECT_EQ(read_text_file(out / "Varno_PDF.md").find("Mükerrer"), std::string::npos);
}

TEST_F(ProcessRoute, CourtFileTableStaysATable) {
  varno::testing::write_zip(
      in / "karar.udf",
      {{"content.xml", varno::testing::court_content_xml(varno::testing::court_decision_with_parties())}});
  auto service = start(json{{"pages", json::array()}});
  ASSERT_EQ(service->call("POST", "/process", json{{"input", in.string()}, {"output", out.string()}}.dump()).status,
            200u);
  EXPECT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  const auto result = json::parse(read_text_file(out / "varno_gui_result.json"));
  ASSERT_EQ(result.size(), 1u);
  // The whole text is compared, so a table flattened into loose lines would fail here; the row
  // below shows that the report file keeps it too.
  EXPECT_EQ(result[0]["md"], varno::testing::kCourtDecisionText);
  EXPECT_NE(
      read_text_file(out / "Varno_UDF.md").find("| 1 | Ayşe ÖZTÜRK | Bağdat Cad. No:12 Kadıköy/İSTANBUL | Davacı |"),
      std::string::npos);
}

// Runs twice into an output folder that lies inside the input folder, the second time with the
// text layer ignored and only PDFs allowed.
TEST_F(ProcessRoute, OutputInsideTheInputTwiceDigitalOffAndKindFilter) {
  write_file(in / "a.pdf", digital_pdf(sentence));
  write_image(in / "b.png");
  const auto inner = in / "cikti";
  fs::create_directories(inner / ".varno_pages");
  // Stands for an analysis waiting for review. The first run has to set it aside and not overwrite
  // it.
  write_file(inner / ".varno_pages/_session.json", "{\"status\":\"analyzed\"}");
  auto service = start(json{{"pages", json::array()}});
  auto run = [&](const json &extra) {
    json body{{"input", in.string()}, {"output", inner.string()}};
    // Fields in extra replace or add to the two folders, so each run states only what is special
    // about it.
    body.update(extra);
    EXPECT_EQ(service->call("POST", "/process", body.dump()).status, 200u);
    return service->events();
  };
  auto first = run(json::object());
  // Just a.pdf and b.png, although the output folder lies below the input.
  EXPECT_EQ(last_of(first, "start")["ndocs"], 2);
  // The match stops at the beginning of the folder's name, so whatever the service appends to it
  // is left open.
  EXPECT_TRUE(
      has_line(log_lines(first), "[BİLGİ] Önceki oturum korundu: " + (inner / ".varno_pages_onceki_").string()));
  auto second = run(json{{"use_digital", false}, {"file_types", json::array({"pdf"})}});
  EXPECT_EQ(last_of(second, "start")["ndocs"], 1);
  EXPECT_EQ(last_of(second, "finish")["stats"]["ocr_pages"], 1);
  auto result = json::parse(read_text_file(inner / "varno_gui_result.json"));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["source"], "ocr");
  // The second run has no images and writes no image report. The one from the first run is
  // renamed, so that it does not pass for a current result.
  EXPECT_TRUE(fs::exists(inner / "Varno_Gorsel.onceki.md"));
  std::size_t kept = 0;
  for (const auto &entry : fs::directory_iterator(inner)) {
    kept += entry.path().filename().string().starts_with(".varno_pages_onceki_") ? 1 : 0;
  }
  // Two runs but a single kept folder: the analysed session was set aside, while the pages of the
  // first quick run were not.
  EXPECT_EQ(kept, 1u);
}

TEST_F(ProcessRoute, CancelWhilePausedKeepsEarlierResults) {
  // Enough documents that the pause is taken before the last one; a job start clears an earlier pause, so the
  // pause is sent once the job runs and the test waits until the job has stopped at it.
  for (int i = 0; i < 40; ++i) {
    write_image(in / fmt::format("g{}.png", i));
  }
  // An earlier result whose bytes must be the same after the cancelled run.
  write_file(out / "varno_gui_result.json", "[\"önceki\"]");
  auto service = start(json{{"pages", json::array()}});
  ASSERT_EQ(service->call("POST", "/process", json{{"input", in.string()}, {"output", out.string()}}.dump()).status,
            200u);
  ASSERT_EQ(service->call("POST", "/pause").body, R"({"paused":true})");
  // "pause_ack" tells that the job has really stopped, not just that a pause was asked for. The
  // deadline keeps a job that never stops from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!json::parse(service->call("GET", "/health").body).value("pause_ack", false)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job never stopped at the pause";
    std::this_thread::sleep_for(20ms);
  }
  // A paused job still holds the service, so a second one is turned away.
  auto busy = service->call("POST", "/process", json{{"input", in.string()}, {"output", out.string()}}.dump());
  EXPECT_EQ(busy.status, 409u);
  EXPECT_EQ(busy.body, R"({"error":"Şu an başka bir iş çalışıyor."})");
  // Sent while the job is waiting, so the cancel itself must wake it; no resume is sent before the
  // events are read to their end.
  EXPECT_EQ(service->call("POST", "/cancel").body, R"({"cancelled":true})");
  auto events = service->events();
  EXPECT_EQ(done_event(events), (json{{"kind", "done"}, {"status", "cancelled"}}));
  EXPECT_TRUE(
      has_line(log_lines(events), "[İPTAL] İş iptal edildi — rapor dosyaları GÜNCELLENMEDİ (önceki rapor korunur)."));
  EXPECT_EQ(read_text_file(out / "varno_gui_result.json"), "[\"önceki\"]");
  // The project record belongs to a finished run, so a cancelled one must not leave it behind.
  EXPECT_FALSE(fs::exists(out / "varno_proje.json"));
  EXPECT_EQ(service->call("POST", "/resume").body, R"({"paused":false})");
}

// A phone photo of a court letter, the size the canned recognition reports.
void write_photo(const fs::path &path, std::uint8_t shade = 235) {
  RgbImage image{600, 800, std::vector<std::uint8_t>(600 * 800 * 3, shade)};
  ASSERT_TRUE(write_png(path, image));
}

TEST_F(ProcessRoute, ARecognisedScanCanBeCorrectedAndProcessedAgainAfterTheRun) {
  write_photo(in / "foto.png");
  // The second photo gets no recognition result at all (the canned pages run out), as a failed one would.
  write_photo(in / "zbos.png", 240);
  auto service = start(json{{"orient", 0}, {"pages", json::array({canned_page("Esas No: 2024/117")})}});
  ASSERT_EQ(service->post("/process", {{"input", in.string()}, {"output", out.string()}}).status, 200u);
  ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  const json pages = service->call("GET", "/result").json()["pages"];
  ASSERT_EQ(pages.size(), 2u);
  const json page = pages[0];
  EXPECT_EQ(page["source"], "ocr");
  EXPECT_TRUE(page["zones"].is_array()) << page.dump();
  const json empty = pages[1];
  // A page without any recognition result still gets its zones as a list and its image size, so it
  // can be opened and tried again.
  EXPECT_TRUE(empty["zones"].is_array()) << empty.dump();
  EXPECT_EQ(empty["ocr_w"], 600);
  EXPECT_EQ(empty["ocr_h"], 800);

  // The lawyer draws one zone over the case number line and asks for the page again.
  const json zone = {{"type", "text"}, {"label", "Metin"}, {"x", 40}, {"y", 50}, {"w", 320}, {"h", 50}};
  // The page is addressed by its document's key and its page number, with the drawn zone replacing
  // the ones found in the run.
  auto again = service->post("/reprocess_page",
                             {{"doc", page["key"]}, {"page", 1}, {"zones", json::array({zone})}, {"use_trt", false}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["mode"], "ocr");
  EXPECT_EQ(again.json()["outputs_written"], true);
  EXPECT_EQ(again.json()["page"]["text"], "Esas No: 2024/117");
  EXPECT_EQ(again.json()["page"]["zones"].size(), 1u);
  // Sent without zones, so the service has to work with those it already has for this page.
  const auto retried = service->post("/reprocess_page", {{"doc", empty["key"]}, {"page", 1}, {"use_trt", false}});
  EXPECT_EQ(retried.status, 200u) << retried.body;
  // Read again from disk: "outputs_written" is only true to its word if the corrected zones are in
  // the file.
  const auto result = json::parse(read_text_file(out / "varno_gui_result.json"));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["zones"].size(), 1u);
  EXPECT_FALSE(result[0].contains("work_path"));

  // Turned a quarter, the photo keeps a working image apart from its preview.
  auto turned = service->post("/relayout", {{"doc", page["key"]}, {"page", 1}, {"orient", 90}, {"deskew", false}});
  ASSERT_EQ(turned.status, 200u) << turned.body;
  // A quarter turn swaps the sides, 600 by 800 becomes 800 by 600.
  EXPECT_EQ(turned.json()["ocr_w"], 800);
  EXPECT_EQ(turned.json()["ocr_h"], 600);
  // img is a full address, while call() takes a path, so the part from "/page_img" on is cut out,
  // with the version tag and the rest of its query.
  const auto image = service->call(
      "GET", turned.json()["img"].get<std::string>().substr(turned.json()["img"].get<std::string>().find("/page_img")));
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.headers.at("content-type"), "image/jpeg");
  // Once more without zones, this time on the turned image; the earlier zones were drawn for the
  // upright one.
  again = service->post("/reprocess_page", {{"doc", page["key"]}, {"page", 1}, {"use_trt", false}});
  EXPECT_EQ(again.status, 200u) << again.body;
}

// A finished review must survive a new run that is cancelled, whether the quick road or a new
// analysis started it. The state on disk is saved as text first and compared byte for byte after
// each cancel.
TEST_F(ProcessRoute, ACancelledReRunOfEitherRoadGivesAReviewedProjectBack) {
  write_photo(in / "foto.png");
  auto service = start(json{{"orient", 0}, {"pages", json::array({canned_page("Esas No: 2024/117")})}});
  ASSERT_EQ(service->post("/analyze", {{"input", in.string()}, {"output", out.string()}}).status, 200u);
  ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  ASSERT_EQ(service->post("/recognize", json::object()).status, 200u);
  ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  // Taken after both steps are done, so these four files describe a fully recognised project.
  const std::string session = read_text_file(out / ".varno_pages/_session.json");
  const std::string report = read_text_file(out / "Varno_Islem_Raporu.md");
  const std::string record = read_text_file(out / "varno_proje.json");
  const std::string markdown = read_text_file(out / "Varno_Gorsel.md");

  // Enough extra documents that the pause arrives while the job is still at work.
  for (int i = 0; i < 40; ++i) {
    write_image(in / fmt::format("g{}.png", i));
  }
  // A quick re-run, then a new analysis, over more documents, each cancelled while it holds at a pause; the first
  // gives the folder back as it was, so the second starts from the same reviewed project.
  for (const std::string route : {"/process", "/analyze"}) {
    SCOPED_TRACE(route);
    ASSERT_EQ(service->post(route, {{"input", in.string()}, {"output", out.string()}}).status, 200u);
    ASSERT_EQ(service->call("POST", "/pause").body, R"({"paused":true})");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!json::parse(service->call("GET", "/health").body).value("pause_ack", false)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job never stopped at the pause";
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(service->call("POST", "/cancel").body, R"({"cancelled":true})");
    auto events = service->events();
    EXPECT_EQ(done_event(events), (json{{"kind", "done"}, {"status", "cancelled"}}));
    EXPECT_TRUE(has_line(log_lines(events), "[İPTAL] Önceki oturum yerine geri kondu: "));

    EXPECT_EQ(read_text_file(out / ".varno_pages/_session.json"), session);
    EXPECT_EQ(read_text_file(out / "Varno_Islem_Raporu.md"), report);
    EXPECT_EQ(read_text_file(out / "varno_proje.json"), record);
    EXPECT_EQ(read_text_file(out / "Varno_Gorsel.md"), markdown);
    // The session set aside at the start was moved back, not copied, so no kept folder may remain.
    for (const auto &entry : fs::directory_iterator(out)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".varno_pages_onceki_")) << entry.path();
    }
    // Each road has its own address for the job's result.
    const auto result = service->call("GET", route == "/process" ? "/result" : "/analyze_result").json();
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_TRUE(result["pages"].empty()) << "pages of the cancelled run would show images that are gone";
    // The project has to open from disk again with the status it had before the cancelled run, and
    // the project list must offer it.
    const auto reopened = service->post("/load_review", {{"output", out.string()}});
    ASSERT_EQ(reopened.json()["found"], true) << reopened.body;
    EXPECT_EQ(reopened.json()["session_status"], "recognized");
    const auto projects = service->post("/projects", {{"root", dir.path.string()}}).json();
    bool listed = false;
    for (const auto &entry : projects["projects"]) {
      // Projects are listed by folder name, and "cikti" is the last part of the output path.
      if (entry["name"] == "cikti") {
        listed = true;
        EXPECT_EQ(entry["can_reopen"], true) << entry.dump();
      }
    }
    EXPECT_TRUE(listed) << projects.dump();
  }
}

// A letter as a copier scans it when it lies sideways on the glass: lines of words slanting by `slant` degrees, the
// word lengths set by `seed` so that no two pages look alike, the whole page a quarter turn to the left.
cv::Mat slanted_scan(int seed, double slant) {
  cv::Mat page(800, 600, CV_8UC3, cv::Scalar(245, 245, 245));
  // How far a line moves down for each pixel to the right. For 2 degrees it is about 0.035, so a
  // line that is 2 pixels lower at x = 60 is 19 lower at x = 539.
  const double rise = std::tan(slant * std::numbers::pi / 180.0);
  for (int line = 0; line < 14; ++line) {
    int x = 60;
    for (int word = 0; x < 520; ++word) {
      // Lengths run from 20 to 69. With seed 1 the first line starts with words of 27 and 56
      // pixels, at x = 60 and x = 99, since a gap of 12 follows each word.
      const int length = 20 + (seed * 7 + line * 13 + word * 29) % 50;
      // Drawn column by column, each 14 pixels tall and placed by its own x, so a word follows the
      // slant smoothly. Words are cut off at the right margin, 540.
      for (int dx = 0; dx < length && x + dx < 540; ++dx) {
        const int top = 90 + line * 45 + static_cast<int>(std::lround((x + dx) * rise));
        cv::line(page, {x + dx, top}, {x + dx, top + 13}, cv::Scalar(35, 35, 35));
      }
      x += length + 12;
    }
  }
  cv::Mat sideways;
  // The result is 800 wide and 600 high. The canned orientation of 90 in the test below is what
  // sets it upright again.
  cv::rotate(page, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
  return sideways;
}

// A scanned PDF: each page one picture covering it at 96 dpi, without a text layer.
std::string scanned_pdf(const std::vector<cv::Mat> &pages) {
  std::vector<varno::testing::PageSetup> setups;
  for (const auto &page : pages) {
    // 96 pixels and 72 points both make an inch, so a pixel is 0.75 points and a scan of 800 by
    // 600 gets a page of 600 by 450.
    const double width = page.cols * 0.75;
    const double height = page.rows * 0.75;
    setups.push_back({.content = fmt::format("q {} 0 0 {} 0 0 cm /Im1 Do Q\n", width, height),
                      .media = fmt::format("[0 0 {} {}]", width, height)});
  }
  return varno::testing::make_pdf(setups, [&](RawPdf &pdf, std::vector<varno::testing::PageSetup> &all) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      cv::Mat rgb;
      // OpenCV keeps colours as blue, green, red, while /DeviceRGB reads red first. The converted
      // matrix is freshly allocated and so lies in one piece, which lets its bytes be copied in a
      // single run below.
      cv::cvtColor(pages[i], rgb, cv::COLOR_BGR2RGB);
      const int image = pdf.add(RawPdf::stream(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                                           rgb.cols, rgb.rows),
                                               std::string(reinterpret_cast<const char *>(rgb.data), rgb.total() * 3)));
      all[i].xobjects = fmt::format("/Im1 {} 0 R", image);
    }
  });
}

// The session's record of a document's page.
json session_page(const fs::path &output, const std::string &doc, int page) {
  const json session = json::parse(read_text_file(output / ".varno_pages/_session.json"));
  for (const auto &record : session["drafts"]) {
    if (record.value("doc", "") == doc && record.value("page", 0) == page) {
      return record;
    }
  }
  return json();
}

// The pictures of the page files below a folder, by path.
std::map<std::string, cv::Mat> page_pictures(const fs::path &folder) {
  std::map<std::string, cv::Mat> pictures;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".png") {
      pictures[entry.path().string()] = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
    }
  }
  return pictures;
}

bool same_picture(const cv::Mat &a, const cv::Mat &b) {
  // Size and type are compared first because cv::norm throws when they differ. NORM_INF is the
  // largest single difference, so 0 means that no channel of any pixel differs. An unreadable file
  // gives an empty matrix and counts as different.
  return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Working images can be lost while the documents are still there. The service then has to render
// the page again with the same turn and straightening as in the run, on both roads, and the
// outcome must match the lost image pixel for pixel.
TEST_F(ProcessRoute, ScansWhoseWorkingImagesWereDeletedAreMadeAgainFromTheirDocuments) {
  auto service = start(json{{"orient", 90}, {"pages", json::array()}});
  for (const bool review : {false, true}) {
    SCOPED_TRACE(review ? "review road" : "quick road");
    // Each scan gets its own seed, so a page rebuilt from the wrong document or the wrong frame
    // cannot match by accident.
    write_file(in / "tarama.pdf", scanned_pdf({slanted_scan(1, 2.0), slanted_scan(2, -1.5)}));
    const std::vector<cv::Mat> frames = {slanted_scan(3, 0.0), slanted_scan(4, 1.5)};
    ASSERT_TRUE(cv::imwritemulti((in / "kareler.tif").string(), frames));
    // A court file with a scanned title deed attached: the job writes the attachment out of it into the project.
    std::vector<std::uint8_t> deed;
    ASSERT_TRUE(cv::imencode(".png", slanted_scan(5, 1.0), deed));
    varno::testing::write_zip(
        in / "karar.udf",
        {{"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><template><content><![CDATA[Karar metni]]>"
                         "</content></template>"},
         {"tapu.png", std::string(deed.begin(), deed.end())}});
    // A folder for each road, so neither finds the other's session.
    const fs::path output = dir.path / (review ? "cikti_inceleme" : "cikti_hizli");
    const json folders = {{"input", in.string()}, {"output", output.string()}};
    ASSERT_EQ(service->post(review ? "/analyze" : "/process", folders).status, 200u);
    ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
    if (review) {
      ASSERT_EQ(service->post("/recognize", json::object()).status, 200u);
      ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
    }
    const json pages = service->call("GET", "/result").json()["pages"];
    // Must be taken after the job has ended and before the files are removed, as it is the only
    // copy to compare with.
    const auto pictures = page_pictures(output / ".varno_pages");
    // The lawyer, or a tidy-up, deletes every page image of the project.
    for (const auto &[path, picture] : pictures) {
      fs::remove(path);
    }

    for (const std::string doc : {"tarama.pdf", "kareler.tif", "karar.udf"}) {
      SCOPED_TRACE(doc);
      // The second page of the PDF and the TIFF, the court file's one scan.
      const auto page = std::find_if(pages.begin(), pages.end(), [&](const json &p) {
        // The second page is picked on purpose: a rebuild that simply took the first page of the
        // document would go unnoticed with page 1.
        return p.value("doc", "") == doc && p.value("source", "") == "ocr" && (doc == "karar.udf" || p["page"] == 2);
      });
      ASSERT_NE(page, pages.end()) << pages.dump();
      const int number = (*page)["page"];
      auto again = service->post("/reprocess_page", {{"doc", (*page)["key"]}, {"page", number}, {"use_trt", false}});
      ASSERT_EQ(again.status, 200u) << again.body;
      EXPECT_EQ(again.json()["mode"], "ocr");
      const json record = session_page(output, doc, number);
      const std::string work = record.value("work_path", "");
      // Shows that the new image has the path of the old one, and keeps pictures.at() below from
      // throwing.
      ASSERT_TRUE(pictures.contains(work)) << record.dump();
      // Turned and straightened as in the run, so that the zones drawn on it still fit.
      EXPECT_EQ(record["origin"]["turn"], 90) << record.dump();
      EXPECT_TRUE(same_picture(cv::imread(work, cv::IMREAD_COLOR), pictures.at(work))) << work;
      EXPECT_TRUE(fs::exists(record.value("prev_path", ""))) << record.dump();
    }
    EXPECT_NE(session_page(output, "tarama.pdf", 2)["origin"].value("deskew", 0.0), 0.0)
        << "the fixture leaves the deskew untested";
    if (review) {
      // Turned by the lawyer after its raw image was deleted too, the page is made again as it was turned.
      const json record = session_page(output, "tarama.pdf", 2);
      auto turned =
          service->post("/relayout", {{"doc", record["key"]}, {"page", 2}, {"orient", 180}, {"deskew", false}});
      ASSERT_EQ(turned.status, 200u) << turned.body;
      const std::string work = record["work_path"];
      // The turned page overwrites the working image, so its picture is read here, before the file
      // is removed, to compare with the one made again.
      const cv::Mat turned_picture = cv::imread(work, cv::IMREAD_COLOR);
      fs::remove(work);
      auto again = service->post("/reprocess_page", {{"doc", record["key"]}, {"page", 2}, {"use_trt", false}});
      ASSERT_EQ(again.status, 200u) << again.body;
      EXPECT_TRUE(same_picture(cv::imread(work, cv::IMREAD_COLOR), turned_picture));
    }
  }

  // Only a document that is gone leaves the page without its image, and the user is told which.
  const json before = session_page(dir.path / "cikti_inceleme", "tarama.pdf", 2);
  fs::remove(before["work_path"].get<std::string>());
  fs::remove(in / "tarama.pdf");
  auto refused = service->post("/reprocess_page", {{"doc", before["key"]}, {"page", 2}, {"use_trt", false}});
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["error"], "Bu sayfanın OCR çalışma görüntüsü diskte yok ve kaynak belgesi de bulunamadı: " +
                                         (in / "tarama.pdf").string() +
                                         " — belgeyi yerine koyup yeniden deneyin ya da projeyi yeniden analiz edin.");
  EXPECT_EQ(session_page(dir.path / "cikti_inceleme", "tarama.pdf", 2), before);
}

// An image over half the page makes it mixed: the text layer is kept and the text inside the image
// is added to it. Such a page must offer the same corrections as a scan.
TEST_F(ProcessRoute, AQuickRunsMixedPageIsCorrectedLikeAScan) {
  write_file(in / "karma.pdf", text_and_image_pdf(0.5));
  auto service = start(json{{"orient", 0}, {"pages", json::array()}, {"emb", json::array({"Tapu No: 4711"})}});
  ASSERT_EQ(service->post("/process", {{"input", in.string()}, {"output", out.string()}}).status, 200u);
  ASSERT_EQ(done_event(service->events()), (json{{"kind", "done"}, {"status", "done"}})) << service->err();
  const json page = service->call("GET", "/result").json()["pages"][0];
  ASSERT_EQ(page["source"], "karma") << page.dump();
  // What the review screen needs to open it with its zones: the page image, its size and the zones on it.
  EXPECT_NE(page.value("img", ""), "");
  EXPECT_EQ(page["ocr_w"], 612);
  EXPECT_EQ(page["ocr_h"], 792);
  ASSERT_TRUE(page["zones"].is_array()) << page.dump();
  // Gathers the types into a set, so neither the order nor the number of zones matters, only that
  // there is digital text, a figure and nothing else.
  const auto zone_types = [](const json &zones) {
    std::set<std::string> types;
    for (const auto &zone : zones) {
      types.insert(zone.value("type", ""));
    }
    return types;
  };
  EXPECT_EQ(zone_types(page["zones"]), (std::set<std::string>{"dijital", "figure"})) << page["zones"].dump();
  EXPECT_NE(page["md"].get<std::string>().find("Tapu No: 4711"), std::string::npos) << page["md"];

  // Corrected and done again, even after its working image was deleted.
  for (const auto &entry : fs::recursive_directory_iterator(out / ".varno_pages")) {
    // Deletes just the ocr_ files; previews and other page images stay.
    if (entry.path().filename().string().starts_with("ocr_")) {
      fs::remove(entry.path());
    }
  }
  auto again = service->post("/reprocess_page",
                             {{"doc", page["key"]}, {"page", 1}, {"zones", page["zones"]}, {"use_trt", false}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["mode"], "ocr");
  EXPECT_EQ(again.json()["page"]["source"], "karma");
  // The sentence comes from the text layer, so redoing the page by recognition must not lose it.
  EXPECT_NE(again.json()["page"]["md"].get<std::string>().find("Davacinin talebi"), std::string::npos)
      << again.json()["page"]["md"];
  EXPECT_EQ(again.json()["outputs_written"], true);
}

// A missing library shows up only once the job runs: the request is still answered with 200, and
// the failure arrives as the status "error" in the events.
TEST_F(ProcessRoute, MissingPdfLibraryFailsTheJobWithAReport) {
  write_file(in / "a.pdf", digital_pdf(sentence));
  // A copy of the program far from the build finds no PDF library beside it or above it.
  fs::create_directories(dir.path / "bin");
  fs::copy_file(fs::path(VARNO_BUILD_DIR) / "varno_docsvc", dir.path / "bin" / "varno_docsvc");
  ServiceLaunch launch;
  launch.program = dir.path / "bin" / "varno_docsvc";
  // Points to a file that does not exist, so the setting in the environment gives no library
  // either.
  auto service = start(json::object(), {"VARNO_PDFIUM=" + (dir.path / "yok.so").string()}, launch);
  ASSERT_EQ(service->call("POST", "/process", json{{"input", in.string()}, {"output", out.string()}}.dump()).status,
            200u);
  auto events = service->events();
  auto lines = log_lines(events);
  ASSERT_FALSE(lines.empty());
  // The error has to be the very first line, before any document is touched.
  EXPECT_NE(lines.front().find("] [HATA] pdfium: "), std::string::npos) << lines.front();
  EXPECT_EQ(done_event(events), (json{{"kind", "done"}, {"status", "error"}}));
  // The report is written even for a failed job, so the user can see the reason, but no project
  // record is.
  EXPECT_NE(read_text_file(out / "Varno_Islem_Raporu.md").find("## ⛔ Sorunlar (1)"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "varno_proje.json"));
}

} // namespace
} // namespace varno::doclayer
