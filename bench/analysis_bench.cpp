// Analysis of a 200-page scanned PDF with one page worker and with four, each run in a child process of its own:
// pages per second of each, their ratio and each run's peak resident size, and per shared resource of the page
// stages (the PDF binding, the engine's orientation requests, the layout model) the share of the run's wall time it
// was held and the share page threads spent waiting for it. The OCR engine is the canned backend (no engine runs);
// the layout is the installed model when it loads, else a fixed box.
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
#include "doclayer/src/analysis/stage_totals.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/settings/settings.hpp"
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
  auto pdfium = load_pdfium(varno::doclayer::current_settings());
  if (!pdfium) {
    std::fprintf(stderr, "PDFium: %s\n", pdfium.error().c_str());
    return 2;
  }
  std::optional<LayoutModel> model;
  if (auto loaded =
          load_layout_model(LayoutSettings::from(varno::doclayer::current_settings()), varno::base::log_to_stderr))
    model = std::move(*loaded);
  const LayoutDetector layout =
      model ? model_layout_detector(*model, varno::base::log_to_stderr)
            : LayoutDetector([](const RgbImage &) -> std::expected<std::vector<LayoutBox>, std::string> {
                return std::vector<LayoutBox>{LayoutBox{"text", 0.9f, 100, 100, 1100, 1600}};
              });
  CannedOcrBackend ocr(CannedOcrData{});
  JobOptions options;
  options.use_dedup = false;
  const std::vector<fs::path> documents{pdf};
  const auto start = std::chrono::steady_clock::now();
  const ProgressSink progress = [](const nlohmann::json &) {};
  const varno::base::LogSink log_line = [](const std::string &) {};
  const std::function<bool()> never_cancelled = [] { return false; };
  const PageRun run{.pdfium = *pdfium,
                    .ocr = ocr,
                    .layout = layout,
                    .options = options,
                    .progress = progress,
                    .log = log_line,
                    .wait = never_cancelled,
                    .settings = varno::doclayer::current_settings()};
  auto records = analyze_documents_with(run, documents, output, [](const std::vector<PageRecord> &) {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!records)
    return 3;
  const PageStageTotals &totals = page_stage_totals();
  const auto s = [](const std::atomic<std::uint64_t> &ns) { return static_cast<double>(ns.load()) / 1e9; };
  std::printf("%zu %.3f %s %.3f %.3f %.3f %.3f %.3f %.3f\n", records->size(), seconds, model ? "model" : "fixed",
              s(totals.pdf.held_ns), s(totals.pdf.waited_ns), s(totals.engine.held_ns), s(totals.engine.waited_ns),
              s(totals.layout.held_ns), s(totals.layout.waited_ns));
  return 0;
}

struct StageShare {
  double held = 0;   // seconds
  double waited = 0; // seconds, added over the threads that waited
};

struct RunResult {
  double pages_per_second = 0;
  double seconds = 0;
  long peak_kib = 0;
  std::string layout;
  StageShare pdf, engine, layout_model;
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
  in >> pages >> seconds >> result.layout >> result.pdf.held >> result.pdf.waited >> result.engine.held >>
      result.engine.waited >> result.layout_model.held >> result.layout_model.waited;
  if (seconds > 0)
    result.pages_per_second = static_cast<double>(pages) / seconds;
  result.seconds = seconds;
  return result;
}

void print_stages(const char *label, const RunResult &run) {
  if (run.seconds <= 0)
    return;
  std::printf("  %s, share of wall time    held   waited for\n", label);
  const std::pair<const char *, const StageShare &> stages[] = {{"PDF binding (render)  ", run.pdf},
                                                                {"engine (orientation)  ", run.engine},
                                                                {"layout model          ", run.layout_model}};
  for (const auto &[name, share] : stages)
    std::printf("    %s     %5.2f   %5.2f\n", name, share.held / run.seconds, share.waited / run.seconds);
}

} // namespace

int main(int argc, char **argv) {
  varno::doclayer::install_settings(varno::doclayer::settings_from_environment());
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
  char load[128] = "?\n";
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f))
      std::snprintf(load, sizeof load, "?\n");
    std::fclose(f);
  }
  std::printf("analysis of a %d-page scanned PDF (layout: %s), load average: %s", pages, one.layout.c_str(), load);
  std::printf("1 worker : %.2f pages/s, peak %.1f MiB\n", one.pages_per_second, one.peak_kib / 1024.0);
  print_stages("1 worker ", one);
  std::printf("4 workers: %.2f pages/s, peak %.1f MiB\n", four.pages_per_second, four.peak_kib / 1024.0);
  print_stages("4 workers", four);
  std::printf("workers ratio (4/1) = %.2f (goal >= 2.5)\n",
              one.pages_per_second > 0 ? four.pages_per_second / one.pages_per_second : 0.0);
  return one.pages_per_second > 0 && four.pages_per_second > 0 ? 0 : 1;
}
