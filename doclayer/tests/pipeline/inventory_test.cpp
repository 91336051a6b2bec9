/*
 * Checks how an input path becomes the ordered list of documents to process. The path is first
 * accepted or refused, then the folder is walked, files of other kinds and the program's own
 * outputs are left out, and build_inventory applies the user's exclusions and adds archive members
 * and mail attachments at the end. Most tests share one folder tree made in SetUp; the test of
 * links builds its own. Logged collects the log lines, whose exact wording is part of what is
 * checked.
 */
#include "doclayer/src/pipeline/inventory.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/inputs/mail/message.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/service/job_log.hpp"
#include "doclayer/tests/support/mail_fixture.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using varno::testing::eml_with_attachments;

// Creates missing parent folders first, so a test can name a nested file directly. An existing
// file is overwritten.
void touch(const fs::path &path, const std::string &bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Works on the path text alone and does not resolve links, so a file reached through a link keeps
// the link's name in the result.
std::vector<std::string> relative(const std::vector<fs::path> &paths, const fs::path &root) {
  std::vector<std::string> out;
  for (const auto &path : paths) {
    out.push_back(path.lexically_relative(root).string());
  }
  return out;
}

// The sink keeps a pointer to this object, so a Logged must outlive each call that is given its
// logger.
struct Logged {
  std::vector<std::string> lines;
  base::LogSink logger() {
    return [this](const std::string &line) { lines.push_back(line); };
  }
};

class Inventory : public ::testing::Test {
protected:
  void SetUp() override {
    const auto &in = dir.path;
    // The names come in near pairs that a rule must tell apart: "Varno_PDF.md" is an own output
    // but "varno_notlar.txt" is a user's file, and ".varno_eski" is a work folder but ".VARNO" is
    // not. Others test order (space, slash and underscore after "a"), an unknown kind and an
    // upper-case extension.
    for (const char *name : {"A.pdf", "a b.pdf", "a/x.pdf", "a_y.pdf", "ç.pdf", "Varno_PDF.md", "VARNO_Islem_Raporu.md",
                             "Varno_UDF.onceki.md", "_SESSION.json", "notlar.md", "varno_notlar.txt", "d.xyz",
                             ".varno_pages/doc000/img_0001.png", ".varno_eski/x.pdf", ".VARNO/y.png", "t.TIF"}) {
      touch(in / name);
    }
    // The link points back to the folder that holds it, so a walk that followed it without a check
    // would never end.
    fs::create_directory_symlink(in / "a", in / "a" / "loop");
    ::mkfifo((in / "boru.pdf").c_str(), 0600);
  }
  varno::testing::ScratchDir dir;
};

TEST_F(Inventory, OnlyAnExistingFolderOrFileCanBeAnInput) {
  EXPECT_TRUE(check_input(dir.path));
  EXPECT_TRUE(check_input(dir.path / "A.pdf"));
  // A path below a regular file counts as not found. The pipe does exist, so it gets a message of
  // its own.
  const std::pair<fs::path, std::string> refused[] = {
      {"", "Girdi klasörü seçilmedi."},
      {dir.path / "yok", "Girdi klasörü bulunamadı: " + (dir.path / "yok").string()},
      {dir.path / "A.pdf" / "alt", "Girdi klasörü bulunamadı: " + (dir.path / "A.pdf" / "alt").string()},
      {dir.path / "boru.pdf", "Girdi ne klasör ne dosya: " + (dir.path / "boru.pdf").string()},
  };
  for (const auto &[input, error] : refused) {
    const auto checked = check_input(input);
    // The error may be read only from a refused result, so an accepted one ends the test here.
    ASSERT_FALSE(checked) << input;
    EXPECT_EQ(checked.error(), error);
  }
}

TEST_F(Inventory, WalkListsRegularFilesOnceAndSkipsWorkFolders) {
  // The order is by bytes: "." before capitals, capitals before "_", then small letters, and "ç"
  // last because its UTF-8 bytes are above ASCII. The pipe, the link loop and the two ".varno_"
  // folders do not appear.
  auto all = list_input_files_all(dir.path, base::log_to_stderr);
  EXPECT_EQ(relative(all, dir.path),
            (std::vector<std::string>{".VARNO/y.png", "A.pdf", "VARNO_Islem_Raporu.md", "Varno_PDF.md",
                                      "Varno_UDF.onceki.md", "_SESSION.json", "a b.pdf", "a/x.pdf", "a_y.pdf", "d.xyz",
                                      "notlar.md", "t.TIF", "varno_notlar.txt", "ç.pdf"}));
}

TEST_F(Inventory, DocumentsLeaveOutOwnOutputsOtherKindsAndUnselectedKinds) {
  // Compared with the full walk, five names are gone: the three own Markdown outputs,
  // _SESSION.json and d.xyz, whose kind is unknown.
  EXPECT_EQ(relative(list_input_files(dir.path, std::nullopt, base::log_to_stderr), dir.path),
            (std::vector<std::string>{".VARNO/y.png", "A.pdf", "a b.pdf", "a/x.pdf", "a_y.pdf", "notlar.md", "t.TIF",
                                      "varno_notlar.txt", "ç.pdf"}));
  // Kinds are matched whatever the case of the extension, so t.TIF is an image.
  EXPECT_EQ(relative(list_input_files(dir.path, std::vector<std::string>{"img"}, base::log_to_stderr), dir.path),
            (std::vector<std::string>{".VARNO/y.png", "t.TIF"}));
  // An empty list selects nothing, whereas no list at all selects every kind.
  EXPECT_TRUE(list_input_files(dir.path, std::vector<std::string>{}, base::log_to_stderr).empty());
  EXPECT_EQ(list_input_files(dir.path / "A.pdf", std::nullopt, base::log_to_stderr),
            std::vector<fs::path>{dir.path / "A.pdf"});
  // The filter also holds when the input is a single file.
  EXPECT_TRUE(list_input_files(dir.path / "A.pdf", std::vector<std::string>{"img"}, base::log_to_stderr).empty());
  EXPECT_TRUE(list_input_files(dir.path / "yok", std::nullopt, base::log_to_stderr).empty());
}

// A folder that cannot be listed is told to the caller's log (the job's log in a job), not to standard error behind
// it; the documents of the readable folders still come.
TEST_F(Inventory, AFolderThatCannotBeListedIsToldToTheCallersLog) {
  Logged log;
  const fs::path missing = dir.path / "yok";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(list_input_files(missing, std::nullopt, log.logger()).empty());
  // Ends the capture before the first assertion that could leave the test early with standard
  // error still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(log.lines.size(), 1u) << ::testing::PrintToString(log.lines);
  EXPECT_TRUE(log.lines[0].starts_with("[UYARI] klasör okunamadı, İÇERİĞİ ATLANDI: " + missing.string() + " | "))
      << log.lines[0];
  EXPECT_EQ(err, "");
}

TEST_F(Inventory, ExclusionsMatchWholePathsWhateverTheCaseAndAreAlwaysCounted) {
  Logged log;
  // The first entry differs from a_y.pdf only in case and must match it. The second names the
  // folder "a" and must not take a/x.pdf with it, since an entry has to equal a document's whole
  // path.
  std::set<std::string> excluded = {base::to_backslash_path(dir.path / "a_Y.PDF"),
                                    base::to_backslash_path(dir.path / "a")};
  auto documents =
      build_inventory(dir.path, std::vector<std::string>{"pdf"}, dir.path / "out", false, excluded, log.logger());
  ASSERT_TRUE(documents);
  EXPECT_EQ(relative(*documents, dir.path), (std::vector<std::string>{"A.pdf", "a b.pdf", "a/x.pdf", "ç.pdf"}));
  // The number is that of documents left out, 1, and not that of entries in the set, 2.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"[KULLANICI] 1 dosya kullanıcı tarafından hariç tutuldu (işlenmeyecek)"}));

  // An entry that matches no file still produces the line, with a count of 0.
  Logged none;
  ASSERT_TRUE(
      build_inventory(dir.path, std::nullopt, dir.path, false, {base::to_backslash_path("/yok/z.pdf")}, none.logger()));
  EXPECT_EQ(none.lines,
            (std::vector<std::string>{"[KULLANICI] 0 dosya kullanıcı tarafından hariç tutuldu (işlenmeyecek)"}));
}

TEST(InventoryLinks, OnlyLinksIntoTheInputFolderAreFollowed) {
  // A case folder as a user's file manager leaves it: links to the machine's own folders and files beside links
  // that stay inside the case.
  varno::testing::ScratchDir dir;
  const auto in = dir.path / "dava";
  const auto elsewhere = dir.path / "baska";
  touch(in / "dilekce.pdf");
  touch(in / "ekler" / "ek1.pdf");
  touch(elsewhere / "gizli.pdf");
  touch(elsewhere / "os-release.txt");
  fs::create_directory_symlink(elsewhere, in / "sistem");
  fs::create_symlink(elsewhere / "os-release.txt", in / "notlar.txt");
  // A relative target is resolved from the folder holding the link, so this one leads to
  // "dava/ekler" and stays inside the input.
  fs::create_directory_symlink("ekler", in / "ekler_kisayol");
  fs::create_symlink("../dilekce.pdf", in / "ekler" / "dilekce_kopya.pdf");
  // Leads back to the input folder itself. It is inside, so it is not listed as skipped, but
  // following it would only repeat the walk.
  fs::create_symlink("..", in / "ekler" / "ust");

  std::vector<fs::path> skipped;
  // A file reached by two paths is listed under both: "ekler" holds two PDFs, its shortcut shows
  // the same two again, and dilekce.pdf makes five.
  EXPECT_EQ(relative(list_input_files(in, std::nullopt, base::log_to_stderr, &skipped), in),
            (std::vector<std::string>{"dilekce.pdf", "ekler/dilekce_kopya.pdf", "ekler/ek1.pdf",
                                      "ekler_kisayol/dilekce_kopya.pdf", "ekler_kisayol/ek1.pdf"}));
  // Only the two links that lead out are reported, each by the link's own path. For "sistem" that
  // is one entry, not one for each file behind it.
  EXPECT_EQ(relative(skipped, in), (std::vector<std::string>{"notlar.txt", "sistem"}));

  Logged log;
  auto documents = build_inventory(in, std::nullopt, dir.path / "out", true, {}, log.logger());
  ASSERT_TRUE(documents);
  EXPECT_EQ(documents->size(), 5u);
  // The set of exclusions is empty here, and then no line about the user's exclusions is written.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "[UYARI] bağlantı girdi klasörünün dışını gösteriyor, atlandı: notlar.txt → " +
                    (elsewhere / "os-release.txt").string(),
                "[UYARI] bağlantı girdi klasörünün dışını gösteriyor, atlandı: sistem → " + elsewhere.string(),
            }));
  for (const auto &line : log.lines) {
    EXPECT_TRUE(is_notable_line(line)) << "the report lists " << line;
  }
}

// Compares whole lines and ignores their position, for messages whose place among the others does
// not matter.
bool logged(const std::vector<std::string> &lines, const std::string &text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(Inventory, ArchiveMembersThenMailAttachmentsJoinTheDocuments) {
  const auto out = dir.path / "out";
  // "\x87" is "ç" in the DOS code page Turkish archivers write names in.
  varno::testing::write_zip(dir.path / "dava.zip",
                            {{"alt/\x87"
                              "ek.pdf",
                              "%PDF-1.4"},
                             {"not.txt", "not"},
                             {"ic.zip", "PK"},
                             {"ileti.eml", eml_with_attachments({{"ic-ek.pdf", "%PDF-1.4 ic"}})}});
  // The attachments are of three kinds: a PDF, an image and an archive. The archive is expected to
  // yield nothing below.
  touch(dir.path / "posta.eml",
        eml_with_attachments({{"ek.pdf", "%PDF-1.4 ek"}, {"resim.png", "png"}, {"arsiv.zip", "PK"}}));
  touch(dir.path / "x.rar");
  Logged log;
  auto documents =
      build_inventory(dir.path, std::nullopt, out, true, {base::to_backslash_path(dir.path / "x.rar")}, log.logger());
  ASSERT_TRUE(documents);

  // The folders come from the same functions that the unpacking uses, so the test does not fix how
  // they are named.
  const auto archive = archive_extraction_folder(dir.path / "dava.zip", out / ".varno_arsiv");
  const auto inner = archive / "ileti.eml";
  const auto posta = mail_extraction_folder(dir.path / "posta.eml", out / ".varno_ekler");
  const auto ileti = mail_extraction_folder(inner, out / ".varno_ekler");
  // The last six are three archive members, two attachments of posta.eml and one of the message
  // inside the archive. ic.zip and arsiv.zip are missing from them: an archive within an archive
  // or a mail is neither opened nor listed.
  std::vector<fs::path> tail(documents->end() - 6, documents->end());
  EXPECT_EQ(tail, (std::vector<fs::path>{archive / "alt" / "çek.pdf", archive / "not.txt", inner, posta / "ek.pdf",
                                         posta / "resim.png", ileti / "ic-ek.pdf"}));
  // A message stays a document itself, beside its attachments.
  EXPECT_NE(std::find(documents->begin(), documents->end(), dir.path / "posta.eml"), documents->end());
  // The user sees the archive's name in the path, not the working folder it was unpacked to.
  EXPECT_EQ(display_path(tail[0], dir.path), "dava.zip/alt/çek.pdf");
  // The user's exclusion of x.rar does not silence the warning that it could not be opened.
  EXPECT_EQ(log.lines.at(1), "[UYARI] Arşiv AÇILAMADI (biçim desteklenmiyor, içindekiler işlenmeyecek): x.rar");
  EXPECT_TRUE(logged(log.lines, "[ARŞİV] 1 arşiv açılıyor → " + (out / ".varno_arsiv").string()));
  // Two messages, because the one unpacked from dava.zip counts as well; attachments can therefore
  // be looked for only after the archives are open.
  EXPECT_TRUE(logged(log.lines, "[EK] 2 e-postanın ekleri çıkarılıyor → " + (out / ".varno_ekler").string()));

  // Only PDF members with a "pdf" filter; messages are then no documents, so no attachment is looked for.
  Logged pdf_only;
  // Uses the same output folder again, so the member's path is the one computed above. It comes
  // last because no attachments follow it.
  auto pdfs = build_inventory(dir.path, std::vector<std::string>{"pdf"}, out, true, {}, pdf_only.logger());
  ASSERT_TRUE(pdfs);
  EXPECT_EQ(pdfs->back(), archive / "alt" / "çek.pdf");
  EXPECT_FALSE(std::any_of(pdf_only.lines.begin(), pdf_only.lines.end(),
                           [](const std::string &line) { return line.starts_with("[EK]"); }));

  // With archives off, messages are documents of their own and nothing is unpacked.
  Logged off;
  auto plain = build_inventory(dir.path, std::nullopt, out, false, {}, off.logger());
  ASSERT_TRUE(plain);
  // Without unpacking, the inventory is exactly the plain listing, in the same order.
  EXPECT_EQ(*plain, list_input_files(dir.path, std::nullopt, base::log_to_stderr));
  EXPECT_TRUE(off.lines.empty());
}

TEST_F(Inventory, InputInsideTheOutputsWorkingFolderIsRefused) {
  Logged log;
  // This folder was not created, so the refusal rests on the path alone and not on what the folder
  // contains.
  auto refused = build_inventory(dir.path / "out" / ".varno_pages" / "doc000", std::nullopt, dir.path / "out", true, {},
                                 log.logger());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("girdi klasörü çıktı klasörünün çalışma klasörü içinde: "));
  // An output folder inside the input is fine: the walk never enters the working folder.
  EXPECT_TRUE(build_inventory(dir.path, std::nullopt, dir.path, false, {}, log.logger()));
}

} // namespace
} // namespace varno::doclayer
