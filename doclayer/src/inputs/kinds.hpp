#pragma once

// The kind of an input document ("udf", "pdf", "office", "img" or "other"), which decides the reader it goes to.

#include <filesystem>
#include <string>
#include <string_view>

namespace varno::doclayer {

// The document kind a name alone tells: "udf", "pdf", "office", "img", or "other" when no suffix rule knows it.
// Archive members and mail attachments, which are not files on disk, are judged by this alone.
std::string document_kind_of_name(std::string_view name);

// The kind of a document: the kind its name tells, or, for a name no rule knows, "udf" when the file is a
// court-file ZIP and "other" otherwise. Only that last probe touches the file.
std::string document_kind(const std::filesystem::path &path);

} // namespace varno::doclayer
