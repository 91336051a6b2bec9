#pragma once

// The kind of an input document, which decides the reader it goes to.

#include <filesystem>
#include <string_view>

#include "doclayer/src/model/kinds.hpp"

namespace varno::doclayer {

// The document kind a name alone tells: `Other` when no suffix rule knows it.
// Archive members and mail attachments, which are not files on disk, are judged by this alone.
DocumentKind document_kind_of_name(std::string_view name);

// The kind of a document: the kind its name tells, or, for a name no rule knows, `Udf` when the file is a
// court-file ZIP and `Other` otherwise. Only that last probe touches the file.
DocumentKind document_kind(const std::filesystem::path &path);

} // namespace varno::doclayer
