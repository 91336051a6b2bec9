// A ZIP file as the archive and court-file readers meet it: listing, extraction into a private folder (with
// small limits), court-file reading; and the member-name rules on the raw input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "fuzz/targets/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string name = archive_member_name(bytes, "");
  if (normalize_archive_entry_path(name) &&
      (name.find("../") != std::string::npos || name.starts_with('/') || name.find('\0') != std::string::npos))
    __builtin_trap();
  (void)archive_member_kind(name, std::nullopt);

  const auto path = varno::fuzz::input_file("girdi.zip", data, size);
  (void)list_archive(path, std::nullopt);
  const auto out = varno::fuzz::private_folder() / "cikti";
  const ArchiveLimits limits{.entries = 50, .member_size = 1 << 20, .total = 4 << 20, .ratio = 200};
  for (const auto &written : extract_archive(
           path, out, std::nullopt, [](const std::string &) {}, limits)) {
    const auto rel = written.lexically_relative(out);
    if (rel.empty() || rel.begin()->string() == "..")
      __builtin_trap();
  }
  const UdfLimits udf_limits{.member_size = 1 << 20, .ratio_floor = 1 << 16, .ratio = 200, .total = 4 << 20};
  (void)read_udf(
      path, [](const std::string &) {}, udf_limits);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
