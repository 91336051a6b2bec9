/*
 * Checks the file helpers against real files, folders and pipes: atomic writing, the temporary
 * name it goes through, path keys, path order, reading a descriptor to its end, and the texts for
 * errno values. The atomic write tests share a fixture that gives each of them an empty folder, so
 * listing that folder shows whether a temporary file was left behind. The other tests need no
 * shared state.
 */
#include "base/src/files.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varno::base {
namespace {

namespace fs = std::filesystem;

class FilesAtomicWrite : public ::testing::Test {
protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X's in place, so the pattern has to be a mutable
    // string.
    std::string pattern = (fs::temp_directory_path() / "varno_atomic_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sorted, because a directory iterator gives its entries in no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// A name with an extension gains ".varno-tmp". One without gets a dot more, so "notes" gives
// "notes..varno-tmp"; ".hidden" counts as having no extension, and "name." already brings its dot.
TEST(FilesTempPath, ExtensionRule) {
  struct Case {
    const char *target;
    const char *temp;
  };
  const Case cases[] = {
      {"/o/varno_proje.json", "/o/varno_proje.json.varno-tmp"},
      {"/o/notes", "/o/notes..varno-tmp"},
      {"/o/.hidden", "/o/.hidden..varno-tmp"},
      {"/o/a.b.c", "/o/a.b.c.varno-tmp"},
      {"/o/name.", "/o/name..varno-tmp"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
  }
}

TEST_F(FilesAtomicWrite, ReplacesTargetAndLeavesNoTemporaryFile) {
  auto target = dir_ / "varno_proje.json";
  // Longer than the new text, so that a write without truncation would leave a visible tail.
  std::ofstream(target) << "old content that is longer";
  ASSERT_TRUE(write_atomic(target, std::string_view("{\"a\":1}")).has_value());
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(names(), std::vector<std::string>{"varno_proje.json"});

  // Empty content must still leave a file, of size zero, and not remove the target.
  ASSERT_TRUE(write_atomic(target, std::string_view()).has_value());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FilesAtomicWrite, LeftoverTemporaryIsReusedAndDisappears) {
  auto target = dir_ / "_session.json";
  // Puts a file at the very path the next write will use, as an interrupted run would; its extra
  // length shows whether old bytes survive.
  std::ofstream(atomic_temp_path(target)) << "half-written garbage from a crash, longer than the new content";
  ASSERT_TRUE(write_atomic(target, std::string_view("new")).has_value());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"_session.json"});
}

TEST_F(FilesAtomicWrite, TargetWithoutExtensionWritesThroughDoubleDotTemp) {
  auto target = dir_ / "notes";
  ASSERT_TRUE(write_atomic(target, std::string_view("x")).has_value());
  EXPECT_EQ(read(target), "x");
  EXPECT_EQ(names(), std::vector<std::string>{"notes"});
}

TEST_F(FilesAtomicWrite, MissingFolderGivesNotFoundAndCreatesNothing) {
  auto result = write_atomic(dir_ / "missing" / "a.json", std::string_view("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  // The missing parent folder must not have been created on the way to the error.
  EXPECT_TRUE(names().empty());
}

TEST_F(FilesAtomicWrite, FailedRenameRemovesTemporaryAndKeepsTarget) {
  // A non-empty folder in the target's place makes the rename fail.
  auto target = dir_ / "out.json";
  fs::create_directory(target);
  std::ofstream(target / "keep") << "k";
  auto result = write_atomic(target, std::string_view("x"));
  ASSERT_FALSE(result.has_value());
  // The new content had already gone to the temporary file when the rename failed, so this checks
  // the clean-up.
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read(target / "keep"), "k");
}

// The keys come from full Unicode lower-casing: "I" becomes "i" and not the dotless letter, "İ"
// becomes "i" with a combining dot, and a final "Σ" becomes "ς". The byte 0xFF turns into U+FFFD.
TEST(FilesBackslashPath, KeysIgnoreSlashesAndCase) {
  struct Case {
    const char *path;
    const char *key;
  };
  const Case cases[] = {
      {"C:/Dava/Ek.PDF", "c:\\dava\\ek.pdf"},
      {"C:\\DAVA\\ek.pdf", "c:\\dava\\ek.pdf"},
      {"c:/dava/EK.pdf", "c:\\dava\\ek.pdf"},
      {"/KLASÖR/IŞIK.pdf", "\\klasör\\işik.pdf"},
      {"İ", "i\xCC\x87"},
      {"ΟΔΟΣ", "οδος"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_backslash_path(c.path), c.key) << c.path;
  }
}

// Comparing `std::filesystem::path` values goes element by element and would put "/in/a/x.pdf"
// before "/in/a b.pdf". As bytes, the space (0x20) sorts before "/" (0x2F), so the order is the
// other way round.
TEST(FilesPathOrder, ByteOrderOfTheText) {
  std::vector<fs::path> paths = {"/in/ç.pdf",   "/in/a_y.pdf", "/in/a.pdf", "/in/a/x.pdf",
                                 "/in/a b.pdf", "/in/A.pdf",   "/in/a",     "/in/a-b.pdf"};
  sort_paths(paths);
  // A name before its own longer form; "/" (0x2F) between "." and "_".
  const std::vector<fs::path> expected = {"/in/A.pdf", "/in/a",       "/in/a b.pdf", "/in/a-b.pdf",
                                          "/in/a.pdf", "/in/a/x.pdf", "/in/a_y.pdf", "/in/ç.pdf"};
  EXPECT_EQ(paths, expected);
}

TEST(FilesReadToEnd, ReadsPastOneBufferFromThePositionAndReportsTheErrno) {
  // More than one read's worth through a pipe, whose reads return at most what the writer has put in so far.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string sent(200000, '\0');
  // The pattern runs through all 256 byte values, zero included, so text handling that stops at a
  // NUL would show.
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 7);
  // Writing needs its own thread: a pipe holds a limited amount, and a write of this size would
  // block until somebody reads. Closing the write end is what gives the reader its end of file.
  std::thread writer([&] {
    for (std::size_t done = 0; done < sent.size();) {
      const ssize_t n = ::write(ends[1], sent.data() + done, std::min<std::size_t>(5000, sent.size() - done));
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  const auto got = read_to_end(ends[0]);
  // Joined before the first assertion that can return, since destroying a joinable thread ends the
  // process.
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, sent);

  // From where the descriptor stands, not from the start of the file.
  char name[] = "/tmp/varno_read_to_end_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "önce|sonra", 11), 11);
  // "önce|" is six bytes because "ö" takes two, so reading starts at the "s".
  ASSERT_EQ(::lseek(fd, 6, SEEK_SET), 6);
  EXPECT_EQ(read_to_end(fd), std::string("sonra"));
  // The descriptor now stands at the end, which reads as an empty text and not as an error.
  EXPECT_EQ(read_to_end(fd), std::string());
  ::close(fd);
  ::unlink(name);

  // The descriptor is closed by now, so the read fails and its errno comes back as the error
  // value.
  EXPECT_EQ(read_to_end(fd), std::unexpected(EBADF));
}

TEST(SystemErrorText, CommonFolderErrorsReadInTurkishTheRestAsTheSystemSays) {
  const std::pair<int, const char *> cases[] = {
      {EACCES, "erişim izni yok"},
      {EPERM, "erişim izni yok"},
      {EROFS, "salt okunur dosya sistemi"},
      {ENOSPC, "diskte yer kalmadı"},
      {ENOENT, "dosya ya da klasör bulunamadı"},
  };
  for (const auto &[err, text] : cases) {
    EXPECT_EQ(system_error_text(err), text) << err;
  }
  EXPECT_EQ(system_error_text(EPIPE), std::system_category().message(EPIPE));
  // The value of a generic `std::errc` code is the errno number itself, so such codes can be
  // passed on directly.
  EXPECT_EQ(system_error_text(std::make_error_code(std::errc::no_space_on_device).value()), "diskte yer kalmadı");
}

} // namespace
} // namespace varno::base
