/*
 * Chooses between recognising a page anew and rebuilding it from its blocks, by whether its
 * working image is on disk and by its source, and carries out the rebuild.
 */
#include "doclayer/src/analysis/reprocess.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/page_record.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

bool has_working_image(const PageRecord &page) {
  const std::string &path = text_or_empty(page.work_path);
  std::error_code ec;
  // The link itself is looked at, not its target; a status that cannot be read counts as no image.
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

} // namespace

ReprocessWay reprocess_way(const PageRecord &page) {
  const std::optional<PageSource> source = page_source_of(page);
  const bool working_image = has_working_image(page);
  if (working_image && source != PageSource::Dijital) {
    return ReprocessWay::recognition;
  }
  // A page without a source and without a working image passes this test and falls to the digital
  // rebuild.
  if (!working_image && (source == PageSource::Karma || source == PageSource::Ocr)) {
    return ReprocessWay::working_image_missing;
  }
  return ReprocessWay::digital_rebuild;
}

std::string_view reprocess_mode_name(ReprocessWay way) {
  return way == ReprocessWay::recognition ? "ocr" : "dijital-yeniden-kurgu";
}

void rebuild_digital_page(PageRecord &page) {
  if (page.blocks && !page.blocks->empty()) {
    // Copied because the page that owns the list is itself handed over to be finished.
    std::vector<BlockRecord> blocks = *page.blocks;
    finish_page_record(page, std::move(blocks), std::nullopt);
  }
}

} // namespace varno::doclayer
