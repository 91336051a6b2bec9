#pragma once

// The files a user reads after a job: the result file and one Markdown file per document kind.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// A text shown on one line of Markdown (a heading, a list item): line feeds and carriage returns as \n and \r,
// other control characters and the Unicode line and paragraph separators as \u{hex}; all else unchanged.
std::string one_line_text(std::string_view text);

// Copies of the records without the keys only the service needs (session paths, review state, the job key).
std::vector<nlohmann::json> strip_internal_page_keys(const std::vector<PageRecord> &records);

// The Markdown file of one kind's records grouped by document (exposed for tests).
std::string kind_markdown(const std::string &label, const std::vector<PageRecord> &records);

// Whether a job can write into the output folder, tried with a probe file that is removed again: in the folder
// when it exists, else in its nearest existing ancestor (nothing is created for good). The error is the user's
// message ("Çıktı klasörüne yazılamıyor: … (salt okunur dosya sistemi)").
[[nodiscard]] std::expected<void, std::string> check_output_writable(const std::filesystem::path &output);

// Writes the compact result file, then the Markdown of every kind that has records; the file of a kind without
// records is moved aside to its ".onceki.md" name. The first I/O error ends the call and is returned.
[[nodiscard]] std::expected<void, std::error_code> write_outputs(const std::vector<PageRecord> &records,
                                                                 const std::filesystem::path &output,
                                                                 const std::filesystem::path &result_path);

} // namespace varno::doclayer
