#pragma once

// What the review screen gets of a page record: the record without the paths and automatic data only the
// service needs, plus the address under which the service serves the page's preview image. The address carries
// a version tag of the preview file, so it changes whenever the file is rewritten and an old address can never
// fetch a newer image.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/page.hpp"

namespace varno::docsvc {

// 16 lower-case hex digits of FNV-1a 64 over the path text, the file's size (8 bytes) and its modification time
// in nanoseconds since 1970 (16 bytes), both little-endian. Only a regular file that is not a link gets one.
std::optional<std::string> file_version_tag(std::string_view path);

// The record without its six working keys, with `img` the preview address on this service ("" without a
// usable preview). `list` is "drafts" or "result", the list GET /page_img looks the index up in.
nlohmann::json page_view_json(const doclayer::PageRecord &record, std::size_t index, std::string_view list);

// The preview of record `index` of a list ("result", else the analysis pages) when `version` is its current
// tag: the file's bytes, or nothing for a missing, stale or unreadable image.
std::optional<std::string> read_page_image(std::string_view list, std::string_view index, std::string_view version);

} // namespace varno::docsvc
