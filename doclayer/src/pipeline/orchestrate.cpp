#include "doclayer/src/pipeline/orchestrate.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace {

class WriteZeroCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "write_zero"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

bool has_extension(const std::string &name) {
  if (name == "..") {
    return false;
  }
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

} // namespace

const std::error_category &write_zero_category() {
  static WriteZeroCategory category;
  return category;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path &target) {
  auto name = target.filename().string();
  auto temp = has_extension(name) ? name + ".varno-tmp" : name + "..varno-tmp";
  return target.parent_path() / temp;
}

[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::span<const char> bytes) {
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  auto temp = atomic_temp_path(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(std::error_code(1, write_zero_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto error = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::string_view bytes) {
  return write_atomic(target, std::span<const char>(bytes.data(), bytes.size()));
}

std::string to_backslash_path(const std::filesystem::path &path) {
  const auto &native = path.native();
  // Invalid UTF-8 becomes U+FFFD here, as the key is text.
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(native.data(), static_cast<std::int32_t>(native.size())));
  text.findAndReplace(u"/", u"\\");
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string lower_path_text(const std::filesystem::path &path) {
  auto text = icu::UnicodeString::fromUTF8(path_text(path));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string document_kind_of_name(std::string_view name) {
  static constexpr std::array<std::string_view, 41> office_suffixes = {
      ".docx", ".xlsx", ".txt",   ".md",   ".log",   ".json", ".xml",  ".odt",  ".ods",  ".odp",  ".pptx",
      ".rtf",  ".csv",  ".html",  ".doc",  ".xls",   ".ppt",  ".msg",  ".eml",  ".docm", ".dotx", ".dotm",
      ".dot",  ".xlsm", ".xltx",  ".xltm", ".xlt",   ".pptm", ".potx", ".ppsx", ".pps",  ".pot",  ".ott",
      ".ots",  ".otp",  ".xhtml", ".mht",  ".mhtml", ".tsv",  ".yaml", ".yml"};
  static constexpr std::array<std::string_view, 12> image_suffixes = {".png", ".jpg", ".jpeg", ".jfif", ".tif", ".tiff",
                                                                      ".bmp", ".gif", ".webp", ".ico",  ".tga", ".pnm"};
  const std::string lowered = lower_path_text(std::filesystem::path(std::string(name)));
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

namespace {

// The names of a path, without the empty name a trailing separator leaves.
std::vector<std::string> path_names(const std::filesystem::path &path) {
  std::vector<std::string> names;
  for (const auto &part : path) {
    if (!part.empty()) {
      names.push_back(part.native());
    }
  }
  return names;
}

std::string joined_names(const std::vector<std::string> &names, std::size_t from) {
  std::vector<std::string> rest;
  for (std::size_t j = from; j < names.size(); ++j) {
    rest.push_back(path_text(names[j]));
  }
  return join(rest, "\\");
}

} // namespace

std::string document_kind(const std::filesystem::path &path) {
  auto kind = document_kind_of_name(path.native());
  if (kind != "other") {
    return kind;
  }
  return is_udf_zip(path) ? "udf" : "other";
}

bool is_own_output_file(const std::filesystem::path &path) {
  auto name = path.filename();
  if (name.empty()) {
    return false;
  }
  auto lowered = lower_path_text(name);
  return (lowered.starts_with("varno_") && lowered.ends_with(".md")) || lowered == "_session.json" ||
         lowered == "varno_proje.json" || lowered == "varno_gui_result.json";
}

std::string display_path(const std::filesystem::path &path, const std::optional<std::filesystem::path> &root) {
  auto names = path_names(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == ".varno_arsiv" || names[i] == ".varno_ekler") {
      if (i + 1 < names.size()) {
        return joined_names(names, i + 1);
      }
      break;
    }
  }
  if (root) {
    auto base = path_names(*root);
    if (names.size() > base.size() && std::equal(base.begin(), base.end(), names.begin())) {
      return joined_names(names, base.size());
    }
  }
  return path_text(path.filename());
}

bool path_order_less(const std::filesystem::path &a, const std::filesystem::path &b) {
  return path_text(a) < path_text(b);
}

void sort_paths(std::vector<std::filesystem::path> &paths) {
  std::vector<std::pair<std::string, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  for (auto &path : paths) {
    keyed.emplace_back(path_text(path), std::move(path));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    paths[i] = std::move(keyed[i].second);
  }
}

} // namespace varno::doclayer
