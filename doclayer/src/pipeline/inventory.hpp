#pragma once

// The document inventory of a job's input: which files are documents, in which order the job takes them, and
// the archives and mail attachments that join them.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/model/kinds.hpp"

namespace varno::doclayer {

// Appends every regular file below the folder, depth first in the listing order of the platform. Folders whose
// name begins with ".varno" are skipped, and a folder already on the way down (a link back to an ancestor) is not
// entered again. A link is followed only when its target lies inside the folder; the others go to
// `skipped_links` when it is given. A folder that cannot be listed is reported to `log`.
void walk_folder(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out, const base::LogSink &log,
                 std::vector<std::filesystem::path> *skipped_links = nullptr);

// Whether a kind passes the user's file-type filter; without a filter everything but `Other` passes.
bool kind_selected(DocumentKind kind, const FileTypes &file_types);

// The documents of the input (a folder, or one file) in path order, own outputs and unselected kinds left out.
// Links leading out of the input folder are not followed; they go to `skipped_links`, in path order, when given.
// Folders that cannot be listed are reported to `log`.
std::vector<std::filesystem::path> list_input_files(const std::filesystem::path &input, const FileTypes &file_types,
                                                    const base::LogSink &log,
                                                    std::vector<std::filesystem::path> *skipped_links = nullptr);
// Every regular file of the input in path order.
std::vector<std::filesystem::path> list_input_files_all(const std::filesystem::path &input, const base::LogSink &log,
                                                        std::vector<std::filesystem::path> *skipped_links = nullptr);

// Whether the input can be listed at all: an existing folder that can be opened, or one file. The error is the
// user's message ("Girdi klasörü bulunamadı: …"). A scan or a job with an input that fails this does not start.
[[nodiscard]] std::expected<void, std::string> check_input(const std::filesystem::path &input);

// The job's document list: the input's documents less the user's exclusions (keys of `to_backslash_path`), then
// what archives and mail messages hold. Links that lead out of the input are logged as skipped. Every problem is logged
// and the files concerned left out; the only error is an input that lies inside the output's working folder, which the
// job must not process.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
build_inventory(const std::filesystem::path &input, const FileTypes &file_types, const std::filesystem::path &output,
                bool use_archives, const std::set<std::string> &excluded, const base::LogSink &log);

} // namespace varno::doclayer
