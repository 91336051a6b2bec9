#pragma once

// What the jobs and the session file work out over a list of page records: the document key of each run of pages
// and the counts of documents, of pages marked for review and of missing previews.

#include <cstddef>
#include <vector>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// Gives every record its document `key`: the document key (doc_rel, else doc) for the first run of its pages,
// "{key} ~{n}" for later runs of the same key. A run ends where the key changes or the page number does not rise.
void assign_page_keys(std::vector<PageRecord> &pages);

// Distinct document keys (`doc_rel`, else `doc`) among the records.
std::size_t count_documents(const std::vector<PageRecord> &pages);

// Records whose preview path is set but names no existing file.
std::size_t count_missing_previews(const std::vector<PageRecord> &records);
// Records whose `needs_review` is the JSON value true.
std::size_t count_needs_review(const std::vector<PageRecord> &records);

} // namespace varno::doclayer
