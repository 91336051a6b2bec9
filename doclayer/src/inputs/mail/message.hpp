// Mail messages in case folders (.eml in MIME form, .msg as an Outlook compound file): their attachments as
// documents, the scan's listing of them and their extraction into a work folder of the output folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/inputs/archive.hpp"

typedef struct _GsfInfile GsfInfile;

namespace varno::doclayer {

struct MailAttachment {
  std::string name; // cleaned by sanitize_attachment_name, or made up
  std::string data; // decoded bytes; empty in a names-only listing
};

struct MailMessage {
  std::vector<MailAttachment> attachments;
  std::uint64_t skipped = 0; // found but not kept: refused kind, over the count, empty, too large, unreadable
};

// The guards of one message. Tests lower them; the service keeps these values.
struct MailLimits {
  std::uint64_t attachments = 200;
  std::uint64_t attachment_size = 104'857'600;
  std::uint64_t extracted_total = 314'572'800; // bytes written for one message
  std::uint64_t file_size = 1'073'741'824;     // larger message files are refused before they are read
};

// A file name taken from outside: last path component only, reserved and control characters as '_', no white
// space or dots at either end; never empty ("ek").
std::string sanitize_attachment_name(std::string_view candidate);

bool is_mail_file(const std::filesystem::path &path);

// The name of a compound-file entry (its path inside the file) when it is an attachment storage directly under
// the root.
std::optional<std::string> msg_attachment_storage_name(std::string_view entry_path);
// Every attachment storage name of an open compound file, in the reader's walk order.
std::vector<std::string> collect_msg_attachment_storages(GsfInfile *root);

// The attachments of one message file. With `names_only` nothing is decoded: the kept attachments come back
// with empty data. Only a file that cannot be read is an error.
[[nodiscard]] std::expected<MailMessage, std::string> parse_mail(const std::filesystem::path &path,
                                                                 const FileTypes &file_types, bool names_only,
                                                                 const MailLimits &limits = {});

struct MailScan {
  std::filesystem::path path;
  std::vector<std::string> files;
  std::optional<std::string> error;
  std::uint64_t docs = 0;
  std::uint64_t skipped = 0;
};

MailScan scan_mail_file(const std::filesystem::path &path, const FileTypes &file_types);
std::pair<std::string, nlohmann::json> write_mail_scan_section(const std::vector<MailScan> &scans);
nlohmann::json mail_scan_item(const MailScan &scan);

// The folder a message's attachments are written to, below `destination_root`.
std::filesystem::path mail_extraction_folder(const std::filesystem::path &message,
                                             const std::filesystem::path &destination_root);

// Writes the wanted attachments into the message's own folder (emptied first) and returns the files written, in
// message order. Attachments are decoded one at a time. Every failure becomes a line of `log`.
std::vector<std::filesystem::path> extract_mail_attachments(const std::filesystem::path &message,
                                                            const std::filesystem::path &destination_root,
                                                            const FileTypes &file_types, const base::LogSink &log,
                                                            const MailLimits &limits = {});

} // namespace varno::doclayer
