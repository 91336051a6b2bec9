#include "doclayer/src/inputs/kinds.hpp"

#include <algorithm>
#include <array>

#include "base/src/files.hpp"
#include "doclayer/src/inputs/udf.hpp"

namespace varno::doclayer {

std::string document_kind_of_name(std::string_view name) {
  static constexpr std::array<std::string_view, 41> office_suffixes = {
      ".docx", ".xlsx", ".txt",   ".md",   ".log",   ".json", ".xml",  ".odt",  ".ods",  ".odp",  ".pptx",
      ".rtf",  ".csv",  ".html",  ".doc",  ".xls",   ".ppt",  ".msg",  ".eml",  ".docm", ".dotx", ".dotm",
      ".dot",  ".xlsm", ".xltx",  ".xltm", ".xlt",   ".pptm", ".potx", ".ppsx", ".pps",  ".pot",  ".ott",
      ".ots",  ".otp",  ".xhtml", ".mht",  ".mhtml", ".tsv",  ".yaml", ".yml"};
  static constexpr std::array<std::string_view, 12> image_suffixes = {".png", ".jpg", ".jpeg", ".jfif", ".tif", ".tiff",
                                                                      ".bmp", ".gif", ".webp", ".ico",  ".tga", ".pnm"};
  const std::string lowered = base::lower_path_text(std::filesystem::path(std::string(name)));
  const auto ends_with_any = [&](const auto &suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return lowered.ends_with(s); });
  };
  if (lowered.ends_with(".udf"))
    return "udf";
  if (lowered.ends_with(".pdf"))
    return "pdf";
  if (ends_with_any(office_suffixes) || lowered.ends_with(".htm"))
    return "office";
  if (ends_with_any(image_suffixes))
    return "img";
  return "other";
}

std::string document_kind(const std::filesystem::path &path) {
  auto kind = document_kind_of_name(path.native());
  if (kind != "other") {
    return kind;
  }
  return is_udf_zip(path) ? "udf" : "other";
}

} // namespace varno::doclayer
