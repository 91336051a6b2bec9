/*
 * Runs the duplicate finder over small real files and checks what it keeps, drops, logs, reports
 * as progress and opens. Files are first sorted by size, those that share a size are hashed, and
 * with verification each match is also compared byte for byte with the first file of its group.
 * DedupRun makes one such run and records its callbacks. Through its hooks a test can change a
 * file at a chosen open or replace the digest, so races and collisions happen at a fixed point.
 * The last test checks the names shown in log lines.
 */
#include "doclayer/src/pipeline/dedup.hpp"

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varno::testing::write_file;

// One progress report. The defaulted equality lets whole sequences of reports be compared with
// ElementsAre.
struct Progress {
  std::string stage;
  std::uint64_t i;
  std::uint64_t n;
  bool operator==(const Progress &) const = default;
};

// Runs the detector and records what it logged, reported and opened.
struct DedupRun {
  std::vector<std::string> lines;
  std::vector<Progress> progress;
  std::map<fs::path, int> opens;
  DedupResult result;

  // Does the whole run, so a test only reads the fields afterwards. `on_open` gets the path and
  // how many times it has been opened so far, counting from 1. `digest` can replace the computed
  // digest with another. The callbacks refer to this constructor's locals and are valid only
  // during the call below.
  DedupRun(const std::vector<fs::path> &files, bool verify,
           std::function<void(const fs::path &, int nth)> on_open = nullptr,
           std::function<std::string(const fs::path &, std::string)> digest = nullptr) {
    DedupObserver observer;
    observer.on_open = [&](const fs::path &path) {
      // Counted before the hook is called, so the hook sees 1 at the first open.
      const int nth = ++opens[path];
      if (on_open) {
        on_open(path, nth);
      }
    };
    observer.digest = digest;
    result = find_duplicate_files(
        files, verify, [&](const std::string &line) { lines.push_back(line); },
        [&](std::string_view stage, std::uint64_t i, std::uint64_t n) {
          // The stage is copied into a string because the view may not outlive the callback.
          progress.push_back({std::string(stage), i, n});
        },
        &observer);
    // Files with errors and files in collisions must also appear in `keep`, so the kept and
    // dropped files together give the number of inputs. A lost file or one listed twice breaks the
    // sum.
    std::size_t placed = result.keep.size();
    for (const auto &group : result.groups) {
      placed += group.dropped.size();
    }
    EXPECT_EQ(placed, files.size()) << "every input file is kept or dropped exactly once";
  }
};

class DedupTest : public ::testing::Test {
protected:
  testing::ScratchDir dir{"varno_dedup"};
  fs::path file(const std::string &name, const std::string &bytes) {
    auto path = dir.path / name;
    write_file(path, bytes);
    return path;
  }
};

TEST_F(DedupTest, FewerThanTwoFilesAreReturnedWithoutWork) {
  // For none or one there is nothing to compare, so not even the size stage reports progress.
  for (const auto &files : {std::vector<fs::path>{}, std::vector<fs::path>{file("a", "x")}}) {
    DedupRun run(files, true);
    EXPECT_EQ(run.result.keep, files);
    EXPECT_THAT(run.lines, IsEmpty());
    EXPECT_THAT(run.progress, IsEmpty());
    EXPECT_THAT(run.opens, IsEmpty());
  }
}

TEST_F(DedupTest, FilesOfDistinctSizesAreNeverOpened) {
  std::vector<fs::path> files;
  for (int i = 0; i < 120; ++i) {
    // File i holds i bytes, so the sizes run from 0 to 119 and no two are equal.
    files.push_back(file("f" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'a')));
  }
  DedupRun run(files, true);
  // The size stage reports at every 50th file: 0, 50 and 100 of 120. The hash stage has no
  // candidates and reports once, as 0 of 0.
  EXPECT_THAT(run.progress, ElementsAre(Progress{"boyut", 0, 120}, Progress{"boyut", 50, 120},
                                        Progress{"boyut", 100, 120}, Progress{"ozet", 0, 0}));
  EXPECT_THAT(run.opens, IsEmpty());
  EXPECT_EQ(run.result.keep, files);
  EXPECT_THAT(run.result.groups, IsEmpty());
  EXPECT_THAT(run.lines, IsEmpty());
}

TEST_F(DedupTest, ThreeIdenticalFilesKeepTheFirstAndLogEachCopy) {
  const std::string body = "aynı içerik";
  auto a = file("a.pdf", body), b = file("b.pdf", body), c = file("c.pdf", body), other = file("d.pdf", "xyz");
  for (bool verify : {true, false}) {
    // The odd file stands between the copies, so grouping cannot depend on copies being neighbours
    // in the input.
    DedupRun run({a, b, other, c}, verify);
    const std::string suffix = verify ? ", bayt-bayt doğrulandı" : "";
    ASSERT_EQ(run.result.groups.size(), 1u);
    const auto &group = run.result.groups[0];
    EXPECT_EQ(group.keep, a);
    EXPECT_THAT(group.dropped, ElementsAre(b, c));
    EXPECT_EQ(group.size, body.size());
    EXPECT_EQ(group.byte_verified, verify);
    ASSERT_EQ(group.sha256.size(), 64u);
    EXPECT_THAT(run.result.keep, ElementsAre(a, other));
    // The log shortens the 64-digit digest to its first 8 and last 4 digits. The size is in bytes,
    // not letters: "aynı içerik" has 11 letters and spaces but 13 bytes.
    const std::string tag = "(sha256 " + group.sha256.substr(0, 8) + "…" + group.sha256.substr(60) + ", " +
                            std::to_string(body.size()) + " bayt" + suffix + ")";
    EXPECT_THAT(run.lines, ElementsAre("[YİNELENEN] b.pdf ≡ a.pdf " + tag, "[YİNELENEN] c.pdf ≡ a.pdf " + tag,
                                       "[YİNELENEN] 2 dosya elendi (1 özdeş grup) → 2 dosya işlenecek"));
    // The hash stage counts to 3 and not 4, because d.pdf has a size of its own and drops out
    // after the size stage.
    EXPECT_THAT(run.progress, ElementsAre(Progress{"boyut", 0, 4}, Progress{"ozet", 0, 3}, Progress{"ozet", 1, 3},
                                          Progress{"ozet", 2, 3}, Progress{"ozet", 3, 3}));
    // Verification reads each copy again beside the reference; without it each file is read once.
    EXPECT_EQ(run.opens[a], verify ? 3 : 1);
    // a is hashed once and read again for each of its two copies, 1 + 2 = 3 opens; b is hashed and
    // compared once, which makes 2.
    EXPECT_EQ(run.opens[b], verify ? 2 : 1);
    EXPECT_EQ(run.opens.count(other), 0u);
  }
}

TEST_F(DedupTest, EmptyFilesAreNeverCopiesOfEachOther) {
  // Two 0-byte .docx files saved by a failed upload: both must reach the readers, each to be reported as empty.
  auto a = file("bos1.docx", ""), b = file("bos2.docx", ""), c = file("dolu.docx", "PK"), d = file("kopya.docx", "PK");
  for (bool verify : {true, false}) {
    DedupRun run({a, b, c, d}, verify);
    // The two empty files share size 0; had they been treated as candidates, there would be a
    // second group.
    ASSERT_EQ(run.result.groups.size(), 1u);
    EXPECT_EQ(run.result.groups[0].keep, c);
    EXPECT_THAT(run.result.keep, ElementsAre(a, b, c));
    EXPECT_EQ(run.opens.count(a) + run.opens.count(b), 0u) << "an empty file is never read";
  }
}

TEST_F(DedupTest, GroupsComeBySizeThenDigest) {
  auto big1 = file("big1", "0123456789"), big2 = file("big2", "0123456789");
  auto small1 = file("small1", "abcde"), small2 = file("small2", "abcde");
  auto other1 = file("other1", "vwxyz"), other2 = file("other2", "vwxyz");
  // The larger pair comes first in the input, yet its group must come last. `keep` is not
  // reordered like the groups: it follows the input.
  DedupRun run({big1, big2, other1, small1, other2, small2}, true);
  ASSERT_EQ(run.result.groups.size(), 3u);
  EXPECT_EQ(run.result.groups[0].size, 5u);
  EXPECT_EQ(run.result.groups[1].size, 5u);
  // The test does not fix which of the two 5-byte contents has the smaller digest, only that the
  // smaller comes first.
  EXPECT_LT(run.result.groups[0].sha256, run.result.groups[1].sha256);
  EXPECT_EQ(run.result.groups[2].keep, big1);
  EXPECT_THAT(run.result.keep, ElementsAre(big1, other1, small1));
}

TEST_F(DedupTest, EqualSizeWithDifferentLastByteIsKept) {
  // Both files have 3001 bytes and differ only in the last, so a digest taken from the beginning
  // alone would call them equal.
  auto a = file("a", std::string(3000, 'q') + "1"), b = file("b", std::string(3000, 'q') + "2");
  DedupRun run({a, b}, true);
  EXPECT_THAT(run.result.keep, ElementsAre(a, b));
  EXPECT_THAT(run.result.groups, IsEmpty());
  EXPECT_THAT(run.result.collisions, IsEmpty());
  EXPECT_THAT(run.lines, IsEmpty());
}

TEST_F(DedupTest, FakeCollisionKeepsBothWithVerificationAndDropsWithout) {
  auto a = file("a", "AAAA"), b = file("b", "BBBB"), c = file("c", "BBBB");
  // Gives every file the same digest, so all three land in one group whatever they contain.
  auto same_digest = [](const fs::path &, std::string) { return std::string(64, '7'); };
  {
    DedupRun run({a, b, c}, true, nullptr, same_digest);
    // Members are compared only with the reference: b and c equal each other, yet neither is dropped.
    EXPECT_THAT(run.result.keep, ElementsAre(a, b, c));
    ASSERT_EQ(run.result.collisions.size(), 2u);
    EXPECT_EQ(run.result.collisions[0].a, a);
    EXPECT_EQ(run.result.collisions[0].b, b);
    EXPECT_EQ(run.result.collisions[1].b, c);
    EXPECT_THAT(run.result.groups, IsEmpty());
    EXPECT_EQ(run.lines.at(0),
              "[⛔ ÇAKIŞMA] aynı SHA-256, FARKLI baytlar → ikisi de işlenecek: " + a.string() + " ≠ " + b.string());
    // One line for each collision and no closing summary, since nothing was dropped.
    EXPECT_EQ(run.lines.size(), 2u);
  }
  {
    // Without verification the digest alone decides, so b and c are dropped as copies of a
    // although their bytes differ from it.
    DedupRun run({a, b, c}, false, nullptr, same_digest);
    EXPECT_THAT(run.result.keep, ElementsAre(a));
    EXPECT_THAT(run.result.collisions, IsEmpty());
    EXPECT_EQ(run.opens[b], 1);
  }
}

TEST_F(DedupTest, FilesThatFailAreReportedAndKept) {
  auto a = file("a", "same"), b = file("b", "same"), c = file("c", "same"), gone = dir.path / "gone";
  auto folder = dir.path / "klasor";
  fs::create_directory(folder);
  // The size stage refuses what is missing or not a file.
  {
    DedupRun run({gone, a, folder}, true);
    EXPECT_THAT(run.result.keep, ElementsAre(gone, a, folder));
    ASSERT_EQ(run.result.errors.size(), 2u);
    // Both failures leave only a with a known size, and all three inputs are still kept in their
    // order.
    EXPECT_EQ(run.result.errors[0].file, gone);
    EXPECT_THAT(run.lines.at(0), ::testing::StartsWith("[UYARI] boyut okunamadı, mükerrer denetimi dışında tutuldu: " +
                                                       gone.string() + " | "));
    EXPECT_EQ(run.opens.count(gone), 0u);
  }
  // Between listing and hashing one file vanishes and another turns into a folder.
  {
    auto turned = file("d", "same");
    // The hook acts at the first open, after the sizes were taken: four files of 4 bytes are
    // candidates by then, and two of them can no longer be read. The other two still form a group.
    DedupRun run({a, b, turned, c}, true, [&](const fs::path &path, int nth) {
      if (nth == 1 && path == b) {
        fs::remove(b);
      }
      if (nth == 1 && path == turned) {
        fs::remove(turned);
        fs::create_directory(turned);
      }
    });
    EXPECT_THAT(run.result.keep, ElementsAre(a, b, turned));
    ASSERT_EQ(run.result.errors.size(), 2u);
    EXPECT_EQ(run.result.errors[0].file, b);
    EXPECT_EQ(run.result.errors[1].file, turned);
    EXPECT_THAT(run.lines.at(0),
                ::testing::StartsWith("[UYARI] dosya okunamadı, mükerrer denetimi dışında tutuldu: " + b.string()));
    ASSERT_EQ(run.result.groups.size(), 1u);
    EXPECT_THAT(run.result.groups[0].dropped, ElementsAre(c));
    // Puts b back and removes the folder, because the next block uses a, b and c again.
    fs::remove(turned);
    write_file(b, "same");
  }
  // The reference vanishes after hashing: every other member fails its comparison and stays.
  {
    DedupRun run({a, b, c}, true, [&](const fs::path &path, int nth) {
      // The first open of a is for its hash and the second for the comparison with b. Moving it
      // then makes this comparison and the later one with c fail.
      if (path == a && nth == 2) {
        fs::rename(a, dir.path / "moved");
      }
    });
    EXPECT_THAT(run.result.keep, ElementsAre(a, b, c));
    ASSERT_EQ(run.result.errors.size(), 2u);
    // The error is booked on the member that could not be compared, not on the reference that went
    // missing.
    EXPECT_EQ(run.result.errors[0].file, b);
    EXPECT_EQ(run.result.errors[1].file, c);
    EXPECT_THAT(run.lines.at(1), ::testing::StartsWith(
                                     "[UYARI] bayt karşılaştırması yapılamadı, dosya elenmedi: " + c.string() + " | "));
    EXPECT_THAT(run.result.groups, IsEmpty());
  }
}

TEST_F(DedupTest, AFileThatGrowsWhileHashedIsHashedOnItsContent) {
  auto a = file("a", "1234"), b = file("b", "1234");
  DedupRun run({a, b}, true, [&](const fs::path &path, int nth) {
    if (path == b && nth == 1) {
      // The temporary stream closes at the end of this statement, so the 3 MiB are in the file
      // before the detector reads it. The digest then covers 4 + 3,145,728 bytes and not the 4
      // counted earlier, and b no longer matches a.
      std::ofstream(b, std::ios::app) << std::string(3u << 20, 'z');
    }
  });
  EXPECT_THAT(run.result.keep, ElementsAre(a, b));
  EXPECT_THAT(run.result.groups, IsEmpty());
  EXPECT_THAT(run.result.errors, IsEmpty());
}

TEST(DisplayName, TakesTheLastComponentOrTheWholePath) {
  // A trailing slash is ignored, so "/a/b/" gives "b". Where the end is ".." or only the root, the
  // whole path is shown. A byte that is not UTF-8 becomes U+FFFD, written here as its three bytes.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"/a/b/dosya.pdf", "dosya.pdf"},       {"dosya.pdf", "dosya.pdf"}, {"/a/b/", "b"}, {"/a/..", "/a/.."}, {"/", "/"},
      {"/a/b\xff.pdf", "b\xEF\xBF\xBD.pdf"},
  };
  for (const auto &[path, name] : cases) {
    EXPECT_EQ(display_name(path), name) << path;
  }
}

} // namespace
} // namespace varno::doclayer
