/*
 * Builds small ZIP files in a scratch directory, unpacks them with the archive code and compares
 * three things: the paths returned, the log lines in their order, and what lies on disk
 * afterwards. The name rules are tested first on plain strings, since extraction and listing build
 * on them, and the scan report last, from listings made by hand. Extraction tests go through
 * extract(), which gathers paths and messages in one value. Expected folders come from
 * archive_extraction_folder, called with the same archive and root as the extraction, because the
 * folder name depends on the archive's path.
 */
#include "doclayer/src/inputs/archive.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::write_zip;
using testing::ZipMember;
using varno::testing::read_text_file;

// What one extraction produced. Both vectors keep the order in which things happened, so tests may
// compare whole lists and speak of the first and last line.
struct Extraction {
  std::vector<fs::path> written;
  std::vector<std::string> lines;
};

// The callback holds a reference to the local `out`, so the lines must arrive before
// extract_archive returns. With no types given the default document kinds apply, and with no
// limits the built-in ceilings.
Extraction extract(const fs::path &archive, const fs::path &root, const FileTypes &types = std::nullopt,
                   const ArchiveLimits &limits = {}) {
  Extraction out;
  out.written = extract_archive(
      archive, root, types, [&](const std::string &line) { out.lines.push_back(line); }, limits);
  return out;
}

// Every regular file below `top`, and whether anything at all lies outside
// `inside`.
std::vector<fs::path> files_below(const fs::path &top) {
  std::vector<fs::path> files;
  // The iterator doesn't descend into linked directories, so a link can't lead the walk out of
  // `top`. A link to a file is kept in the list, which lets expect_nothing_outside report it.
  for (const auto &e : fs::recursive_directory_iterator(top))
    if (!e.is_directory())
      files.push_back(e.path());
  return files;
}

// `inputs` names the files the test itself put under the scratch directory. Any other file outside
// `archive_folder` fails the test, so a test that extracts twice must remove the first output or
// check it separately.
void expect_nothing_outside(const fs::path &scratch, const fs::path &archive_folder,
                            const std::vector<fs::path> &inputs) {
  for (const auto &file : files_below(scratch)) {
    if (std::find(inputs.begin(), inputs.end(), file) != inputs.end())
      continue;
    // The comparison is on the path's text alone. A file beside the folder gives a path that
    // starts with "..", and one with no relative path gives an empty one, which is tested first
    // because its begin() can't be dereferenced. The whole first component is compared, so a file
    // named "..b.pdf" counts as inside.
    const auto rel = file.lexically_relative(archive_folder);
    EXPECT_FALSE(rel.empty() || rel.begin()->string() == "..") << "written outside: " << file;
    EXPECT_FALSE(fs::is_symlink(file)) << file;
  }
}

// The whole line must match, so the counts and names inside a message are tested along with its
// wording.
bool has_line(const Extraction &e, std::string_view text) {
  return std::any_of(e.lines.begin(), e.lines.end(), [&](const std::string &l) { return l == text; });
}

TEST(ArchiveNames, PartitionKindsAndSafety) {
  // Extensions match in either case and both lists keep the input's order. A name that is neither
  // a ZIP nor a known unsupported archive, such as "x.tar.gz" or "z.pdf", appears in neither list.
  const auto [zips, unsupported] =
      partition_archives({"a/BELGELER.ZIP", "x.rar", "y.7Z", "x.tar.gz", "ÇİZELGE.zip", "z.pdf"});
  EXPECT_EQ(zips, (std::vector<fs::path>{"a/BELGELER.ZIP", "ÇİZELGE.zip"}));
  EXPECT_EQ(unsupported, (std::vector<fs::path>{"x.rar", "y.7Z"}));

  struct KindCase {
    std::string name;
    FileTypes types;
    bool accepted;
  };
  // An absent list and an empty one differ: std::nullopt accepts the default kinds, while an empty
  // list accepts none. "ek.eml" is therefore refused although "İLETİ.EML" passes without a list.
  // Archives inside an archive are refused, so extraction doesn't nest.
  const std::vector<KindCase> kinds = {
      {"Dilekçe.PDF", std::nullopt, true},
      {"ic.zip", std::nullopt, false},
      {"ic.RAR", std::nullopt, false},
      {"notlar.txt", std::nullopt, true},
      {"program.exe", std::nullopt, false},
      {"foto.JPEG", std::vector<std::string>{"pdf"}, false},
      {"karar.udf", std::vector<std::string>{"udf", "pdf"}, true},
      {"ek.eml", std::vector<std::string>{}, false},
      {"İLETİ.EML", std::nullopt, true},
  };
  for (const auto &c : kinds)
    EXPECT_EQ(archive_member_kind(c.name, c.types), c.accepted) << c.name;

  struct SafeCase {
    std::string name;
    bool safe;
  };
  // Backslash counts as a separator as well as slash, and ".." is refused only as a whole
  // component: "a/..b.pdf" passes, "a\\..\\b" doesn't. A colon is refused both after a drive
  // letter and inside a name. The NUL case passes its length, 7, because a plain literal would end
  // at "a". Of the two control bytes tried, 0x01 is refused and 0x7F passes.
  const std::vector<SafeCase> safety = {
      {"ekler/dilekce.pdf", true},
      {"a/..b.pdf", true},
      {"..\\evil.pdf", false},
      {"../x", false},
      {"/etc/a.pdf", false},
      {"C:\\x.pdf", false},
      {"a/../b.pdf", false},
      {"a\\..\\b", false},
      {"a/..", false},
      {"..", false},
      {"", false},
      {"klasör/", false},
      {"a.pdf:gizli", false},
      {std::string("a\0b.pdf", 7), false},
      {"a\x01.pdf", false},
      {"a\x7F.pdf", true},
  };
  for (const auto &c : safety)
    EXPECT_EQ(normalize_archive_entry_path(c.name), c.safe) << c.name;
}

TEST(ArchiveNames, MemberNamesAndFolderSuffix) {
  // These bytes aren't valid UTF-8, so they are read as code page 857, where 0x98 is İ and 0x9E is
  // Ş. The literal is split because a hex escape takes every hex digit after it and would swallow
  // the "a" of "ahin".
  EXPECT_EQ(archive_member_name("\x98\x9E"
                                "ahin.pdf",
                                "ignored"),
            "İŞahin.pdf");
  EXPECT_EQ(archive_member_name("dilekçe.pdf", "x"), "dilekçe.pdf");
  // Code page 857 has no character at 0xD5, so the replacement character stands in and the name
  // doesn't become empty. The second argument is used only when the first is empty, as the next
  // check shows.
  EXPECT_EQ(archive_member_name("\xD5", "x"), "\uFFFD");
  EXPECT_EQ(archive_member_name("", "okunan.pdf"), "okunan.pdf");

  // FNV-1a 64 of the lower-cased UTF-8 text, low 32 bits: independent values
  // computed by hand.
  EXPECT_EQ(extraction_folder_suffix(""), "84222325");
  // The empty text leaves the hash at its starting value cbf29ce484222325, whose low half is the
  // 84222325 above. One "a" turns it into af63dc4c8601ec8c, and again the low eight digits remain.
  EXPECT_EQ(extraction_folder_suffix("a"), "8601ec8c");
  EXPECT_EQ(extraction_folder_suffix("/DAVA/Belgeler.ZIP"), extraction_folder_suffix("/dava/belgeler.zip"));
  // Two archives of the same file name in different directories get different folders, so their
  // members can't mix under one root.
  EXPECT_NE(extraction_folder_suffix("/a/belgeler.zip"), extraction_folder_suffix("/b/belgeler.zip"));
  EXPECT_EQ(archive_extraction_folder("/dava/belgeler.zip", "/out/.varno_arsiv"),
            fs::path("/out/.varno_arsiv") / ("belgeler.zip_" + extraction_folder_suffix("/dava/belgeler.zip")));
}

TEST(ArchiveExtraction, WritesDocumentsAndRefusesHostileMembers) {
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "girdi" / "belgeler.zip";
  const std::string bomb(8 * 1024 * 1024, '\0'); // declared 1 KiB
  // Each member stands for one rule, and their order matters: `written` is compared in member
  // order, and "Rapor.pdf" must come before "rapor.PDF" for the second to be the one renumbered.
  write_zip(input, {
                       {.name = "ekler/dilekçe.pdf", .data = "%PDF-1.4 dilekçe", .utf8_flag = true},
                       {.name = "klasör/", .data = ""},
                       {.name = "notlar.txt.exe", .data = "x"},
                       {.name = "ic.zip", .data = "PK"},
                       {.name = "..\\evil.pdf", .data = "kötü"},
                       {.name = "/etc/a.pdf", .data = "kötü"},
                       {.name = "C:\\x.pdf", .data = "kötü"},
                       {.name = "a/../b.pdf", .data = "kötü"},
                       // The ZIP reader turns a NUL into a space, so it can never cut a name
                       // short.
                       {.name = "a\0b.pdf"s, .data = "nul"},
                       {.name = "bağ.pdf", .data = "../../../etc/passwd", .symlink = true},
                       {.name = "yalan.pdf", .data = bomb, .declared_size = 1024},
                       {.name = "\x98\x9E"
                                "IK.pdf",
                        .data = "cp857",
                        .deflate = false},
                       {.name = "Rapor.pdf", .data = "bir"},
                       {.name = "rapor.PDF", .data = "iki"},
                       {.name = "a/..b.pdf", .data = "güvenli"},
                   });
  const fs::path root = scratch.path / "cikti" / ".varno_arsiv";
  const auto result = extract(input, root);
  const fs::path folder = archive_extraction_folder(input, root);

  // The number goes before the extension, and the clash is found without regard to case, so both
  // files survive on a file system that ignores case.
  EXPECT_EQ(result.written,
            (std::vector<fs::path>{folder / "ekler" / "dilekçe.pdf", folder / "a b.pdf", folder / "İŞIK.pdf",
                                   folder / "Rapor.pdf", folder / "rapor (2).PDF", folder / "a" / "..b.pdf"}));
  EXPECT_EQ(read_text_file(folder / "ekler" / "dilekçe.pdf"), "%PDF-1.4 dilekçe");
  EXPECT_EQ(read_text_file(folder / "rapor (2).PDF"), "iki");
  // The declared 1024 bytes pass every ceiling, so this member can be refused only once its real
  // data outgrows them. No partly written file may stay behind.
  EXPECT_FALSE(fs::exists(folder / "yalan.pdf"));
  EXPECT_FALSE(fs::exists(folder / "bağ.pdf"));
  expect_nothing_outside(scratch.path, folder, {input});

  EXPECT_EQ(result.lines.front(), "[ARŞİV] belgeler.zip açılıyor…");
  // The five are the four names that lead out of the folder and the link member "bağ.pdf", whose
  // data is a target path.
  EXPECT_TRUE(has_line(result, "[UYARI] belgeler.zip: 5 üye güvensiz adı (mutlak yol / "
                               "'..' / sürücü) yüzünden ATLANDI"));
  EXPECT_TRUE(has_line(result, "[UYARI] belgeler.zip: 1 üye güvenlik tavanını aştı ve "
                               "ATLANDI (çok büyük / aşırı "
                               "sıkıştırılmış / arşiv dışına yazmaya çalışan)"));
  EXPECT_EQ(result.lines.back(), "[ARŞİV] belgeler.zip: 6 belge çıkarıldı (0.0 MB)");

  const auto listing = list_archive(input, std::nullopt);
  EXPECT_FALSE(listing.error);
  // Seven documents, seven skipped members and the directory entry, which counts as neither, make
  // up the fifteen members written above.
  EXPECT_EQ(listing.docs,
            7u); // the lying member is judged by name and kind only
  EXPECT_EQ(listing.skipped, 7u);
}

TEST(ArchiveExtraction, DeclaredSizeLimits) {
  // Pins the defaults: 100 MiB for a member, 1 GiB in total, a ratio of 200 to 1 and 5000 entries.
  EXPECT_EQ(ArchiveLimits{}.member_size, 104'857'600u);
  EXPECT_EQ(ArchiveLimits{}.total, 1'073'741'824u);
  EXPECT_EQ(ArchiveLimits{}.ratio, 200u);
  EXPECT_EQ(ArchiveLimits{}.entries, 5000u);
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "boyut.zip";
  // Each member sits on or just past one limit. The stored ones of 4096 and 4097 bytes have a
  // ratio of 1, so only size can part them. "dev.pdf" declares one byte over 100 MiB at about 175
  // to 1, so its size alone refuses it, while "oran201.pdf" is tiny and fails by ratio alone.
  write_zip(input,
            {
                {.name = "tam.pdf", .data = std::string(4096, 'a'), .deflate = false},
                {.name = "fazla.pdf", .data = std::string(4097, 'a'), .deflate = false},
                // The service's own limit, declared only: refused before a byte is
                // read.
                {.name = "dev.pdf", .data = "x", .declared_size = 104'857'601, .declared_compressed = 600'000},
                {.name = "oran201.pdf", .data = std::string(201, 'c'), .deflate = false, .declared_compressed = 1},
                {.name = "oran200.pdf", .data = std::string(200, 'b'), .deflate = false, .declared_compressed = 1},
            });
  const ArchiveLimits limits{.entries = 5000, .member_size = 104'857'600, .total = 1'073'741'824, .ratio = 200};
  const auto at_service_limits = extract(input, scratch.path / "out", std::nullopt, limits);
  EXPECT_TRUE(has_line(at_service_limits, "[UYARI] boyut.zip: 2 üye güvenlik tavanını aştı ve ATLANDI (çok büyük / "
                                          "aşırı sıkıştırılmış / arşiv dışına yazmaya çalışan)"));
  // 200:1 passes the guard and then fails honestly: its data is not what the
  // directory claims.
  EXPECT_TRUE(has_line(at_service_limits, "[UYARI] Arşiv üyesi çıkarılamadı "
                                          "(oran200.pdf): CRC uyuşmuyor (veri bozuk)"));
  EXPECT_EQ(at_service_limits.written.size(), 2u);
  // The final expect_nothing_outside knows only the folder under "kucuk" and would report these
  // files as strays.
  fs::remove_all(scratch.path / "out");

  // With 4096 bytes allowed, "fazla.pdf" joins "dev.pdf" and "oran201.pdf" over the ceiling, which
  // makes three. A member of exactly 4096 bytes still passes, so the limit is inclusive.
  const auto small = extract(input, scratch.path / "kucuk", std::nullopt,
                             {.entries = 5000, .member_size = 4096, .total = 1'073'741'824, .ratio = 200});
  const fs::path folder = archive_extraction_folder(input, scratch.path / "kucuk");
  EXPECT_EQ(small.written, std::vector<fs::path>{folder / "tam.pdf"});
  EXPECT_EQ(fs::file_size(folder / "tam.pdf"), 4096u);
  EXPECT_TRUE(has_line(small, "[UYARI] boyut.zip: 3 üye güvenlik tavanını aştı "
                              "ve ATLANDI (çok büyük / aşırı "
                              "sıkıştırılmış / arşiv dışına yazmaya çalışan)"));
  expect_nothing_outside(scratch.path, folder, {input});
}

TEST(ArchiveExtraction, TotalAndEntryLimitsCountWhatIsWritten) {
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "çok.zip";
  std::vector<ZipMember> members;
  for (int i = 0; i < 12; ++i)
    members.push_back({.name = "belge" + std::to_string(i) + ".txt", .data = std::string(100, 'x')});
  write_zip(input, members);
  // Ten of the twelve members are looked at. Four of 100 bytes make 400, and a fifth would reach
  // 500, over the total of 450, so the other six are refused. Each member is exactly at the member
  // limit, so only the total can stop it.
  const ArchiveLimits limits{.entries = 10, .member_size = 100, .total = 450, .ratio = 200};
  const auto result = extract(input, scratch.path / "out", std::nullopt, limits);
  EXPECT_EQ(result.written.size(), 4u);
  EXPECT_TRUE(has_line(result, "[UYARI] çok.zip: 12 üye var, yalnız ilk 10 "
                               "işlenecek (güvenlik tavanı)"));
  EXPECT_TRUE(has_line(result, "[UYARI] çok.zip: 6 üye güvenlik tavanını aştı ve "
                               "ATLANDI (çok büyük / aşırı "
                               "sıkıştırılmış / arşiv dışına yazmaya çalışan)"));

  // The listing's own entry ceiling is the real one.
  std::vector<ZipMember> many;
  for (int i = 0; i < 6000; ++i)
    many.push_back({.name = "b" + std::to_string(i) + ".pdf", .data = "", .deflate = false});
  write_zip(scratch.path / "6000.zip", many);
  // list_archive takes no limits, so it needs more than 5000 real entries to reach its ceiling.
  // Empty members count as documents, which keeps the file small.
  EXPECT_EQ(list_archive(scratch.path / "6000.zip", std::nullopt).docs, 5000u);
}

TEST(ArchiveExtraction, FilterAndBrokenArchives) {
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "karışık.zip";
  write_zip(input, {{.name = "a.pdf", .data = "pdf"}, {.name = "b.png", .data = "png"}});
  const FileTypes pdf_only = std::vector<std::string>{"pdf"};
  EXPECT_EQ(extract(input, scratch.path / "out", pdf_only).written.size(), 1u);
  const auto listing = list_archive(input, pdf_only);
  EXPECT_EQ(listing.docs, 1u);
  EXPECT_EQ(listing.skipped, 1u);

  testing::write_file(scratch.path / "bozuk.zip", "bu bir zip değil, yalnız rastgele baytlar");
  const auto broken = extract(scratch.path / "bozuk.zip", scratch.path / "out");
  EXPECT_TRUE(broken.written.empty());
  // ASSERT stops the test here, so the index below never reads an empty vector. A file that opens
  // but isn't a ZIP and a file that can't be opened give different messages.
  ASSERT_EQ(broken.lines.size(), 1u);
  EXPECT_EQ(broken.lines[0], "[HATA] Arşiv okunamadı (bozuk/şifreli olabilir): " +
                                 (scratch.path / "bozuk.zip").string() + " | ZIP arşivi değil");
  const auto missing = extract(scratch.path / "yok.zip", scratch.path / "out");
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_TRUE(missing.lines[0].starts_with("[HATA] Arşiv açılamadı: ")) << missing.lines[0];

  // A cut-off archive and an encrypted member fail one by one or as a whole,
  // never silently.
  std::string bytes = testing::zip_bytes({{.name = "a.pdf", .data = std::string(5000, 'q')}});
  // A ZIP's directory stands at its end, so half the bytes leave none to read and the archive
  // fails as a whole. The at(0) below throws if no line was logged, which fails the test.
  testing::write_file(scratch.path / "kesik.zip", bytes.substr(0, bytes.size() / 2));
  EXPECT_TRUE(
      extract(scratch.path / "kesik.zip", scratch.path / "out").lines.at(0).starts_with("[HATA] Arşiv okunamadı"));
  write_zip(scratch.path / "şifreli.zip", {{.name = "gizli.pdf", .data = "x", .encrypted_flag = true}});
  const auto locked = extract(scratch.path / "şifreli.zip", scratch.path / "out");
  EXPECT_TRUE(locked.written.empty());
  EXPECT_TRUE(has_line(locked, "[UYARI] Arşiv üyesi okunamadı (şifreli.zip → gizli.pdf): üye şifreli"));
}

TEST(ArchiveExtraction, NeverFollowsALinkPlantedInTheFolder) {
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "a.zip";
  write_zip(input, {{.name = "ekler/x.pdf", .data = "yeni"}, {.name = "y.pdf", .data = "yeni"}});
  const fs::path root = scratch.path / "out";
  // The folder's name follows from the archive's path and the root, so it can be made and filled
  // with links before the extraction runs.
  const fs::path folder = archive_extraction_folder(input, root);
  fs::create_directories(folder);
  fs::create_directories(scratch.path / "hedef");
  testing::write_file(scratch.path / "hedef" / "y.pdf", "eski");
  // One link replaces a directory on the way to "ekler/x.pdf", the other the file "y.pdf" itself.
  // Writing through either would land in "hedef".
  fs::create_directory_symlink(scratch.path / "hedef", folder / "ekler");
  fs::create_symlink(scratch.path / "hedef" / "y.pdf", folder / "y.pdf");
  const auto result = extract(input, root);
  // A link in a member's place isn't treated as a name clash: the member is refused, not written
  // under a number.
  EXPECT_TRUE(result.written.empty());
  EXPECT_EQ(read_text_file(scratch.path / "hedef" / "y.pdf"), "eski");
  EXPECT_FALSE(fs::exists(scratch.path / "hedef" / "x.pdf"));
  EXPECT_EQ(result.lines.size(), 3u) << result.lines.back();
}

TEST(ArchiveExtraction, NamesThatDifferOnlyInCaseAreNumbered) {
  testing::ScratchDir scratch;
  const fs::path input = scratch.path / "ayni.zip";
  write_zip(input, {{.name = "a.pdf", .data = "1"},
                    {.name = "A.pdf", .data = "2"},
                    {.name = "a (2).PDF", .data = "3"},
                    {.name = "a.PDF", .data = "4"},
                    {.name = "alt/a.pdf", .data = "5"}});
  // "A.pdf" clashes with "a.pdf" and becomes "A (2).pdf". Later "a.PDF" finds both the plain name
  // and number 2 taken and gets 3. Each keeps its own letter case, and "alt/a.pdf" stays as it is
  // because names are compared within one directory.
  const auto result = extract(input, scratch.path / "out");
  const fs::path folder = archive_extraction_folder(input, scratch.path / "out");
  // "a (2).PDF" takes the name the second member got first, so its own name is
  // numbered on.
  EXPECT_EQ(result.written, (std::vector<fs::path>{folder / "a.pdf", folder / "A (2).pdf", folder / "a (2) (2).PDF",
                                                   folder / "a (3).PDF", folder / "alt" / "a.pdf"}));
  EXPECT_EQ(read_text_file(folder / "a (3).PDF"), "4");
}

TEST(ArchiveScan, SectionTextAndValue) {
  // With nothing to report the text is empty, so no heading appears, but the value keeps all its
  // keys for its readers.
  const auto [empty_md, empty_value] = write_archive_scan_section({}, {});
  EXPECT_EQ(empty_md, "");
  EXPECT_EQ(empty_value.dump(), R"({"count":0,"docs":0,"items":[],"unsupported":[]})");

  // One archive has skipped members, one has an error and one has neither, so each form of the
  // list line appears once.
  const std::vector<ArchiveListing> listings = {
      {.path = "/d/belgeler.zip", .error = std::nullopt, .docs = 3, .skipped = 2},
      {.path = "/d/bozuk.zip", .error = "ZIP arşivi değil", .docs = 0, .skipped = 0},
      {.path = "/d/tek.zip", .error = std::nullopt, .docs = 1, .skipped = 0},
  };
  const auto [md, value] = write_archive_scan_section(listings, {"/d/eski.rar"});
  const std::string note = "\n> Arşivler \"Devam et\" aşamasında açılır; içlerinden çıkan belgeler "
                           "de mükerrer filtresinden geçer.\n";
  // The size is in UTF-8 bytes, so a Turkish letter such as "ş" counts as two.
  EXPECT_EQ(note.size(), 111u);
  EXPECT_EQ(md, "\n## Arşivler (3 adet, içlerinde 4 belge)\n\n"
                "- **belgeler.zip** — 3 işlenecek belge, 2 desteklenmeyen üye\n"
                "- ⛔ **bozuk.zip** — açılamadı: ZIP arşivi değil\n"
                "- **tek.zip** — 1 işlenecek belge\n" +
                    note +
                    "\n## ⛔ Açılamayan arşivler (1)\n\n"
                    "- **eski.rar** — biçim desteklenmiyor (RAR/7z "
                    "tescillidir); içindekiler İŞLENMEYECEK. Lütfen "
                    "`.zip` olarak yeniden paketleyin.\n");
  EXPECT_EQ(value["items"][1].dump(),
            R"({"docs":0,"error":"ZIP arşivi değil","name":"bozuk.zip","path":"/d/bozuk.zip","skipped":0})");
  // An archive that was read has a JSON null here, so the key is present in either case.
  EXPECT_EQ(value["items"][0]["error"], nullptr);
  EXPECT_EQ(value["unsupported"].dump(), R"(["eski.rar"])");
  // The count covers the three listings, the failed one included, but not the unsupported
  // "eski.rar". The documents are 3 + 0 + 1.
  EXPECT_EQ(value["count"], 3);
  EXPECT_EQ(value["docs"], 4);
}

} // namespace
} // namespace varno::doclayer
