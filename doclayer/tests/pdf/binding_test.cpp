// Finding, loading and releasing the PDF library, and keeping the operations of one binding apart.

#include "doclayer/src/pdf/pdf.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace {

using namespace varno::doclayer;
using varno::testing::make_pdf;
using varno::testing::ScratchDir;
using varno::testing::text_op;

// The library is looked up in the source tree through a build-time macro, so the tests that load
// it fail unless it lies at this path.
std::filesystem::path real_library() {
  return std::filesystem::path(VARNO_SOURCE_DIR) / "deps" / "pdfium" / "bin" / "libpdfium.so";
}

// The order is the path from the environment, then the executable's directory, then
// deps/pdfium/bin under its grandparent. The planted files hold only "x", so the search goes by
// the file being there and never loads it.
TEST(PdfBinding, SearchOrder) {
  ScratchDir dir;
  const auto root = dir.path;
  const auto exe = root / "a" / "b" / "c";
  // The executable's directory is a/b/c, so the deps tree planted under a is two levels up.
  std::filesystem::create_directories(exe);
  const auto env_file = dir.write("env/libpdfium.so", "x");
  const auto beside = dir.write("beside/libpdfium.so", "x");
  const auto grand = dir.write("a/deps/pdfium/bin/libpdfium.so", "x");
  dir.write("nolevel/deps/bin/libpdfium.so", "x");
  std::filesystem::create_directories(root / "nolevel" / "x");
  std::filesystem::create_directories(root / "empty" / "x");

  struct Case {
    const char *name;
    std::string env; // "<unset>" for no variable
    std::filesystem::path exe_dir;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"env_first", env_file.string(), exe, env_file},
      {"env_missing_goes_on", (root / "nowhere.so").string(), exe, grand},
      {"env_invalid_utf8_goes_on", "\xff\xfe", exe, grand},
      {"env_unset", "<unset>", exe, grand},
      {"beside_executable", "<unset>", beside.parent_path(), beside},
      {"grandparent_deps", "", exe, grand},
      {"deps_bin_without_pdfium_level", "", root / "nolevel" / "x", std::nullopt},
      {"nothing", "", root / "empty" / "x", std::nullopt},
  };
  for (const auto &c : cases) {
    // An empty variable is passed as an empty string and an unset one as a null pointer. Both must
    // let the search go on.
    const char *env = c.env == "<unset>" ? nullptr : c.env.c_str();
    EXPECT_EQ(find_pdfium_library_from(env, c.exe_dir), c.expected) << c.name;
  }

  // The working directory is never searched: a library planted there is not found.
  const auto cwd = std::filesystem::current_path();
  const auto planted = root / "planted";
  dir.write("planted/deps/pdfium/bin/libpdfium.so", "x");
  std::filesystem::current_path(planted);
  const auto found = find_pdfium_library_from(nullptr, root / "empty" / "x");
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found, std::nullopt);
}

TEST(PdfBinding, LoadFailuresSayWhy) {
  auto missing = load_pdfium_from(std::filesystem::path("/nonexistent/libpdfium.so"));
  ASSERT_FALSE(missing);
  // Only the start of the message is compared; the reason after it is left open.
  EXPECT_TRUE(missing.error().starts_with("libpdfium.so bağlanamadı (/nonexistent/libpdfium.so): ")) << missing.error();

  // A library that loads but is not PDFium: the first missing function is named.
  std::optional<std::filesystem::path> other;
  for (const char *p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib64/libz.so.1"})
    if (std::filesystem::exists(p))
      other = p;
  // zlib serves as a real library without PDFium's functions. On a system with none of these paths
  // the test fails here, it is not skipped.
  ASSERT_TRUE(other.has_value());
  auto wrong = load_pdfium_from(other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "libpdfium.so bağlanamadı (" + other->string() + "): işlev bulunamadı: FPDF_InitLibrary");

  // A path found as a bare file name in the working directory loads that very file, not a search by name.
  {
    ScratchDir dir;
    // The dynamic loader looks up a name without a slash on its search path, not in the working
    // directory. The link has an unusual name so that a system copy of libpdfium.so cannot satisfy
    // the load by accident.
    std::filesystem::create_symlink(real_library(), dir.path / "libpdfium_yerel.so");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    auto local = load_pdfium_from(std::filesystem::path("libpdfium_yerel.so"));
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(local) << local.error();
  }

  // Nothing found and the bare name not on the system's search path either.
  if (std::getenv("LD_LIBRARY_PATH") == nullptr) {
    auto bare = load_pdfium_from(std::nullopt);
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().starts_with("libpdfium.so bulunamadı (VARNO_PDFIUM ayarla): ")) << bare.error();
    // Something must follow the fixed text, so the underlying reason is not lost.
    EXPECT_GT(bare.error().size(), std::string("libpdfium.so bulunamadı (VARNO_PDFIUM ayarla): ").size());
  }
}

TEST(PdfBinding, BindingsFollowOneAnother) {
  ScratchDir dir;
  const auto pdf = dir.write("a.pdf", make_pdf({{.content = text_op(72, 700, 12, "Karar")}}));
  // The binding is released at the end of each round, so the second round shows that the library
  // can be started again after it was shut down.
  for (int round = 0; round < 2; ++round) {
    auto lib = load_pdfium_from(real_library());
    ASSERT_TRUE(lib) << lib.error();
    auto chars = extract_pdf_page_chars(*lib, pdf, varno::base::log_to_stderr);
    ASSERT_TRUE(chars) << chars.error();
    EXPECT_EQ(chars->at(0).at(0).text, "Karar");
  }

  // A second binding made while one is alive waits for its release.
  auto first = load_pdfium_from(real_library());
  ASSERT_TRUE(first);
  // std::launch::async forces a thread of its own. A deferred call would run only inside get(),
  // and wait_for would report deferred instead of timeout.
  auto second = std::async(std::launch::async, [] { return load_pdfium_from(real_library()); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  { auto released = std::move(*first); }
  // get() comes after the release above; asked for earlier, it would wait for a binding this same
  // thread still holds.
  auto made = second.get();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(render_pdf_page(*made, pdf, 0, 30, 0));
}

// PDFium is not thread-safe, so calls on one shared binding must take turns. Four threads run 15
// operations each, and all 60 must succeed.
TEST(PdfBinding, OperationsOfOneBindingDoNotOverlap) {
  ScratchDir dir;
  const auto pdf =
      dir.write("a.pdf", make_pdf({{.content = text_op(72, 700, 12, "Dava dosyasi") + "0 0 0 RG 10 10 200 100 re S\n"},
                                   {.content = text_op(72, 700, 12, "ikinci sayfa")}}));
  auto lib = load_pdfium_from(real_library());
  ASSERT_TRUE(lib) << lib.error();
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. The rest is captured by
    // reference, so the threads must be joined before these locals go away.
    workers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        bool ok = true;
        // Adding t shifts the threads against each other: in the same round i the four threads
        // pick four different operations, which mixes rendering with text and line extraction.
        switch ((t + i) % 4) {
        case 0:
          // The PDF has two pages, so i % 2 stays in range.
          ok = render_pdf_page(*lib, pdf, static_cast<std::uint16_t>(i % 2), 50, 0).has_value();
          break;
        case 1:
          ok = extract_pdf_page_chars(*lib, pdf, varno::base::log_to_stderr).has_value();
          break;
        case 2:
          ok = extract_pdf_vector_lines(*lib, pdf).has_value();
          break;
        default:
          ok = extract_pdf_page_text(*lib, pdf).has_value();
          break;
        }
        // Failures are counted in an atomic and checked once, after the join.
        if (!ok)
          ++failures;
      }
    });
  }
  for (auto &w : workers)
    w.join();
  EXPECT_EQ(failures.load(), 0);
}

} // namespace
