// POST /scan and GET /scan_progress against the real service, over folders the tests write.

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;
using varno::testing::ServiceProcess;
using varno::testing::write_file;

const std::string pdf_bytes = "%PDF-1.4\n% not parsed by the scan\n%%EOF\n";

// A text part and a base64 PDF attachment, split by the SEP boundary. The blank lines end each
// header block and the closing --SEP-- ends the message, so both have to stay when the text is
// edited.
const std::string mail_with_pdf = "From: a@example.com\r\nTo: b@example.com\r\nSubject: dava\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n--SEP\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n\r\nEkte.\r\n--SEP\r\n"
                                  "Content-Type: application/pdf; name=\"dilekce.pdf\"\r\n"
                                  "Content-Disposition: attachment; filename=\"dilekce.pdf\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--SEP--\r\n";

// Keeps the order of the entries, so comparing the result also checks how the reply is sorted.
// Each entry must hold the key with a string value.
std::vector<std::string> names_of(const json &entries, const char *key) {
  std::vector<std::string> names;
  for (const auto &entry : entries) {
    names.push_back(entry[key].get<std::string>());
  }
  return names;
}

// One service process serves the whole suite, while dir_ is new for each test. State inside the
// process, such as the scan progress, therefore carries over from one test to the next.
class ScanRoute : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    data_ = new ScratchDir("varno_scan_data");
    service_ = new ServiceProcess({"VARNO_NO_WARMUP=1", "VARNO_DATA_DIR=" + data_->path.string()});
    ASSERT_TRUE(service_->wait_ready()) << service_->err();
  }
  static void TearDownTestSuite() {
    // The process has to stop before its data folder is deleted.
    delete service_;
    delete data_;
  }
  json scan(const json &body, unsigned status = 200) {
    const auto reply = service_->post("/scan", body);
    EXPECT_EQ(reply.status, status) << reply.body;
    return reply.json();
  }

  // A case folder as users have them: two identical PDFs, a scan, a text file, a video, a ZIP holding a PDF, a
  // 7z archive and the report an earlier job left in the folder.
  void write_case_folder() {
    write_file(dir_.path / "dilekce.pdf", pdf_bytes);
    write_file(dir_.path / "kopya" / "dilekce (1).pdf", pdf_bytes);
    write_file(dir_.path / "tarama.png", std::string(300, 'p'));
    write_file(dir_.path / "not.txt", "Duruşma 12 Mart.\n");
    write_file(dir_.path / "kayit.mp4", std::string(40, 'v'));
    varno::testing::write_zip(dir_.path / "ekler.zip", {{"ek.pdf", pdf_bytes}});
    write_file(dir_.path / "eski.7z", "7z");
    write_file(dir_.path / "Varno_Islem_Raporu.md", "# rapor\n");
  }

  static ScratchDir *data_;
  static ServiceProcess *service_;
  ScratchDir dir_{"varno_scan_input"};
};
ScratchDir *ScanRoute::data_ = nullptr;
ServiceProcess *ScanRoute::service_ = nullptr;

TEST_F(ScanRoute, ReportsDuplicatesArchivesAndOwnOutputOfACaseFolder) {
  // The value is bos only until the first scan of the process and bitti after it, so no scanning
  // test may run before this one.
  EXPECT_EQ(service_->get("/scan_progress").json(), json({{"asama", "bos"}}));
  write_case_folder();
  const auto reply = scan({{"input", dir_.path.string()}});

  // Both PDFs have the same bytes, so one is dropped: of 4 files found (two PDFs, the image, the
  // text) 3 remain to process. The ZIP is listed after them as a fourth entry, but counts in
  // neither total, and the PDF inside it is not taken for another duplicate.
  EXPECT_EQ(names_of(reply["files"], "rel"),
            (std::vector<std::string>{"dilekce.pdf", "not.txt", "tarama.png", "ekler.zip"}));
  EXPECT_EQ(reply["files"][3]["kind"], "arsiv");
  EXPECT_EQ(reply["files"][0]["size"], pdf_bytes.size());
  EXPECT_EQ(reply["files"][0]["path"], (dir_.path / "dilekce.pdf").string());
  EXPECT_EQ(reply["dropped"], 1);
  EXPECT_EQ(reply["groups"][0]["dropped"], json({"dilekce (1).pdf"}));
  EXPECT_EQ(reply["to_process"], 3);
  EXPECT_EQ(reply["total_files"], 4);
  // The archives are reported in their own section, so the unsupported-type table holds only the video.
  EXPECT_EQ(reply["skipped"], json({"kayit.mp4"}));
  ASSERT_TRUE(reply.contains("archives")) << reply.dump();
  EXPECT_FALSE(reply.contains("mail"));
  EXPECT_EQ(reply["own_output"], json({"Varno_Islem_Raporu.md"}));
  EXPECT_EQ(reply["use_dedup"], true);

  const std::string md = reply["report_md"];
  EXPECT_TRUE(md.starts_with("# Dosya tarama raporu\n\n**Bulunan dosya:** 4 ")) << md;
  // The line with the number of files to process closes the main report; the archive section is
  // added after it, and the section on earlier output comes last.
  const auto closing = md.find("---\n\n**İşlenecek dosya: 3**\n");
  const auto archives = md.find("## Arşivler");
  ASSERT_NE(closing, std::string::npos) << md;
  ASSERT_NE(archives, std::string::npos) << md;
  EXPECT_LT(closing, archives);
  EXPECT_TRUE(md.ends_with("\n## Varno çıktısı (1) — yeniden işlenmedi\n\nBu dosyalar Varno'nun daha önce ürettiği "
                           "raporlar. Girdi klasöründe bulundukları için atlandılar; aksi hâlde rapor kendini "
                           "içerirdi.\n\n- `Varno_Islem_Raporu.md`\n"))
      << md;
  EXPECT_EQ(service_->get("/scan_progress").json(), json({{"asama", "bitti"}}));
  EXPECT_NE(service_->out().find("[YİNELENEN] dilekce (1).pdf ≡ dilekce.pdf"), std::string::npos) << service_->out();
}

TEST_F(ScanRoute, OptionsSwitchArchivesDuplicatesAndKindsOff) {
  write_case_folder();
  const auto no_archives = scan({{"input", dir_.path.string()}, {"use_archives", false}});
  EXPECT_FALSE(no_archives.contains("archives"));
  EXPECT_EQ(names_of(no_archives["files"], "rel"), (std::vector<std::string>{"dilekce.pdf", "not.txt", "tarama.png"}));
  // Collected by extension, so the checks do not depend on the order of the rows. With archives
  // off the ZIP is just an unknown type, while 7z keeps its own reason.
  json reasons = json::object();
  for (const auto &row : no_archives["skipped_by_ext"]) {
    reasons[row["ext"].get<std::string>()] = row["reason"];
  }
  EXPECT_EQ(reasons["zip"], "tanınmayan tür");
  EXPECT_EQ(reasons["7z"], "sıkıştırma biçimi desteklenmiyor — `.zip` olarak yeniden paketleyin");
  EXPECT_EQ(reasons["mp4"], "video — OCR kapsamı dışında (kareler ayrı ele alınmalı)");

  // Archives are off as well, so the ZIP does not add a fifth entry: the 4 files are the two PDFs,
  // the image and the text.
  const auto no_dedup = scan({{"input", dir_.path.string()}, {"use_dedup", false}, {"use_archives", false}});
  EXPECT_EQ(no_dedup["files"].size(), 4u);
  EXPECT_EQ(no_dedup["dropped"], 0);
  EXPECT_EQ(no_dedup["to_process"], no_dedup["total_files"]);
  EXPECT_EQ(no_dedup["use_dedup"], false);
  EXPECT_NE(no_dedup["report_md"].get<std::string>().find("**Mükerrer dosya yok**"), std::string::npos);

  const auto only_pdf = scan({{"input", dir_.path.string()}, {"file_types", {"pdf"}}, {"use_archives", false}});
  EXPECT_EQ(names_of(only_pdf["files"], "rel"), (std::vector<std::string>{"dilekce.pdf"}));
  // The second PDF is missing here because it was dropped as a duplicate, not skipped for its
  // type; the earlier report is not listed either.
  EXPECT_EQ(only_pdf["skipped"], json({"ekler.zip", "eski.7z", "kayit.mp4", "not.txt", "tarama.png"}));
}

TEST_F(ScanRoute, MailFilesGetTheirSection) {
  write_file(dir_.path / "ileti.eml", mail_with_pdf);
  const auto reply = scan({{"input", dir_.path.string()}});
  ASSERT_TRUE(reply.contains("mail")) << reply.dump();
  EXPECT_NE(reply["report_md"].get<std::string>().find("## E-posta ekleri"), std::string::npos);
  EXPECT_FALSE(reply.contains("own_output"));
}

// Sent as raw text, since some of the bodies are not JSON. A body of the wrong shape or an input
// that is no string counts as no folder chosen; only a string gets as far as the check that the
// folder exists.
TEST_F(ScanRoute, AMissingInputIsAnErrorAnEmptyFolderAnEmptyReport) {
  const std::pair<std::string, std::string> refused[] = {
      {"", "Girdi klasörü seçilmedi."},
      {"bozuk{", "Girdi klasörü seçilmedi."},
      {"[1,2]", "Girdi klasörü seçilmedi."},
      {R"({"input":42,"use_dedup":"evet"})", "Girdi klasörü seçilmedi."},
      {R"({"input":"/yok/boyle/bir/klasor"})", "Girdi klasörü bulunamadı: /yok/boyle/bir/klasor"},
  };
  for (const auto &[body, error] : refused) {
    const auto reply = service_->call("POST", "/scan", body);
    EXPECT_EQ(reply.status, 400u) << body;
    EXPECT_EQ(reply.json()["error"], error) << body;
  }
  const auto reply = service_->post("/scan", {{"input", dir_.path.string()}});
  ASSERT_EQ(reply.status, 200u);
  const auto value = reply.json();
  EXPECT_EQ(value["files"], json::array());
  EXPECT_EQ(value["to_process"], 0);
  EXPECT_EQ(value["use_dedup"], true);
  EXPECT_TRUE(value["report_md"].get<std::string>().ends_with("**İşlenecek dosya: 0**\n"));
}

// The progress value moves through its stages while a scan of many same-size files runs, and other requests
// are served meanwhile.
TEST_F(ScanRoute, ProgressCanBeFollowedDuringALargeScan) {
  // Enough files that the scan lasts well beyond a poll, also on a loaded machine.
  constexpr int files = 6000;
  for (int i = 0; i < files; ++i) {
    // Counting from 10000 to 15999 keeps five digits, so each file is 5 + 5 = 10 bytes long. Size
    // alone then cannot tell them apart and their contents have to be compared, yet no two are
    // equal, so all 6000 remain to process.
    write_file(dir_.path / ("s" + std::to_string(10000 + i) + ".pdf"), "%PDF-" + std::to_string(10000 + i));
  }
  std::atomic<bool> done{false};
  // Needs no lock: only the poller touches it while it runs, and the test reads it after the join.
  std::set<std::string> seen;
  std::thread poller([&] {
    while (!done) {
      const auto value = service_->get("/scan_progress").json();
      seen.insert(value["asama"].get<std::string>());
    }
  });
  const auto reply = scan({{"input", dir_.path.string()}});
  done = true;
  poller.join();
  EXPECT_EQ(reply["to_process"], files);
  EXPECT_EQ(service_->get("/health").status, 200u);
  // These two can be seen before the scan starts or after it ends, so they prove nothing about a
  // running scan; what is left must be a stage from within it.
  seen.erase("bos");
  seen.erase("bitti");
  EXPECT_FALSE(seen.empty()) << "no stage of the running scan was seen";
  for (const auto &stage : seen) {
    EXPECT_TRUE(stage == "liste" || stage == "boyut" || stage == "ozet" || stage == "arsiv") << stage;
  }
}

} // namespace
} // namespace varno::doclayer
