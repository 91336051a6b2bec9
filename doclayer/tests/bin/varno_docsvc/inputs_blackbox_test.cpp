// Archives, messages and court files of a hostile case folder, through POST /scan and POST /process of the real
// varno_docsvc program: what the user is told, what the job logs and writes, and that nothing lands elsewhere.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/inputs/mail/message.hpp"
#include "doclayer/tests/support/mail_fixture.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::write_file;

// The words are stored as text, not as a picture of text, which is why the records expected below
// give the source as "dijital".
std::string digital_pdf(const std::string &text) {
  return varno::testing::make_pdf({{varno::testing::text_op(72, 700, 12, text)}});
}

// Member names as Turkish DOS archivers write them: code page 857, "BİLİRKİŞİ.pdf".
const std::string cp857_member = "ekler/B\x98L\x98RK\x98\x9E\x98.pdf";
const std::string lying_member = "buyuk.pdf";

// Lays out one case folder that holds every kind of input at once: an archive with good and bad
// members, an archive that cannot be read, an unsupported format, a message with an attachment and
// a court file with an annex. The single test below depends on these exact names and counts.
class InputsBlackBox : public ::testing::Test {
protected:
  void SetUp() override {
    in = scratch.path / "girdi";
    // The output folder is only named here and not created, because the test checks that a scan
    // leaves it absent.
    out = scratch.path / "cikti";
    const std::string report = "Bilirkisi raporunda hesaplanan tutar dosyaya eklenmistir.";
    const std::string petition = "Davaci vekili dilekcesinde alacagin tahsilini talep etmistir.";
    const std::string annex = "Mahkemece dosya incelendi ve davanin kabulune karar verildi.";
    using M = varno::testing::ZipMember;
    // The 2 MiB of zeros shrink to very little, so neither the stored size nor the declared one
    // gives the member away. Only inflating it does.
    M lying{lying_member, std::string(2 << 20, '\0')};
    lying.declared_size = 1024; // the directory claims 1 KiB; the data inflates to 2 MiB
    // Of the five members one is good, three have unsafe names (a parent path, an absolute path, a
    // control character) and one lies about its size. The counts expected from the scan and from
    // the job both come from this split.
    varno::testing::write_zip(in / "dava.zip",
                              {M{cp857_member, digital_pdf(report)}, M{"../x.pdf", digital_pdf(report)},
                               M{"/etc/a.pdf", digital_pdf(report)}, M{"ic\x01kacak.pdf", digital_pdf(report)}, lying});
    // The length 7 is given because the signature ends in a zero byte; built from the bare
    // literal, the string would stop before it and lose that byte.
    write_file(in / "eski.rar", std::string("Rar!\x1a\x07\x00", 7) + "ne olursa");
    // It begins like a real ZIP entry but has no archive behind it. It must therefore be reported
    // as an archive that failed to open, not as an unsupported format like the .rar file.
    write_file(in / "bozuk.zip", "PK\x03\x04 bu bir arşiv değil, yarıda kesilmiş bir dosya");
    write_file(in / "posta.eml", varno::testing::eml_with_attachments({{"dilekçe.pdf", digital_pdf(petition)}}));
    // A court file is itself a ZIP: content.xml holds the decision's text, and the PDF beside it
    // is an annex. The annex text is written without Turkish letters, which lets the test tell the
    // two apart in the output.
    varno::testing::write_zip(
        in / "karar.udf",
        {{"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><template><content><![CDATA[Davanın kabulüne, "
                         "yargılama giderlerinin davalıya yükletilmesine karar verildi.]]></content></template>"},
         {"ek-bilirkişi.pdf", digital_pdf(annex), true, true}});
  }

  // Picks the log messages out of the /progress event stream. Each event is one "data: " line with
  // a JSON object after those 6 characters; other lines and events of another kind are passed
  // over.
  static std::vector<std::string> log_lines(const std::string &stream) {
    std::vector<std::string> lines;
    std::istringstream text(stream);
    std::string line;
    while (std::getline(text, line)) {
      if (!line.starts_with("data: "))
        continue;
      const auto event = json::parse(line.substr(6));
      if (event.value("kind", "") == "log") {
        // Each line carries the job-time prefix "[+1.2s] ".
        const std::string full = event["line"];
        // Cuts after the first "] " only, so "[+1.2s] [EK] posta.eml" becomes "[EK] posta.eml" and
        // the message keeps its own tag.
        lines.push_back(full.substr(full.find("] ") + 2));
      }
    }
    return lines;
  }

  varno::testing::ScratchDir scratch{"varno_inputs_bb"};
  fs::path in;
  fs::path out;
};

// The order matters: the scan must run while the output folder does not exist yet, then the job
// runs to its end, and only then are its files read and the whole scratch folder searched for
// strays.
TEST_F(InputsBlackBox, ScanAndProcessOfAHostileCaseFolder) {
  // The service's data folder lies inside the scratch folder too, so the search at the end covers
  // whatever the service stores there.
  const auto data = scratch.path / "veri";
  // The page list is empty, so none of the text expected below can have come from this file.
  write_file(scratch.path / "canned.json", json{{"pages", json::array()}}.dump());
  varno::testing::ServiceProcess service({"VARNO_NO_WARMUP=1",
                                          "VARNO_CANNED=" + (scratch.path / "canned.json").string(),
                                          "VARNO_DATA=" + data.string(), "VARNO_DATA_DIR=" + data.string()});
  ASSERT_TRUE(service.wait_ready()) << service.err();

  // The scan lists the archives and the message but writes nothing.
  const auto scan = service.post("/scan", {{"input", in.string()}});
  ASSERT_EQ(scan.status, 200u) << scan.body;
  const auto reply = scan.json();
  ASSERT_TRUE(reply.contains("archives")) << reply.dump();
  const auto &archives = reply["archives"];
  // The sizes and types are asserted before they are used, because the next lines index into the
  // array and convert the error to a string.
  ASSERT_EQ(archives["items"].size(), 2u) << archives.dump();
  const auto broken = archives["items"][0];
  ASSERT_TRUE(broken["error"].is_string()) << archives.dump();
  // The reason's wording is taken from the reply and only required not to be empty. Using it again
  // below still proves that the JSON and the report give the same reason.
  const std::string zip_error = broken["error"];
  EXPECT_FALSE(zip_error.empty());
  // dava.zip shows 2 documents and 3 skipped: the scan goes by the directory, so the member with
  // the false size still counts as a document. The total is 0 + 2, and eski.rar is listed only as
  // unsupported, outside the count of 2.
  EXPECT_EQ(archives, (json{{"count", 2},
                            {"docs", 2},
                            {"items",
                             {{{"docs", 0},
                               {"error", zip_error},
                               {"name", "bozuk.zip"},
                               {"path", (in / "bozuk.zip").string()},
                               {"skipped", 0}},
                              {{"docs", 2},
                               {"error", nullptr},
                               {"name", "dava.zip"},
                               {"path", (in / "dava.zip").string()},
                               {"skipped", 3}}}},
                            {"unsupported", {"eski.rar"}}}));
  EXPECT_EQ(reply["mail"], (json{{"count", 1},
                                 {"docs", 1},
                                 {"items",
                                  {{{"docs", 1},
                                    {"error", nullptr},
                                    {"files", {"dilekçe.pdf"}},
                                    {"name", "posta.eml"},
                                    {"path", (in / "posta.eml").string()},
                                    {"skipped", 0}}}}}));
  const std::string md = reply["report_md"];
  const std::string archive_section =
      "\n## Arşivler (2 adet, içlerinde 2 belge)\n\n- ⛔ **bozuk.zip** — açılamadı: " + zip_error +
      "\n- **dava.zip** — 2 işlenecek belge, 3 desteklenmeyen üye\n"
      "\n> Arşivler \"Devam et\" aşamasında açılır; içlerinden çıkan belgeler de mükerrer filtresinden geçer.\n"
      "\n## ⛔ Açılamayan arşivler (1)\n\n- **eski.rar** — biçim desteklenmiyor (RAR/7z tescillidir); içindekiler "
      "İŞLENMEYECEK. Lütfen `.zip` olarak yeniden paketleyin.\n";
  const std::string mail_section = "\n## E-posta ekleri (1 ileti, 1 ek)\n\n- **posta.eml** — 1 ek\n"
                                   "\n> Ekler \"Devam et\" aşamasında çıkarılır ve ayrı belge olarak işlenir.\n";
  // The sections are searched for as substrings, since the report may hold other parts, but each
  // must appear in one piece with its line breaks.
  EXPECT_NE(md.find(archive_section), std::string::npos) << md;
  EXPECT_NE(md.find(mail_section), std::string::npos) << md;
  EXPECT_FALSE(fs::exists(out));

  // The job opens the archive and the message within their limits and goes on past every bad member.
  const auto started = service.post("/process", {{"input", in.string()}, {"output", out.string()}});
  ASSERT_EQ(started.status, 200u) << started.body;
  // The body holds the stream up to its end. The check for the "done" status further down is what
  // shows that the files read after it are final.
  const auto stream = service.get("/progress").body;
  const auto lines = log_lines(stream);
  // Whole lines are compared here; has_prefix below is for messages whose ending is not fixed,
  // such as the reason an archive could not be read.
  const auto has = [&](const std::string &text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  const auto has_prefix = [&](const std::string &text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.starts_with(text); });
  };
  std::string all_lines;
  for (const auto &line : lines)
    all_lines += line + "\n";
  // The job's counts differ from the scan's: 3 members are dropped for their names, 1 for its real
  // size, and 1 document remains. The line about 2 archives includes the broken one, because it is
  // written before any of them is read.
  for (const std::string &expected : std::vector<std::string>{
           "[UYARI] Arşiv AÇILAMADI (biçim desteklenmiyor, içindekiler işlenmeyecek): eski.rar",
           "[ARŞİV] 2 arşiv açılıyor → " + (out / ".varno_arsiv").string(),
           "[ARŞİV] dava.zip açılıyor…",
           "[UYARI] dava.zip: 3 üye güvensiz adı (mutlak yol / '..' / sürücü) yüzünden ATLANDI",
           "[UYARI] dava.zip: 1 üye güvenlik tavanını aştı ve ATLANDI (çok büyük / aşırı sıkıştırılmış / arşiv "
           "dışına yazmaya çalışan)",
           "[ARŞİV] dava.zip: 1 belge çıkarıldı (0.0 MB)",
           "[EK] 1 e-postanın ekleri çıkarılıyor → " + (out / ".varno_ekler").string(),
           "[EK] posta.eml: 1 ek çıkarıldı (0.0 MB)",
       }) {
    EXPECT_TRUE(has(expected)) << expected << "\n--- log:\n" << all_lines << service.err();
  }
  EXPECT_TRUE(has_prefix("[HATA] Arşiv okunamadı (bozuk/şifreli olabilir): " + (in / "bozuk.zip").string() + " | "))
      << all_lines;
  // A broken archive must fail before its own progress line is written, so the log never says that
  // it is being opened.
  EXPECT_FALSE(has_prefix("[ARŞİV] bozuk.zip")) << all_lines;
  EXPECT_NE(stream.find(R"("status":"done")"), std::string::npos) << stream.substr(stream.size() - 400);

  // Records: the court file's text and annex, the good member under its Turkish name, the attachment.
  const auto archive_folder = archive_extraction_folder(in / "dava.zip", out / ".varno_arsiv");
  // Both folder names come from the functions that belong to the extraction code, so the test does
  // not depend on how a name is formed.
  const auto mail_folder = mail_extraction_folder(in / "posta.eml", out / ".varno_ekler");
  const auto result = json::parse(varno::testing::read_text_file(out / "varno_gui_result.json"));
  std::vector<std::string> records;
  for (const auto &record : result) {
    // Each record becomes one line, as in "karar.udf 1/2 udf-metin": document, page of total,
    // source. A mismatch then prints as a readable list.
    records.push_back(fmt::format("{} {}/{} {}", record["doc_rel"].get<std::string>(), record["page"].get<int>(),
                                  record["pages_total"].get<int>(), record["source"].get<std::string>()));
  }
  // The court file counts its annex as page 2, while the message and its attachment are separate
  // documents. The order is part of the check: files of the input folder come first, then archive
  // members, then attachments.
  EXPECT_EQ(records, (std::vector<std::string>{"karar.udf 1/2 udf-metin", "karar.udf 2/2 dijital",
                                               "posta.eml 1/1 office", "dava.zip/ekler/BİLİRKİŞİ.pdf 1/1 dijital",
                                               "posta.eml/dilekçe.pdf 1/1 dijital"}));
  const auto udf_md = varno::testing::read_text_file(out / "Varno_UDF.md");
  EXPECT_NE(udf_md.find("Davanın kabulüne, yargılama giderlerinin davalıya yükletilmesine karar verildi."),
            std::string::npos)
      << udf_md;
  EXPECT_NE(udf_md.find("\n*(EK: ek-bilirkişi.pdf)*\n"), std::string::npos) << udf_md;
  // This spelling without Turkish letters occurs only in the annex, so finding it proves that the
  // annex was read and not just named.
  EXPECT_NE(udf_md.find("davanin kabulune"), std::string::npos) << udf_md;

  // Nothing outside the input, the output and the service's own data; in the working folders only what the
  // readers returned, and no file larger than the member it came from.
  std::vector<std::string> outside;
  std::vector<std::string> extracted;
  for (auto it = fs::recursive_directory_iterator(scratch.path); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory follows links, so a link to a folder would be skipped here without the second
    // test. Links must reach the check below, which reports them wherever they lie, even inside
    // the output.
    if (it->is_directory() && !it->is_symlink())
      continue;
    const auto rel = fs::relative(it->path(), scratch.path).generic_string();
    if (it->is_symlink()) {
      outside.push_back("link " + rel);
    } else if (rel.starts_with("cikti/.varno_arsiv/") || rel.starts_with("cikti/.varno_ekler/")) {
      // Every file in the working folders is collected, not just the expected ones, so a
      // half-written piece of a refused member would show up in the comparison.
      extracted.push_back(rel);
    } else if (!rel.starts_with("girdi/") && !rel.starts_with("cikti/") && !rel.starts_with("veri/") &&
               rel != "canned.json") {
      outside.push_back(rel);
    }
  }
  // Directory iteration has no guaranteed order, so the names are sorted before they are compared.
  std::sort(extracted.begin(), extracted.end());
  EXPECT_EQ(outside, std::vector<std::string>{});
  EXPECT_EQ(extracted, (std::vector<std::string>{
                           "cikti/.varno_arsiv/" + archive_folder.filename().string() + "/ekler/BİLİRKİŞİ.pdf",
                           "cikti/.varno_ekler/" + mail_folder.filename().string() + "/dilekçe.pdf"}));
  // The search above accepts anything under the input folder, so its names are checked here: the
  // job may neither add a file to it nor remove one.
  std::vector<std::string> inputs;
  for (const auto &entry : fs::directory_iterator(in))
    inputs.push_back(entry.path().filename().string());
  std::sort(inputs.begin(), inputs.end());
  EXPECT_EQ(inputs, (std::vector<std::string>{"bozuk.zip", "dava.zip", "eski.rar", "karar.udf", "posta.eml"}));
  // The absolute member name points outside the scratch folder, where the search cannot see it.
  // The check assumes that the machine has no such file of its own.
  EXPECT_FALSE(fs::exists("/etc/a.pdf"));
}

} // namespace
} // namespace varno::doclayer
