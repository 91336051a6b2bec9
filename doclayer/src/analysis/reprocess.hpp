#pragma once

// How one reviewed page is done again: its working image recognised anew, or a digital page closed again from
// its blocks.

#include <string_view>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

enum class ReprocessWay {
  // The working image is on disk and the page's source is not "dijital" (or is missing): the OCR recognises it.
  recognition,
  // A "karma" or "ocr" page whose working image is gone: only a new analysis can redo it.
  working_image_missing,
  // Every other page: rebuilt from its own blocks.
  digital_rebuild,
};

// The way the page is done again. A working image counts as on disk when its path names an entry, a dangling link
// included.
ReprocessWay reprocess_way(const PageRecord &page);

// The name the reply gives the way: "ocr" or "dijital-yeniden-kurgu" (nothing else is ever done).
std::string_view reprocess_mode_name(ReprocessWay way);

// Closes the page again from its `blocks` when it holds some; a page without blocks stays as it is.
void rebuild_digital_page(PageRecord &page);

} // namespace varno::doclayer
