// Court files (UDF) of the national judiciary network: a ZIP container whose content.xml holds the text in a CDATA
// section, beside attached PDF files and page images, signatures and metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"

namespace varno::doclayer {

class ZipArchive;

struct UdfAttachment {
  std::string name; // as the ZIP reader decodes it, folders and case kept
  std::string data;
};

struct UdfDocument {
  std::string text;
  std::vector<UdfAttachment> attachments;
  std::vector<std::string> unprocessed; // one short Markdown note per member that could not be processed
};

// The ZIP-bomb guards of a court file, in bytes as the central directory declares them. Tests lower them.
struct UdfLimits {
  std::uint64_t member_size = 536'870'912;
  std::uint64_t ratio_floor = 8'388'608; // members up to this size pass the ratio test whatever their ratio
  std::uint64_t ratio = 200;
  std::uint64_t total = 1'073'741'824;
};

// True for a name ending ".udf" (without opening it) and for a readable ZIP archive with a root member named
// content.xml, ASCII letters compared without case. Anything that cannot be opened or read answers false.
bool is_udf_zip(const std::filesystem::path &path);

// The first guard a member breaks, or the reader's text when a member's local header cannot be read.
[[nodiscard]] std::expected<void, std::string> check_udf_member_limits(const ZipArchive &archive,
                                                                       const UdfLimits &limits = {});

// An attachment that cannot be read is noted in the document and told to `log`.
[[nodiscard]] std::expected<UdfDocument, std::string> read_udf(const std::filesystem::path &path,
                                                               const base::LogSink &log, const UdfLimits &limits = {});

// The text of a content.xml: its CDATA sections (those of <content> first), else the raw text of <content>.
std::string extract_udf_text(std::string_view xml);
std::vector<std::string> collect_cdata_sections(std::string_view xml, bool content_only);

// The document's text with a note listing what could not be processed.
std::string append_udf_unprocessed_note(const UdfDocument &document);

} // namespace varno::doclayer
