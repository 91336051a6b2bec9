// PDF reading speed against poppler's tools, on a 50-page text PDF typeset by our own writer:
//   (a) rendering every page at 150 dpi against `pdftoppm -r 150`,
//   (b) characters with boxes of every page against `pdftotext -bbox`.
// Prints pages per second of each and the ratio ours ÷ theirs on its own line. Run by hand.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"

extern char **environ;

namespace {

using namespace varno::doclayer;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 50;
constexpr int kRounds = 3;

// Best wall time of a few rounds, in seconds.
double best_of(const std::function<bool()> &work) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (!work())
      return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Runs a program with an argument vector (no shell) and waits for it; true when it exits with 0.
bool run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A court-report-like text of `paragraphs` paragraphs with headings and small tables.
std::string sample_text(int paragraphs) {
  std::string text = "# Bilirkişi Raporu\n\n";
  const std::string paragraph =
      "Davacı vekili dilekçesinde, müvekkili şirketin davalıya ait işyerinde çalıştığını, iş sözleşmesinin "
      "haksız olarak feshedildiğini ileri sürerek kıdem ve ihbar tazminatlarının faizi ile birlikte tahsilini "
      "talep etmiştir. Davalı vekili, feshin haklı nedene dayandığını savunarak davanın reddini istemiştir.";
  for (int i = 1; i <= paragraphs; ++i) {
    if (i % 9 == 0)
      text += "## Bölüm " + std::to_string(i / 9) + "\n";
    text += paragraph + "\n";
    if (i % 12 == 0)
      text += "| Tarih | Tutar | Açıklama |\n|---|---|---|\n| 12.03.2021 | 4.500 TL | Kıdem |\n\n";
  }
  return text;
}

} // namespace

int main() {
  auto lib = load_pdfium();
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    return 1;
  }
  char folder_template[] = "/tmp/varno_pdfbench_XXXXXX";
  if (::mkdtemp(folder_template) == nullptr)
    return 1;
  const std::filesystem::path folder = folder_template;
  const auto pdf = folder / "bench_dizgi.pdf";

  // Typeset exactly 50 pages: the fewest paragraphs that fill 50 pages, found by bisection.
  auto typeset = [&](int paragraphs) -> std::size_t {
    auto written = write_text_pdf(*lib, sample_text(paragraphs), pdf, [] { return false; });
    if (!written) {
      std::fprintf(stderr, "yazılamadı: %s\n", written.error().c_str());
      std::exit(1);
    }
    return written->pages;
  };
  int low = 1, high = 1000;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (typeset(mid) >= kPages)
      high = mid;
    else
      low = mid + 1;
  }
  const std::size_t pages = typeset(low);
  std::printf("document: %zu pages typeset by write_text_pdf\n", pages);

  const double ours_render = best_of([&] {
    for (std::uint16_t i = 0; i < pages; ++i)
      if (!render_pdf_page(*lib, pdf, i, 150.0f, 4000))
        return false;
    return true;
  });
  const double poppler_render = best_of([&] {
    return run({"pdftoppm", "-r", "150", pdf.string(), (folder / "page").string()});
  });
  const double ours_chars = best_of([&] { return extract_pdf_page_chars(*lib, pdf).has_value(); });
  const double poppler_chars = best_of([&] {
    return run({"pdftotext", "-bbox", pdf.string(), (folder / "bbox.html").string()});
  });

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ours_render < 0 || poppler_render < 0 || ours_chars < 0 || poppler_chars < 0) {
    std::fprintf(stderr, "a measurement failed (are pdftoppm and pdftotext installed?)\n");
    return 1;
  }
  const double n = static_cast<double>(pages);
  std::printf("render 150 dpi: ours %.1f pages/s, pdftoppm %.1f pages/s\n", n / ours_render, n / poppler_render);
  std::printf("chars with boxes: ours %.1f pages/s, pdftotext -bbox %.1f pages/s\n", n / ours_chars, n / poppler_chars);
  std::printf("render ratio (ours / pdftoppm, goal >= 1.0): %.2f\n", poppler_render / ours_render);
  std::printf("extraction ratio (ours / pdftotext -bbox, goal >= 0.5): %.2f\n", poppler_chars / ours_chars);
  return 0;
}
