#pragma once

// The review screen's page edits as they reach the job state: a copy of the page to edit, and the edited page put
// back with the files that hold it. The caller holds the job slot for the whole edit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// The position of the named page among the analysis records, and a copy of its record.
std::optional<std::pair<std::size_t, PageRecord>> copy_of_page(const std::string &doc, std::int64_t page);

// A turned page back at its place among the analysis records (while the list still reaches it); the session file
// is written again with its last status.
void store_turned_page(std::size_t index, PageRecord record);

// A page done again back at its place among the analysis records, and among the result records where the record
// at that place is the same page (same key, else `doc_rel`, else `doc`, and same `page`); then the result and
// Markdown files and the session file (status "recognized") are written. The error text when the output files
// could not be written, also written to standard error; nothing when they were.
std::optional<std::string> store_reprocessed_page(std::size_t index, const PageRecord &record);

} // namespace varno::doclayer
