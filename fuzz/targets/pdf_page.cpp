// A PDF as the pipeline first meets it: page sizes, the text of every page, and page 1 rendered small.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "fuzz/targets/fuzz_support.hpp"

namespace {

// Loaded once and never released: unloading the module at exit would leave its own leftovers in the leak report
// without a module name to suppress them by (fuzz/lsan.supp).
const varno::doclayer::PdfiumLibrary &library() {
  static auto *const loaded = new auto(varno::doclayer::load_pdfium(varno::doclayer::current_settings()));
  if (!*loaded) {
    std::fprintf(stderr, "PDFium: %s\n", loaded->error().c_str());
    std::abort();
  }
  return **loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto &lib = library();
  const auto path = varno::fuzz::input_file("input.pdf", data, size);
  auto sizes = varno::doclayer::pdf_page_size(lib, path);
  if (!sizes || sizes->empty()) {
    return 0;
  }
  auto text = varno::doclayer::extract_pdf_page_text(lib, path);
  (void)text;
  auto image = varno::doclayer::render_pdf_page(lib, path, 0, 36.0f, 256);
  (void)image;
  return 0;
}
