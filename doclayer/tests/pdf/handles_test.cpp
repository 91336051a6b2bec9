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

// A table entry that hands out a handle, counted when it is not null, and one that takes a handle back.
template <auto Member, Tally *Kind> struct Opening;
template <class Handle, class... Args, Handle (*Api::*Member)(Args...), Tally *Kind> struct Opening<Member, Kind> {
  static Handle call(Args... args) {
    Handle handle = (original.*Member)(args...);
    Kind->open += handle != nullptr ? 1 : 0;
    return handle;
  }
};
template <auto Member, Tally *Kind> struct Closing;
template <class Handle, void (*Api::*Member)(Handle), Tally *Kind> struct Closing<Member, Kind> {
  static void call(Handle handle) {
    ++Kind->closed;
    (original.*Member)(handle);
  }
};

// Puts the counting functions into the shared binding's table for one scope, and the real ones back after it.
class CountingTable {
public:
  explicit CountingTable(const PdfiumLibrary &lib) : api_(const_cast<Api &>(pdfium_api(lib))) {
    original = api_;
    api_.FPDF_LoadCustomDocument = Opening<&Api::FPDF_LoadCustomDocument, &documents>::call;
    api_.FPDF_CloseDocument = Closing<&Api::FPDF_CloseDocument, &documents>::call;
    api_.FPDFDOC_InitFormFillEnvironment = Opening<&Api::FPDFDOC_InitFormFillEnvironment, &forms>::call;
    api_.FPDFDOC_ExitFormFillEnvironment = Closing<&Api::FPDFDOC_ExitFormFillEnvironment, &forms>::call;
    api_.FPDF_LoadPage = Opening<&Api::FPDF_LoadPage, &pages>::call;
    api_.FPDF_ClosePage = Closing<&Api::FPDF_ClosePage, &pages>::call;
    api_.FPDFText_LoadPage = Opening<&Api::FPDFText_LoadPage, &text_pages>::call;
    api_.FPDFText_ClosePage = Closing<&Api::FPDFText_ClosePage, &text_pages>::call;
    api_.FPDFBitmap_CreateEx = Opening<&Api::FPDFBitmap_CreateEx, &bitmaps>::call;
    api_.FPDFImageObj_GetBitmap = Opening<&Api::FPDFImageObj_GetBitmap, &bitmaps>::call;
    api_.FPDFBitmap_Destroy = Closing<&Api::FPDFBitmap_Destroy, &bitmaps>::call;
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
    (void)extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
    (void)extract_pdf_text_layer(lib, path, varno::base::log_to_stderr);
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
