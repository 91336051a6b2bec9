// PDF reading speed against poppler's tools, on a 50-page text PDF typeset by our own writer:
//   (a) rendering every page at 150 dpi against `pdftoppm -r 150`,
//   (b) characters with boxes of every page against `pdftotext -bbox`,
// (c) characters with boxes on a 400-page book of mixed pages (six fonts, ruled tables, images) written
// object by object, where per-document costs would show, and (d) a 20-page scanned PDF (a JPEG of 2480 × 3508 over
// each A4 page, as a scanner writes it) rendered at 300 dpi and at 200 dpi against `pdftoppm`, by one thread and by
// four at once (the PDF library is called by one thread at a time).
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
#include <future>
#include <string>
#include <vector>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/raw_pdf.hpp"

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

// A 400-page book of mixed pages: running text in six fonts, a ruled table every third page, a picture every
// fifth, all pages sharing one resource dictionary as book typesetters write them.
std::string long_book(int pages) {
  varno::testing::RawPdf pdf;
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  std::string fonts;
  const char *names[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Italic", "Times-Bold"};
  for (int f = 0; f < 6; ++f)
    fonts += "/F" + std::to_string(f + 1) + " " +
             std::to_string(pdf.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[f] +
                                    " /Encoding /WinAnsiEncoding >>")) +
             " 0 R ";
  std::string pixels(64 * 48 * 3, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<char>((i * 37) & 0xFF);
  const int image = pdf.add("<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /Length " +
                            std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  const int resources = pdf.add("<< /Font << " + fonts + ">> /XObject << /Im1 " + std::to_string(image) + " 0 R >> >>");
  const std::string words = "Davaci vekili dilekcesinde muvekkili sirketin davaliya ait isyerinde calistigini is "
                            "sozlesmesinin haksiz olarak feshedildigini ileri surerek tazminat talep etmistir ";
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content;
    double y = 760;
    for (int line = 0; line < 44; ++line, y -= 15) {
      const int font = 1 + (line + p) % 6;
      const std::string text = words.substr(static_cast<std::size_t>((line * 7 + p) % 40), 90);
      if (p % 2 == 0) {
        content += "BT /F" + std::to_string(font) + " 10 Tf 50 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
      } else {
        // Word by word, each placed on its own, as word processors often write text.
        double x = 50;
        for (std::size_t start = 0; start < text.size();) {
          std::size_t end = text.find(' ', start);
          if (end == std::string::npos)
            end = text.size();
          content += "BT /F" + std::to_string(font) + " 10 Tf " + std::to_string(x) + " " + std::to_string(y) +
                     " Td (" + text.substr(start, end - start) + ") Tj ET\n";
          x += 5.2 * static_cast<double>(end - start + 1);
          start = end + 1;
        }
      }
      if (p % 3 == 0 && line == 20) {
        for (int r = 0; r <= 4; ++r)
          content += "50 " + std::to_string(y - 15 * r) + " m 450 " + std::to_string(y - 15 * r) + " l S\n";
        for (int c = 0; c <= 4; ++c)
          content += std::to_string(50 + 100 * c) + " " + std::to_string(y) + " m " + std::to_string(50 + 100 * c) +
                     " " + std::to_string(y - 60) + " l S\n";
        for (int r = 0; r < 4; ++r, y -= 15)
          for (int c = 0; c < 4; ++c)
            content += "BT /F1 9 Tf " + std::to_string(55 + 100 * c) + " " + std::to_string(y - 11) + " Td (Hucre " +
                       std::to_string(r) + "." + std::to_string(c) + ") Tj ET\n";
        line += 4;
      }
    }
    if (p % 5 == 0)
      content += "q 120 0 0 90 400 40 cm /Im1 Do Q\n";
    const int stream =
        pdf.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) +
                             " 0 R /MediaBox [0 0 612 792] "
                             "/Resources " +
                             std::to_string(resources) + " 0 R /Contents " + std::to_string(stream) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return pdf.build(catalog);
}

// A scanner's PDF: each A4 page one JPEG of 2480 × 3508 (300 dpi) with lines of text-like bars and a little grain.
std::string scanned_pdf(int pages) {
  varno::testing::RawPdf pdf;
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  std::string kids;
  std::uint32_t seed = 7;
  const auto next = [&seed](int low, int high) {
    seed = seed * 1664525u + 1013904223u;
    return low + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(high - low));
  };
  for (int p = 0; p < pages; ++p) {
    RgbImage page{2480, 3508, std::vector<std::uint8_t>(2480u * 3508u * 3u)};
    for (std::size_t i = 0; i < page.pixels.size(); ++i)
      page.pixels[i] = static_cast<std::uint8_t>(next(232, 246));
    const auto bar = [&](int x0, int y0, int x1, int y1, std::uint8_t ink) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int k = 0; k < 3; ++k)
            page.pixels[(static_cast<std::size_t>(y) * 2480 + static_cast<std::size_t>(x)) * 3 + k] = ink;
    };
    for (int y = 300; y < 3300; y += 70)
      for (int x = 250; x < 2200;) {
        const int word = next(60, 260);
        bar(x, y, std::min(x + word, 2230), y + 34, static_cast<std::uint8_t>(next(20, 60)));
        x += word + next(25, 45);
      }
    const auto jpeg = encode_jpeg(page, 85);
    if (!jpeg)
      return {};
    const int image = pdf.add(varno::testing::RawPdf::stream(
        "/Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode",
        std::string(jpeg->begin(), jpeg->end())));
    const std::string content = "q 595.28 0 0 841.89 0 0 cm /Im0 Do Q\n";
    const int stream = pdf.add(varno::testing::RawPdf::stream("", content));
    const int page_object =
        pdf.add("<< /Type /Page /Parent " + std::to_string(tree) +
                " 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im0 " + std::to_string(image) +
                " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
    kids += std::to_string(page_object) + " 0 R ";
  }
  pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return pdf.build(catalog);
}

// The bytes written to a new file; false when they could not all be.
bool write_file(const std::filesystem::path &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// Every page of the document rendered at `dpi`, by `threads` threads taking pages in turn.
bool render_all(const PdfiumLibrary &lib, const std::filesystem::path &pdf, int pages, float dpi, int threads) {
  std::vector<std::future<bool>> workers;
  for (int t = 0; t < threads; ++t)
    workers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = t; i < pages; i += threads)
        if (!render_pdf_page(lib, pdf, static_cast<std::uint16_t>(i), dpi, 0))
          return false;
      return true;
    }));
  bool all = true;
  for (auto &worker : workers)
    all = worker.get() && all;
  return all;
}

} // namespace

int main() {
  varno::doclayer::install_settings(varno::doclayer::settings_from_environment());
  auto lib = load_pdfium(varno::doclayer::current_settings());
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
    auto written =
        write_text_pdf(*lib, varno::doclayer::current_settings(), sample_text(paragraphs), pdf, [] { return false; });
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
  const double ours_chars =
      best_of([&] { return extract_pdf_page_chars(*lib, pdf, varno::base::log_to_stderr).has_value(); });
  const double poppler_chars = best_of([&] {
    return run({"pdftotext", "-bbox", pdf.string(), (folder / "bbox.html").string()});
  });

  constexpr int kBookPages = 400;
  const auto book = folder / "kitap.pdf";
  if (!write_file(book, long_book(kBookPages)))
    return 1;
  const double ours_book =
      best_of([&] { return extract_pdf_page_chars(*lib, book, varno::base::log_to_stderr).has_value(); });
  const double ours_book_both = best_of([&] {
    return extract_pdf_page_chars(*lib, book, varno::base::log_to_stderr).has_value() &&
           extract_pdf_page_text(*lib, book).has_value();
  });
  const double ours_book_layer =
      best_of([&] { return extract_pdf_text_layer(*lib, book, varno::base::log_to_stderr).has_value(); });
  const double poppler_book = best_of([&] {
    return run({"pdftotext", "-bbox", book.string(), (folder / "book_bbox.html").string()});
  });

  constexpr int kScanPages = 20;
  const auto scan = folder / "tarama.pdf";
  if (!write_file(scan, scanned_pdf(kScanPages)))
    return 1;
  struct ScanRun {
    float dpi;
    double one = 0, four = 0, poppler = 0;
  } scan_runs[] = {{300}, {200}};
  for (auto &r : scan_runs) {
    r.one = best_of([&] { return render_all(*lib, scan, kScanPages, r.dpi, 1); });
    r.four = best_of([&] { return render_all(*lib, scan, kScanPages, r.dpi, 4); });
    r.poppler = best_of([&] {
      return run(
          {"pdftoppm", "-r", std::to_string(static_cast<int>(r.dpi)), scan.string(), (folder / "scan").string()});
    });
  }

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ours_render < 0 || poppler_render < 0 || ours_chars < 0 || poppler_chars < 0 || ours_book < 0 ||
      poppler_book < 0) {
    std::fprintf(stderr, "a measurement failed (are pdftoppm and pdftotext installed?)\n");
    return 1;
  }
  const double n = static_cast<double>(pages);
  std::printf("render 150 dpi: ours %.1f pages/s, pdftoppm %.1f pages/s\n", n / ours_render, n / poppler_render);
  std::printf("chars with boxes: ours %.1f pages/s, pdftotext -bbox %.1f pages/s\n", n / ours_chars, n / poppler_chars);
  std::printf("render ratio (ours / pdftoppm, goal >= 1.0): %.2f\n", poppler_render / ours_render);
  std::printf("extraction ratio (ours / pdftotext -bbox, goal >= 0.5): %.2f\n", poppler_chars / ours_chars);
  std::printf("400-page book, chars with boxes: ours %.1f pages/s, pdftotext -bbox %.1f pages/s\n",
              kBookPages / ours_book, kBookPages / poppler_book);
  std::printf("long-book extraction ratio (ours / pdftotext -bbox, goal >= 1.0): %.2f\n", poppler_book / ours_book);
  std::printf("400-page book, chars and plain text: two passes %.1f pages/s, one pass %.1f pages/s\n",
              kBookPages / ours_book_both, kBookPages / ours_book_layer);
  std::printf("long-book text layer ratio (ours in one pass / pdftotext -bbox, goal >= 1.0): %.2f\n",
              poppler_book / ours_book_layer);
  for (const auto &r : scan_runs) {
    if (r.one < 0 || r.four < 0 || r.poppler < 0) {
      std::fprintf(stderr, "the scanned PDF could not be rendered\n");
      return 1;
    }
    std::printf("scanned PDF at %.0f dpi: ours %.1f pages/s by one thread, %.1f by four; pdftoppm %.1f pages/s\n",
                r.dpi, kScanPages / r.one, kScanPages / r.four, kScanPages / r.poppler);
    std::printf("scanned render ratio at %.0f dpi (ours by one thread / pdftoppm): %.2f\n", r.dpi, r.poppler / r.one);
  }
  return 0;
}
