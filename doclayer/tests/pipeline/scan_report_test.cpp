/*
 * Checks the scan report in its two forms, the Markdown text for people and the JSON summary for
 * programs, along with the size and reason texts used in it. Tests write files of known length to
 * a scratch folder, or name files that do not exist, and pass write_scan_report the found files, a
 * duplicate result and the skipped files. The duplicate result is mostly filled in by hand, so no
 * hashing decides the outcome. The last two tests call format_size and skip_reason directly with
 * tables of cases.
 */
#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/scan_report.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

fs::path write_file(const fs::path &path, std::size_t size) {
  // Binary mode keeps the byte count exact, and the stream closes on return, so the size can be
  // read from disk straight away.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, 'x');
  return path;
}

TEST(ScanReport, EmptyInputGivesTitleCountNoDuplicatesAndClosingLineOnly) {
  const std::vector<fs::path> none;
  const auto report = write_scan_report(none, trivial_dedup_result(none), none);
  EXPECT_EQ(report.markdown, "# Dosya tarama raporu\n\n**Bulunan dosya:** 0 (0 B)\n\n**Mükerrer dosya yok** — bütün "
                             "dosyalar birbirinden farklı, hepsi işlenecek.\n---\n\n**İşlenecek dosya: 0**\n");
  // Empty sections vanish from the Markdown, but the summary keeps its full set of keys with empty
  // arrays and zeros, so a reader need not test for them.
  EXPECT_EQ(report.summary.dump(),
            R"({"by_kind":[],"collisions":[],"dropped":0,"errors":[],"groups":[],"saved_bytes":0,"skipped":[],)"
            R"("skipped_by_ext":[],"to_process":0,"total_bytes":0,"total_files":0})");
}

// Every section at once, over files on disk of known sizes; the duplicate result is built by hand so the
// groups, failures and collisions are exactly the ones the report must show.
TEST(ScanReport, WritesEverySectionByteForByte) {
  testing::ScratchDir dir;
  const auto a = write_file(dir.path / "a.pdf", 2048);
  const auto b = write_file(dir.path / "b.pdf", 2048);
  const auto c = write_file(dir.path / "c.pdf", 2048);
  const auto scan = write_file(dir.path / "scan.png", 100);
  const auto letter = write_file(dir.path / "mektup.docx", 1536);
  const auto gone = dir.path / "silindi.tif"; // never written: its size counts as 0
  const auto x = write_file(dir.path / "x.jpg", 10);
  const auto y = write_file(dir.path / "y.jpg", 10);
  // The sizes add up to 3 x 2048 + 100 + 1536 + 0 + 2 x 10 = 7800 bytes, shown as 7.6 KB. The
  // missing .tif still counts as a file, which makes four images with 120 bytes.
  const std::vector<fs::path> files = {a, b, c, scan, letter, gone, x, y};

  // The names cover upper case, no extension, a leading dot, a trailing dot and a non-ASCII
  // extension. README and .profile share the row for no extension, with 3 + 4 = 7 bytes, whereas
  // "nokta." has an empty extension and gets its own row.
  const std::vector<fs::path> skipped = {
      write_file(dir.path / "Scan.PDF", 5), write_file(dir.path / "film.MP4", 1024),
      write_file(dir.path / "README", 3),   write_file(dir.path / ".profile", 4),
      write_file(dir.path / "nokta.", 1),   write_file(dir.path / "ŞEMA.İSO", 2),
      write_file(dir.path / "kayıt.7z", 7),
  };

  DedupResult dedup;
  const std::string digest(64, 'a');
  // The kept file comes first, then the dropped ones, the digest, the size of one copy and whether
  // bytes were compared. Two dropped copies of 2048 bytes give the 4096 saved bytes.
  dedup.groups.push_back({a, {b, c}, digest, 2048, true});
  dedup.errors.push_back({gone, "No such file or directory"});
  dedup.collisions.push_back({x, y});
  // The unreadable file and both sides of the collision stay in the list; just the two copies are
  // gone, so 8 found files leave 6 to process.
  dedup.keep = {a, scan, letter, gone, x, y};

  const auto report = write_scan_report(files, dedup, skipped);
  // Rows for skipped files are ordered by extension in byte order: empty, then "(", "7", and the
  // letters. The name list below the table keeps the input order and the original case. The .pdf
  // row reads as an unknown type because the report takes the skipped list as given and does not
  // ask whether the type is supported.
  const std::string expected_md =
      "# Dosya tarama raporu\n\n"
      "**Bulunan dosya:** 8 (7.6 KB)\n\n"
      "| Tür | Dosya | Boyut |\n|---|---:|---:|\n"
      "| Görsel | 4 | 120 B |\n"
      "| Office | 1 | 1.5 KB |\n"
      "| PDF | 3 | 6.0 KB |\n"
      "\n"
      "## Mükerrer dosyalar — 2 dosya işleme alınmayacak\n\n"
      "1 özdeş grup bulundu; her gruptan **yalnız bir dosya** işlenecek. Eleme ölçütü: aynı boyut → aynı SHA-256 → "
      "**bayt-bayt doğrulama**. Kazanılan iş: 4.0 KB (bir daha OCR/analiz edilmeyecek).\n\n"
      "**1. grup** — 2.0 KB · sha256 `aaaaaaaaaaaaaaaa…`\n"
      "- ✅ işlenecek: `a.pdf`\n"
      "- ⊘ elenecek (birebir aynı): `b.pdf`\n"
      "- ⊘ elenecek (birebir aynı): `c.pdf`\n"
      "\n"
      "## Okunamayan dosyalar (1)\n\n"
      "⚠️ Bu dosyalar mükerrer denetimine alınamadı ama **elenmediler, normal işlenecekler**.\n\n"
      "- `silindi.tif` — No such file or directory\n"
      "\n"
      "## ⛔ Hash çakışması\n\nAynı SHA-256 fakat farklı baytlar: **ikisi de işlenecek**.\n\n"
      "- `x.jpg` ≠ `y.jpg`\n"
      "\n"
      "## Desteklenmeyen tür (7) — işlenmeyecek\n\n"
      "Bu dosyalar klasörde bulundu ama Varno'nun işlediği türlerden değil. Desteklenenler: PDF · UDF · görsel "
      "(png/jpg/tif/bmp/gif/webp…) · \n"
      "Office (doc/docx/docm/dot · xls/xlsx/xlsm/xlt · ppt/pptx/pptm/pps · odt/ods/odp) · \n"
      "rtf/csv/tsv/html/xhtml/mht/txt · e-posta (eml/msg, ekleriyle) · arşiv (zip). \n"
      "Çıktıda YER ALMAYACAKLAR.\n\n"
      "| Uzantı | Dosya | Boyut | Neden |\n|---|---:|---:|---|\n"
      "| `.` | 1 | 1 B | tanınmayan tür |\n"
      "| `.(uzantısız)` | 2 | 7 B | tanınmayan tür |\n"
      "| `.7z` | 1 | 7 B | sıkıştırma biçimi desteklenmiyor — `.zip` olarak yeniden paketleyin |\n"
      "| `.i\u0307so` | 1 | 2 B | tanınmayan tür |\n" // İ lower-cases to i and a combining dot
      "| `.mp4` | 1 | 1.0 KB | video — OCR kapsamı dışında (kareler ayrı ele alınmalı) |\n"
      "| `.pdf` | 1 | 5 B | tanınmayan tür |\n"
      "\n"
      "- `Scan.PDF`\n- `film.MP4`\n- `README`\n- `.profile`\n- `nokta.`\n- `ŞEMA.İSO`\n- `kayıt.7z`\n"
      "\n"
      "---\n\n**İşlenecek dosya: 6**\n";
  EXPECT_EQ(report.markdown, expected_md);

  // The js delimiter is needed because some texts contain a closing parenthesis followed by a
  // quote, which would end a plain raw string early. The literal is interrupted twice to insert
  // the scratch path and the digest. Comparing parsed values makes key order and spacing
  // irrelevant. Unlike the Markdown, the summary carries the full digest, exact byte counts and
  // the kept file's full path.
  const auto expected_summary = nlohmann::json::parse(R"js({
    "by_kind": [
      {"bytes": 120, "count": 4, "kind": "img", "label": "Görsel"},
      {"bytes": 1536, "count": 1, "kind": "office", "label": "Office"},
      {"bytes": 6144, "count": 3, "kind": "pdf", "label": "PDF"}],
    "collisions": [{"a": "x.jpg", "b": "y.jpg"}],
    "dropped": 2,
    "errors": [{"error": "No such file or directory", "file": "silindi.tif"}],
    "groups": [{"byte_verified": true, "dropped": ["b.pdf", "c.pdf"], "keep": "a.pdf",
                "keep_path": ")js" + a.string() + R"js(", "sha256": ")js" +
                                                      digest + R"js(", "size": 2048}],
    "saved_bytes": 4096,
    "skipped": ["Scan.PDF", "film.MP4", "README", ".profile", "nokta.", "ŞEMA.İSO", "kayıt.7z"],
    "skipped_by_ext": [
      {"bytes": 1, "count": 1, "ext": "", "reason": "tanınmayan tür"},
      {"bytes": 7, "count": 2, "ext": "(uzantısız)", "reason": "tanınmayan tür"},
      {"bytes": 7, "count": 1, "ext": "7z", "reason": "sıkıştırma biçimi desteklenmiyor — `.zip` olarak yeniden paketleyin"},
      {"bytes": 2, "count": 1, "ext": "i\u0307so", "reason": "tanınmayan tür"},
      {"bytes": 1024, "count": 1, "ext": "mp4", "reason": "video — OCR kapsamı dışında (kareler ayrı ele alınmalı)"},
      {"bytes": 5, "count": 1, "ext": "pdf", "reason": "tanınmayan tür"}],
    "to_process": 6,
    "total_bytes": 7800,
    "total_files": 8
  })js");
  EXPECT_EQ(report.summary, expected_summary) << report.summary.dump(1);
}

TEST(ScanReport, CriterionSaysWhenByteVerificationWasOff) {
  testing::ScratchDir dir;
  const auto a = write_file(dir.path / "a.pdf", 3);
  const auto b = write_file(dir.path / "b.pdf", 3);
  DedupResult dedup;
  // The last member is false, so the criterion sentence has to say that the byte comparison was
  // off; the line for the dropped file keeps its wording.
  dedup.groups.push_back({a, {b}, std::string(64, 'f'), 3, false});
  dedup.keep = {a};
  const std::vector<fs::path> files = {a, b};
  const auto report = write_scan_report(files, dedup, {});
  EXPECT_NE(report.markdown.find("aynı boyut → aynı SHA-256 → (bayt-bayt doğrulama KAPALI). Kazanılan iş: 3 B"),
            std::string::npos)
      << report.markdown;
  EXPECT_NE(report.markdown.find("- ⊘ elenecek (birebir aynı): `b.pdf`\n"), std::string::npos);
  EXPECT_EQ(report.summary["groups"][0]["byte_verified"], false);
}

TEST(ScanReport, NamesAtMostFiftySkippedFilesButTheSummaryListsAll) {
  testing::ScratchDir dir;
  // The two counts sit on either side of the limit: 50 names fit without a closing line, 51 need
  // one.
  for (const std::size_t count : {50u, 51u}) {
    std::vector<fs::path> skipped;
    for (std::size_t i = 0; i < count; ++i) {
      // Starting at 100 keeps the numbers at three digits, so f149 is the fiftieth name and f150
      // the fifty-first. The files are never created, as the checks here depend on names and
      // counts alone.
      skipped.push_back(dir.path / ("f" + std::to_string(100 + i) + ".exe"));
    }
    const auto report = write_scan_report({}, trivial_dedup_result({}), skipped);
    // The search includes the rule that follows, which pins the extra line to the end of the list
    // and its count to 1.
    const bool has_more_line = report.markdown.find("- … ve 1 dosya daha\n\n---") != std::string::npos;
    EXPECT_EQ(has_more_line, count == 51) << count;
    EXPECT_NE(report.markdown.find("- `f149.exe`\n"), std::string::npos);
    // This holds for both counts: with 50 the file does not exist in the input, with 51 it is
    // replaced by the extra line.
    EXPECT_EQ(report.markdown.find("- `f150.exe`\n"), std::string::npos);
    EXPECT_EQ(report.summary["skipped"].size(), count);
    EXPECT_EQ(report.summary["skipped_by_ext"][0]["count"], count);
  }
}

TEST(FormatSize, UsesTheRangeOfTheByteCountAndRoundsHalvesToEven) {
  // The unit is chosen from the byte count before rounding, so 1048575 bytes stay in KB and show
  // as 1024.0 KB instead of moving up to 1.0 MB. GB values have two decimals, KB and MB values
  // one.
  const std::vector<std::tuple<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"}, // 1.25 exactly: the tie goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"}, // 1.75 exactly
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1073741824ull * 5 / 8 + (1ull << 30), "1.62 GB"}, // 1.625 exactly
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(format_size(bytes), text) << bytes;
  }
}

TEST(SkipReason, MapsEachListAndEverythingElseToUnknown) {
  // Matching is exact and in lower case, so "EXE" is unknown here, while the report lower-cases
  // extensions first and so finds the video reason for film.MP4. Types that are supported, such as
  // zip and pdf, are on none of the lists and fall through to the unknown text, as do the empty
  // extension and the label for files without one.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"exe", "program/sistem dosyası — belge değil"},
      {"db", "program/sistem dosyası — belge değil"},
      {"webm", "video — OCR kapsamı dışında (kareler ayrı ele alınmalı)"},
      {"amr", "ses kaydı — metin içermez"},
      {"7z", "sıkıştırma biçimi desteklenmiyor — `.zip` olarak yeniden paketleyin"},
      {"gslides", "kısayol/bağlantı — belgenin kendisi değil, hedef dosyayı ekleyin"},
      {"ppsx", "Office'in nadir biçimi — istenirse eklenebilir"},
      {"zip", "tanınmayan tür"},
      {"pdf", "tanınmayan tür"},
      {"EXE", "tanınmayan tür"},
      {"", "tanınmayan tür"},
      {"(uzantısız)", "tanınmayan tür"},
  };
  for (const auto &[ext, reason] : cases) {
    EXPECT_EQ(skip_reason(ext), reason) << ext;
  }
}

} // namespace
} // namespace varno::doclayer
