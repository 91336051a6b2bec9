/*
 * Checks how an update installer gets its path and how it is started, using a temporary folder
 * tree. installer_path_for judges the version and the update folder, clears old files out and
 * returns the path for the new one; run_installer_verified takes such a file with its expected
 * SHA-256 and starts it only if they match. A started program reports through the file named in
 * VARNO_TEST_MARKER, which the fixture sets and the tests poll. The marker therefore has to be
 * removed before a start whose output is to be judged.
 */
#include "core/src/updater/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/src/security/security.hpp"
#include "core/tests/support/test_files.hpp"

namespace fs = std::filesystem;
using namespace varno::core;
using namespace varno::core::testing;
using namespace std::chrono_literals;

namespace {

// The marker a started installer writes, or nothing once the wait is over.
std::string wait_for_marker(const fs::path &marker, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    const std::string content = read_file(marker);
    // A marker that is empty or lacks a final newline counts as still being written, so polling
    // goes on.
    if (!content.empty() && content.back() == '\n')
      return content;
    std::this_thread::sleep_for(20ms);
  }
  // After the deadline whatever is there is returned; the refusal tests expect an empty string
  // here.
  return read_file(marker);
}

// Environment variables belong to the whole process and pass to its children, which is how a
// started installer learns where to write. The destructor unsets the marker's path so that it does
// not reach the next test.
class InstallerTest : public ::testing::Test {
protected:
  InstallerTest() {
    // Neither level below the temporary folder exists yet, so a test that needs the folder
    // beforehand has to create it.
    settings.update_folder = temp.path() / "cache" / "varno-update";
    marker = temp.path() / "marker.txt";
    ::setenv("VARNO_TEST_MARKER", marker.c_str(), 1);
  }
  ~InstallerTest() override { ::unsetenv("VARNO_TEST_MARKER"); }

  TempFolder temp;
  ClientSettings settings;
  fs::path marker;
};

} // namespace

TEST_F(InstallerTest, StrictVersionsOnly) {
  const auto refused = installer_path_for("1.0", settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "güncelleme sürümü geçersiz");
  // A refused version must leave the disk untouched, so the folder is not even created.
  EXPECT_FALSE(fs::exists(settings.update_folder));
  const auto path = installer_path_for("0.15.0", settings);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, settings.update_folder / "Varno_0.15.0_x64-setup.run");
  struct stat st {};
  ::lstat(settings.update_folder.c_str(), &st);
  // The mask drops the file-type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(InstallerTest, CleanUpKeepsOnlyTheRequestedVersion) {
  const fs::path folder = settings.update_folder;
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path outside = temp.path() / "precious.txt";
  write_file(outside, "keep me");
  // The flag tells whether the file outlives a call for 0.15.0. Names of that version stay in
  // either letter case and with the endings .run, .parca or .run.part2, while .parca.tmp goes
  // although it carries the same version. The last name is not valid UTF-8 and must still be
  // removable.
  const std::vector<std::pair<std::string, bool>> entries = {
      {"Varno_0.14.9_x64-setup.run", false},       {"Varno_0.14.9_x64-setup.parca", false},
      {"Varno_0.15.0_x64-setup.run", true},        {"Varno_0.15.0_x64-setup.parca", true},
      {"VARNO_0.15.0_X64-SETUP.RUN", true},        {"Varno_0.15.0_x64-setup.run.part2", true},
      {"VARNO_0.15.0_X64-SETUP.PARCA", true},      {"notes.txt", false},
      {"Varno_0.15.0_x64-setup.parca.tmp", false}, {"not-utf8-\xff.bin", false},
  };
  for (const auto &[name, kept] : entries)
    write_file(folder / name, "x");
  fs::create_symlink(outside, folder / "link-to-precious");
  fs::create_directory(folder / "subfolder");

  ASSERT_TRUE(installer_path_for("0.15.0", settings).has_value());
  for (const auto &[name, kept] : entries)
    EXPECT_EQ(fs::exists(folder / name), kept) << name;
  EXPECT_FALSE(fs::is_symlink(folder / "link-to-precious"));
  EXPECT_EQ(read_file(outside), "keep me"); // links are removed, never followed
  EXPECT_TRUE(fs::is_directory(folder / "subfolder"));
}

TEST_F(InstallerTest, FolderThatIsNotPrivateIsRefused) {
  const fs::path folder = settings.update_folder;
  fs::create_directories(folder.parent_path());
  // The link's target is itself private with mode 0700, so the link alone can be the reason for
  // the refusal.
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  write_file(elsewhere / "victim.txt", "keep me");
  fs::create_directory_symlink(elsewhere, folder);
  auto result = installer_path_for("0.15.0", settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "güncelleme klasörü güvenli değil: " + folder.string());
  // The refusal has to come before the clean-up, or the files behind the link would be deleted.
  EXPECT_TRUE(fs::exists(elsewhere / "victim.txt"));

  // Removing a symbolic link leaves its target alone; a real folder with mode 0755 then takes its
  // place.
  fs::remove(folder);
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  result = installer_path_for("0.15.0", settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "güncelleme klasörü güvenli değil: " + folder.string());
}

TEST_F(InstallerTest, VerifiedProgramAndScriptStartWithTheSilentArguments) {
  // The call returns the installer's file path, so the update folder is its parent_path(), as used
  // below.
  const fs::path folder = *installer_path_for("0.15.0", settings);
  const std::string program = read_file(fs::path(VARNO_BUILD_DIR) / "tests" / "fake_installer");
  ASSERT_FALSE(program.empty());
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$VARNO_TEST_MARKER\"\n";
  const std::string expected_arguments = "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n";
  for (const auto &[name, content] : {std::pair{"compiled", program}, std::pair{"script", script}}) {
    SCOPED_TRACE(name);
    // Without this the second case could pass on the marker left by the first.
    fs::remove(marker);
    const fs::path installer = folder.parent_path() / "Varno_0.15.0_x64-setup.run";
    // The first case's program may still be exiting: writing into the file it runs from would fail (text file
    // busy), so each case downloads to a new file at the same name.
    fs::remove(installer);
    write_file(installer, content, 0600); // as downloaded: not runnable until verified
    const std::string digest = sha256_hex(content);
    // White space and a line ending around the digest must not spoil the match.
    const auto started = run_installer_verified(installer, "  " + digest + "\r\n");
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(wait_for_marker(marker, 5s), expected_arguments);
  }
}

TEST_F(InstallerTest, NothingUnverifiedRuns) {
  const fs::path folder = *installer_path_for("0.15.0", settings);
  const fs::path installer = folder.parent_path() / "Varno_0.15.0_x64-setup.run";
  const std::string script = "#!/bin/sh\necho ran > \"$VARNO_TEST_MARKER\"\n";
  const std::string digest = sha256_hex(script);

  // prepare runs after the marker and the installer have been removed, so a case starts with no
  // installer unless it writes one.
  struct Case {
    const char *name;
    std::function<void()> prepare;
    std::string expected_digest;
    std::string error_prefix;
  };
  // The link's target is runnable and matches the digest, so only its being a link can stop it.
  const fs::path real = temp.path() / "real.run";
  write_file(real, script, 0700);
  // The first case turns "ran" into "RAN", which keeps the length, so size alone could not reveal
  // it. The last case passes the digest check and fails only when it is started.
  const std::vector<Case> cases = {
      {"one byte changed", [&] { write_file(installer, "#!/bin/sh\necho RAN > \"$VARNO_TEST_MARKER\"\n"); }, digest,
       "Kurulum dosyası indirildikten sonra DEĞİŞMİŞ — çalıştırılmadı."},
      {"missing", [&] { fs::remove(installer); }, digest, "Kurulum dosyası kilitlenemedi: "},
      {"symbolic link",
       [&] {
         fs::remove(installer);
         fs::create_symlink(real, installer);
       },
       sha256_hex(script), "Kurulum dosyası kilitlenemedi: "},
      {"digest of another length", [&] { write_file(installer, script); }, digest.substr(1),
       "Kurulum dosyası indirildikten sonra DEĞİŞMİŞ — çalıştırılmadı."},
      {"not a program",
       [&] {
         write_file(installer, "\x7f"
                               "ELF garbage");
       },
       sha256_hex("\x7f"
                  "ELF garbage"),
       "Kurulum başlatılamadı: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(marker, ec);
    fs::remove(installer, ec);
    c.prepare();
    const auto result = run_installer_verified(installer, c.expected_digest);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    // The short wait gives a wrongly started script time to show itself.
    EXPECT_EQ(wait_for_marker(marker, 300ms), "");
  }

  // Held open for writing by someone else: it cannot be locked, so it is not run.
  fs::remove(installer);
  write_file(installer, script);
  const int writer = ::open(installer.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The call is made while the writer is open, but its result is asserted after the close, so a
  // failed assertion leaves no descriptor open.
  const auto locked = run_installer_verified(installer, digest);
  ::close(writer);
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(locked.error().starts_with("Kurulum dosyası kilitlenemedi: ")) << locked.error();
  EXPECT_EQ(wait_for_marker(marker, 300ms), "");
  // Released, the same file starts.
  ASSERT_TRUE(run_installer_verified(installer, digest).has_value());
  EXPECT_EQ(wait_for_marker(marker, 5s), "ran\n");
}
