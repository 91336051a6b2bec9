// Every document, form environment, page, text page and bitmap an operation gets from the PDF library is given
// back before the operation returns, on good, damaged and unreadable files alike: PDFium's own leaks are
// suppressed by module in the fuzz runs, so ours must be held to account here.

#include <gtest/gtest.h>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/pdfium_api.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace {

using namespace varno::doclayer;
using namespace varno::doclayer::pdfium;
using varno::testing::image_object;
using varno::testing::make_pdf;
using varno::testing::PageSetup;
using varno::testing::RawPdf;
using varno::testing::ScratchDir;
using varno::testing::shared_pdfium;
using varno::testing::text_op;

// Handles given out and given back, per kind, while the counting table is in place.
struct Tally {
  int open = 0, closed = 0;
};
Tally documents, forms, pages, text_pages, bitmaps;
Api original;

FPDF_DOCUMENT count_load_document(FPDF_FILEACCESS *access, const char *password) {
  FPDF_DOCUMENT d = original.FPDF_LoadCustomDocument(access, password);
  documents.open += d != nullptr ? 1 : 0;
  return d;
}
void count_close_document(FPDF_DOCUMENT d) {
  ++documents.closed;
  original.FPDF_CloseDocument(d);
}
FPDF_FORMHANDLE count_init_forms(FPDF_DOCUMENT d, FPDF_FORMFILLINFO *info) {
  FPDF_FORMHANDLE f = original.FPDFDOC_InitFormFillEnvironment(d, info);
  forms.open += f != nullptr ? 1 : 0;
  return f;
}
void count_exit_forms(FPDF_FORMHANDLE f) {
  ++forms.closed;
  original.FPDFDOC_ExitFormFillEnvironment(f);
}
FPDF_PAGE count_load_page(FPDF_DOCUMENT d, int i) {
  FPDF_PAGE p = original.FPDF_LoadPage(d, i);
  pages.open += p != nullptr ? 1 : 0;
  return p;
}
void count_close_page(FPDF_PAGE p) {
  ++pages.closed;
  original.FPDF_ClosePage(p);
}
FPDF_TEXTPAGE count_load_text(FPDF_PAGE p) {
  FPDF_TEXTPAGE t = original.FPDFText_LoadPage(p);
  text_pages.open += t != nullptr ? 1 : 0;
  return t;
}
void count_close_text(FPDF_TEXTPAGE t) {
  ++text_pages.closed;
  original.FPDFText_ClosePage(t);
}
FPDF_BITMAP count_create_bitmap(int w, int h, int format, void *buffer, int stride) {
  FPDF_BITMAP b = original.FPDFBitmap_CreateEx(w, h, format, buffer, stride);
  bitmaps.open += b != nullptr ? 1 : 0;
  return b;
}
FPDF_BITMAP count_image_bitmap(FPDF_PAGEOBJECT object) {
  FPDF_BITMAP b = original.FPDFImageObj_GetBitmap(object);
  bitmaps.open += b != nullptr ? 1 : 0;
  return b;
}
void count_destroy_bitmap(FPDF_BITMAP b) {
  ++bitmaps.closed;
  original.FPDFBitmap_Destroy(b);
}

// Puts the counting functions into the shared binding's table for one scope, and the real ones back after it.
class CountingTable {
public:
  explicit CountingTable(const PdfiumLibrary &lib) : api_(const_cast<Api &>(pdfium_api(lib))) {
    original = api_;
    api_.FPDF_LoadCustomDocument = count_load_document;
    api_.FPDF_CloseDocument = count_close_document;
    api_.FPDFDOC_InitFormFillEnvironment = count_init_forms;
    api_.FPDFDOC_ExitFormFillEnvironment = count_exit_forms;
    api_.FPDF_LoadPage = count_load_page;
    api_.FPDF_ClosePage = count_close_page;
    api_.FPDFText_LoadPage = count_load_text;
    api_.FPDFText_ClosePage = count_close_text;
    api_.FPDFBitmap_CreateEx = count_create_bitmap;
    api_.FPDFImageObj_GetBitmap = count_image_bitmap;
    api_.FPDFBitmap_Destroy = count_destroy_bitmap;
  }
  CountingTable(const CountingTable &) = delete;
  CountingTable &operator=(const CountingTable &) = delete;
  ~CountingTable() { api_ = original; }

private:
  Api &api_;
};

TEST(PdfHandles, EveryOperationGivesBackWhatItOpened) {
  PdfiumLibrary &lib = shared_pdfium();
  ScratchDir dir;
  const auto good =
      dir.write("good.pdf",
                make_pdf({{.content = text_op(72, 700, 12, "Merhaba") + "q 100 0 0 100 100 100 cm /Im0 Do Q\n"},
                          {.content = text_op(72, 700, 12, "İkinci sayfa") + "0 0 1 RG 10 10 m 200 10 l S\n"}},
                         [](RawPdf &raw, std::vector<PageSetup> &setups) {
                           setups[0].xobjects = "/Im0 " + std::to_string(raw.add(image_object(64, 64, 3, 2))) + " 0 R";
                         }));
  // A page tree whose second entry is no page: the walk stops there.
  RawPdf broken_tree;
  const int catalog = broken_tree.reserve();
  const int tree = broken_tree.reserve();
  const int content = broken_tree.add(RawPdf::stream("", ""));
  const int page = broken_tree.add("<< /Type /Page /Parent " + std::to_string(tree) +
                                   " 0 R /MediaBox [0 0 200 300] /Contents " + std::to_string(content) + " 0 R >>");
  const int not_a_page = broken_tree.add("42");
  broken_tree.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  broken_tree.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R " + std::to_string(not_a_page) +
                            " 0 R] /Count 2 >>");
  const auto damaged = dir.write("damaged.pdf", broken_tree.build(catalog));
  const auto garbage = dir.write("garbage.pdf", "%PDF-1.7\nthis is no document");

  CountingTable counting(lib);
  for (const auto &path : {good, damaged, garbage}) {
    (void)pdf_page_size(lib, path);
    (void)extract_pdf_page_text(lib, path);
    (void)extract_pdf_page_chars(lib, path);
    (void)extract_pdf_text_layer(lib, path);
    (void)extract_pdf_vector_lines(lib, path);
    (void)extract_pdf_embedded_images(lib, path, true);
    (void)render_pdf_page(lib, path, 0, 72, 0);
    (void)render_pdf_page(lib, path, 5, 72, 0); // no such page
    (void)render_pdf_page_to_size(lib, path, 0, 40, 30);
  }
  // The good file was opened by each operation; its image and rendering made bitmaps.
  EXPECT_GE(documents.open, 18);
  EXPECT_GT(pages.open, 0);
  EXPECT_GT(text_pages.open, 0);
  EXPECT_GT(bitmaps.open, 0);
  for (const auto &[name, tally] : {std::pair{"documents", documents},
                                    {"form environments", forms},
                                    {"pages", pages},
                                    {"text pages", text_pages},
                                    {"bitmaps", bitmaps}})
    EXPECT_EQ(tally.closed, tally.open) << name;
}

} // namespace
