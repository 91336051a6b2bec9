// Compound (OLE2) files, the container of Outlook messages and of the Word, Excel and PowerPoint 97-2003 formats,
// read through libgsf.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GsfInfile GsfInfile;

namespace varno::doclayer {

using CompoundFile = std::shared_ptr<GsfInfile>;

// The error is libgsf's text (or the system's, when the file cannot be opened).
[[nodiscard]] std::expected<CompoundFile, std::string> open_compound_file(const std::filesystem::path &path);

// A stream by the names from the root down (storage first, when there is one); nothing when absent or unreadable.
// A stream longer than `ceiling` is read only up to it; `cut`, when given, tells whether that happened.
std::optional<std::string> read_compound_stream(GsfInfile *root, std::string_view storage, std::string_view name,
                                                std::uint64_t ceiling, bool *cut = nullptr);

} // namespace varno::doclayer
