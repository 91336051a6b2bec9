#pragma once

// Small PDF files written byte by byte for the PDF tests: objects, a cross-reference table with real offsets,
// and helpers for pages, fonts, images and form objects.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/raw_pdf.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::testing {

struct PageSetup {
  std::string content;         // content stream
  std::string extra = "";      // further entries of the page dictionary (/Rotate, /CropBox ...)
  std::string xobjects = "";   // entries of /XObject in the resources
  std::string ext_gstate = ""; // entries of /ExtGState in the resources
  std::string fonts = "";      // further entries of /Font (F1 is Helvetica)
  std::string media = "[0 0 612 792]";
};

// A document of the given pages. `before_pages` may add objects (fonts, images) whose numbers the page setups
// refer to; it runs before the pages are added.
template <typename Before> std::string make_pdf(const std::vector<PageSetup> &pages, Before before_pages) {
  RawPdf pdf;
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  const int helvetica = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<PageSetup> setups = pages;
  before_pages(pdf, setups);
  std::string kids;
  for (const auto &p : setups) {
    const int content = pdf.add(RawPdf::stream("", p.content));
    const int page = pdf.add(fmt::format(
        "<< /Type /Page /Parent {} 0 R /MediaBox {} /Contents {} 0 R /Resources << /Font << /F1 {} 0 R {} >> "
        "/XObject << {} >> /ExtGState << {} >> >> {} >>",
        tree, p.media, content, helvetica, p.fonts, p.xobjects, p.ext_gstate, p.extra));
    kids += fmt::format("{} 0 R ", page);
  }
  pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  pdf.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, setups.size()));
  return pdf.build(catalog);
}

inline std::string make_pdf(const std::vector<PageSetup> &pages) {
  return make_pdf(pages, [](RawPdf &, std::vector<PageSetup> &) {});
}

// A one-page PDF encrypted with a user password that is not empty (keys that do not match the empty password).
inline std::string encrypted_pdf() {
  RawPdf enc;
  const int catalog = enc.reserve();
  const int tree = enc.reserve();
  const int content = enc.add(RawPdf::stream("", ""));
  const int page =
      enc.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 100 100] /Contents {} 0 R >>", tree, content));
  enc.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  enc.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  const int encrypt = enc.add("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 "
                              "/O <0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef> "
                              "/U <fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210> >>");
  return enc.build(catalog, fmt::format("/Encrypt {} 0 R /ID [<00112233445566778899aabbccddeeff> "
                                        "<00112233445566778899aabbccddeeff>]",
                                        encrypt));
}

// A text line drawn with Helvetica: "BT /F1 size Tf x y Td (text) Tj ET".
inline std::string text_op(double x, double y, double size, const std::string &text) {
  return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

// An image XObject of w × h pixels with the given bytes per pixel (1 grey, 3 RGB), filled by `seed`.
inline std::string image_object(int w, int h, int channels, int seed) {
  std::string data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels),
                   '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  return RawPdf::stream(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} "
                                    "/BitsPerComponent 8",
                                    w, h, channels == 1 ? "/DeviceGray" : "/DeviceRGB"),
                        data);
}

// A form XObject with the given content and resources.
inline std::string form_object(const std::string &content, const std::string &resources,
                               const std::string &bbox = "[0 0 612 792]") {
  return RawPdf::stream(fmt::format("/Type /XObject /Subtype /Form /BBox {} /Resources << {} >>", bbox, resources),
                        content);
}

// The binding shared by the tests of one program (PDFium is loaded once per process for them).
inline doclayer::PdfiumLibrary &shared_pdfium() {
  static auto lib = [] {
    auto loaded = doclayer::load_pdfium(doclayer::current_settings());
    if (!loaded) {
      ADD_FAILURE() << loaded.error();
      std::abort();
    }
    return std::move(*loaded);
  }();
  return lib;
}

} // namespace varno::testing
