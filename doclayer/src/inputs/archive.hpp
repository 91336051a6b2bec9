// ZIP archives in case folders: the scan's count of their documents and the extraction of their document members
// into a work folder of the output folder. RAR and 7z archives are recognised but never opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"

namespace varno::doclayer {

// The kinds of document the user selected; nothing means every kind.
using FileTypes = std::optional<std::vector<std::string>>;

struct ArchiveListing {
  std::filesystem::path path;
  std::optional<std::string> error;
  std::uint64_t docs = 0;
  std::uint64_t skipped = 0;
};

// The guards of one extraction, in bytes as the central directory declares them (the total counts bytes
// written). Tests lower them; the service keeps these values.
struct ArchiveLimits {
  std::uint64_t entries = 5000;
  std::uint64_t member_size = 104'857'600;
  std::uint64_t total = 1'073'741'824;
  std::uint64_t ratio = 200;
};

// Helpers the archive and mail extractions share: a path's last component as text (empty when it has none) and a
// byte count in MB with one decimal.
std::string last_component_text(const std::filesystem::path &path);
std::string megabytes_text(std::uint64_t bytes);

// (ZIP archives, RAR and 7z archives), each in the given order; other paths are in neither.
std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>>
partition_archives(const std::vector<std::filesystem::path> &paths);

// Whether a member or attachment name is a document of a wanted kind. Archives are never taken: nothing is
// opened inside an archive or a message.
bool archive_member_kind(std::string_view name, const FileTypes &file_types);

// Whether a member name is a safe relative file path: no absolute path, no "..", no drive or stream colon, no
// directory, no control byte.
bool normalize_archive_entry_path(std::string_view name);

// The member's name: its bytes when they are UTF-8, else code page 857; the reader's name when it has no bytes.
std::string archive_member_name(std::string_view raw_name, std::string_view decoded_name);

// Eight hex digits from the lower-cased path text (FNV-1a 64, low half), so equal names in different folders
// never share a work folder.
std::string extraction_folder_suffix(const std::filesystem::path &path);

// The folder an archive's members are extracted to, below `destination_root`.
std::filesystem::path archive_extraction_folder(const std::filesystem::path &archive,
                                                const std::filesystem::path &destination_root);

ArchiveListing list_archive(const std::filesystem::path &path, const FileTypes &file_types);

// The scan report's Markdown section on archives and the reply's `archives` value.
std::pair<std::string, nlohmann::json>
write_archive_scan_section(const std::vector<ArchiveListing> &listings,
                           const std::vector<std::filesystem::path> &unsupported);

// One element of the `items` list of the `archives` value.
nlohmann::json archive_listing_item(const ArchiveListing &listing);

// Extracts the wanted document members; returns the files written, in central-directory order. Every failure
// becomes a line of `log`; nothing is ever written outside the archive's own folder.
std::vector<std::filesystem::path> extract_archive(const std::filesystem::path &archive,
                                                   const std::filesystem::path &destination_root,
                                                   const FileTypes &file_types, const base::LogSink &log,
                                                   const ArchiveLimits &limits = {});

} // namespace varno::doclayer
