// What the office readers share about their containers: ZIP packages behind the size guard, members read under a
// ceiling, whole files and compound-file streams read under a ceiling; their warning lines go to the limits' log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/zipreader.hpp"

namespace varno::doclayer {

// Opens a ZIP package and runs the court-file size guard over its directory.
[[nodiscard]] std::expected<ZipArchive, std::string> open_office_zip(const std::filesystem::path &path,
                                                                     const OfficeLimits &limits);

// A member's bytes, or nothing when it is absent, unreadable, or larger than the ceiling (declared or inflated;
// these two print a warning).
std::optional<std::string> read_office_zip_member(const ZipArchive &archive, std::string_view name,
                                                  const OfficeLimits &limits);
std::optional<std::string> read_office_zip_entry(const ZipArchive &archive, const ZipEntry &entry,
                                                 const OfficeLimits &limits);

// The whole file, cut at the ceiling with a warning line; the error is the system's text.
[[nodiscard]] std::expected<std::string, std::string> read_office_file(const std::filesystem::path &path,
                                                                       const OfficeLimits &limits);

// Markdown longer than the ceiling is cut at a character boundary, with a warning line.
void cap_office_markdown(std::string &markdown, const std::filesystem::path &path, const OfficeLimits &limits);

} // namespace varno::doclayer
