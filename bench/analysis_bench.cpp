// Analysis of a 200-page scanned PDF with one page worker and with four, each run in a child process of its own:
// pages per second of each, their ratio and each run's peak resident size. The OCR engine is the canned backend (no
// engine runs); the layout is the installed model when it loads, else a fixed box.
//
// Usage: analysis_bench [pages]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "doclayer/src/analysis/review.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/tests/support/raw_pdf.hpp"

extern char **environ;

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;

// A grey page image of text-like bars, shared by every page of the PDF (one image object, many pages).
std::string scanned_pdf(int pages) {
  const int w = 1240, h = 1754;
  std::string pixels(static_cast<std::size_t>(w) * h, '\xff');
  for (int y = 150; y + 14 < h - 150; y += 36)
    for (int row = y; row < y + 14; ++row)
      for (int x = 120; x < w - 120; ++x)
        if ((x / 9) % 7 != 0)
          pixels[static_cast<std::size_t>(row) * w + x] = '\x20';
  varno::testing::RawPdf pdf;
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  const int image =
      pdf.add(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 /Length {} >>\nstream\n",
                          w, h, pixels.size()) +
              pixels + "\nendstream");
  const std::string draw = "q 595 0 0 842 0 0 cm /Im0 Do Q\n";
  const int content = pdf.add(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", draw.size(), draw));
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const int page = pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 595 842] /Contents {} 0 R "
                                         "/Resources << /XObject << /Im0 {} 0 R >> >> >>",
                                         tree, content, image));
    kids += fmt::format("{} 0 R ", page);
  }
  pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  pdf.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  return pdf.build(catalog);
}

// The child: one analysis of the PDF; prints the pages analysed and the seconds it took.
int run_child(const fs::path &pdf, const fs::path &output) {
  auto pdfium = load_pdfium();
  if (!pdfium) {
    std::fprintf(stderr, "PDFium: %s\n", pdfium.error().c_str());
    return 2;
  }
  std::optional<LayoutModel> model;
  if (auto loaded = load_layout_model())
    model = std::move(*loaded);
  const LayoutDetector layout =
      model ? model_layout_detector(*model)
            : LayoutDetector([](const RgbImage &) -> std::expected<std::vector<LayoutBox>, std::string> {
                return std::vector<LayoutBox>{LayoutBox{"text", 0.9f, 100, 100, 1100, 1600}};
              });
  CannedOcrBackend ocr(CannedOcrData{});
  JobOptions options;
  options.use_dedup = false;
  const std::vector<fs::path> documents{pdf};
  const auto start = std::chrono::steady_clock::now();
  auto records = analyze_documents_with(
      *pdfium, layout, ocr, documents, output, options, [](const nlohmann::json &) {}, [](const std::string &) {},
      [] { return false; }, [](const std::vector<PageRecord> &) {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!records)
    return 3;
  std::printf("%zu %.3f %s\n", records->size(), seconds, model ? "model" : "fixed");
  return 0;
}

struct RunResult {
  double pages_per_second = 0;
  long peak_kib = 0;
  std::string layout;
};

RunResult run_parent(const char *self, const fs::path &pdf, const fs::path &output, int workers) {
  const std::string setting = fmt::format("VARNO_ANALYZE_WORKERS={}", workers);
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    if (!std::string(*e).starts_with("VARNO_ANALYZE_WORKERS="))
      env_text.emplace_back(*e);
  env_text.push_back(setting);
  std::vector<char *> env;
  for (auto &e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  const fs::path result_file = output.string() + ".txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, result_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string a0 = self, a1 = "--run", a2 = pdf.string(), a3 = output.string();
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, env.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  std::ifstream in(result_file);
  std::size_t pages = 0;
  double seconds = 0;
  in >> pages >> seconds >> result.layout;
  if (seconds > 0)
    result.pages_per_second = static_cast<double>(pages) / seconds;
  return result;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--run")
    return run_child(argv[2], argv[3]);
  const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path folder = fs::temp_directory_path() / fmt::format("varno_analysis_bench_{}", ::getpid());
  fs::create_directories(folder);
  const fs::path pdf = folder / "taranmis.pdf";
  std::ofstream(pdf, std::ios::binary) << scanned_pdf(pages);
  const RunResult one = run_parent(argv[0], pdf, folder / "out1", 1);
  const RunResult four = run_parent(argv[0], pdf, folder / "out4", 4);
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("analysis of a %d-page scanned PDF (layout: %s)\n", pages, one.layout.c_str());
  std::printf("1 worker : %.2f pages/s, peak %.1f MiB\n", one.pages_per_second, one.peak_kib / 1024.0);
  std::printf("4 workers: %.2f pages/s, peak %.1f MiB\n", four.pages_per_second, four.peak_kib / 1024.0);
  std::printf("workers ratio (4/1) = %.2f\n",
              one.pages_per_second > 0 ? four.pages_per_second / one.pages_per_second : 0.0);
  return one.pages_per_second > 0 && four.pages_per_second > 0 ? 0 : 1;
}
