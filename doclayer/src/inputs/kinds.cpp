/*
 * Sorts documents into kinds by the end of their lower-cased name and looks into the file only
 * when the name settles nothing. The path version hands its text to the name version first and
 * returns an answer other than `Other` at once. Only after that is the file probed as a UDF ZIP,
 * so a known suffix outweighs the content.
 */
#include "doclayer/src/inputs/kinds.hpp"

#include <algorithm>
#include <array>

#include "base/src/files.hpp"
#include "doclayer/src/inputs/udf.hpp"

namespace varno::doclayer {

DocumentKind document_kind_of_name(std::string_view name) {
  static constexpr std::array<std::string_view, 41> office_suffixes = {
      ".docx", ".xlsx", ".txt",   ".md",   ".log",   ".json", ".xml",  ".odt",  ".ods",  ".odp",  ".pptx",
      ".rtf",  ".csv",  ".html",  ".doc",  ".xls",   ".ppt",  ".msg",  ".eml",  ".docm", ".dotx", ".dotm",
      ".dot",  ".xlsm", ".xltx",  ".xltm", ".xlt",   ".pptm", ".potx", ".ppsx", ".pps",  ".pot",  ".ott",
      ".ots",  ".otp",  ".xhtml", ".mht",  ".mhtml", ".tsv",  ".yaml", ".yml"};
  static constexpr std::array<std::string_view, 12> image_suffixes = {".png", ".jpg", ".jpeg", ".jfif", ".tif", ".tiff",
                                                                      ".bmp", ".gif", ".webp", ".ico",  ".tga", ".pnm"};
  // The lists hold lower-case suffixes with their dot, so "SCAN.PDF" is a PDF while "scanpdf"
  // stays `Other`.
  const std::string lowered = base::lower_path_text(std::filesystem::path(std::string(name)));
  const auto ends_with_any = [&](const auto &suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return lowered.ends_with(s); });
  };
  if (lowered.ends_with(".udf"))
    return DocumentKind::Udf;
  if (lowered.ends_with(".pdf"))
    return DocumentKind::Pdf;
  if (ends_with_any(office_suffixes) || lowered.ends_with(".htm"))
    return DocumentKind::Office;
  if (ends_with_any(image_suffixes))
    return DocumentKind::Img;
  return DocumentKind::Other;
}

DocumentKind document_kind(const std::filesystem::path &path) {
  // The whole path is passed, but only its end is compared.
  auto kind = document_kind_of_name(path.native());
  if (kind != DocumentKind::Other) {
    return kind;
  }
  return is_udf_zip(path) ? DocumentKind::Udf : DocumentKind::Other;
}

} // namespace varno::doclayer
