#pragma once

// The review screen's page edits: turn one page, and redo one page with the user's zones. Each holds the job slot
// for its whole run, so no job starts meanwhile, and the layout model while it uses it. Below them, the edits as
// they reach the job state: a copy of the page to edit, and the edited page put back with the files that hold it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// A page turned by the user's angle and laid out again.
struct RelayoutRequest {
  std::string doc;
  std::int64_t page = 0;
  double angle = 0.0;
  bool deskew = true;
};

// A page done again: with the zones and blocks the user sent (arrays, put in as sent), turned first when the angle
// sent differs from the page's.
struct ReprocessRequest {
  std::string doc;
  std::int64_t page = 0;
  std::optional<nlohmann::json> zones;
  std::optional<nlohmann::json> blocks;
  std::optional<double> angle;
  bool deskew = true;
  std::string zone_mode = "full";
  bool use_trt = true;
};

// Why a page edit did not happen; the message is the user's.
enum class PageEditFault {
  // A job runs.
  busy,
  page_missing,
  layout_unavailable,
  turn_failed,
  // The start-up warm-up still prepares the engine.
  engine_warming,
  backend_unavailable,
  // The page needs the recognition but its working image is gone.
  working_image_missing,
};
struct PageEditError {
  PageEditFault fault;
  std::string message;
};

// The edited page and its place among the analysis records. The slot stays held until the edit's result is
// dropped, so the page is shown before any job can start.
struct EditedPage {
  std::size_t index = 0;
  PageRecord record;
  JobSlot slot;
};

struct ReprocessedPage {
  EditedPage page;
  // `reprocess_mode_name` of the way the page was done again.
  std::string_view mode;
  // Why the output files could not be written; nothing when they were.
  std::optional<std::string> output_error;
};

// Turns the page, lays it out again, notes the turn for learning and stores the page with the session file. The
// learning store's warnings and the layout model's lines go to `log`.
[[nodiscard]] std::expected<EditedPage, PageEditError>
relayout_reviewed_page(const RelayoutRequest &request, const Settings &settings, const base::LogSink &log);

// Does the page again as `reprocess_way` decides: recognised again (refused while `engine_warming` answers
// true) or rebuilt from its blocks; then stores it with the output files (`store_reprocessed_page`). Warnings and
// the unwritten outputs go to `log`, and so do the lines of a shared OCR backend built here, for as long as it lives:
// give the program's own log.
[[nodiscard]] std::expected<ReprocessedPage, PageEditError>
reprocess_reviewed_page(const ReprocessRequest &request, const std::function<bool()> &engine_warming,
                        const Settings &settings, const base::LogSink &log);

// The position of the named page among the analysis records, and a copy of its record.
std::optional<std::pair<std::size_t, PageRecord>> copy_of_page(const std::string &doc, std::int64_t page);

// A turned page back at its place among the analysis records (while the list still reaches it); the session file
// is written again with its last status (a failure to write it told to `log`).
void store_turned_page(std::size_t index, PageRecord record, const base::LogSink &log);

// A page done again back at its place among the analysis records, and among the result records where the record
// at that place is the same page (same key, else `doc_rel`, else `doc`, and same `page`); then the result and
// Markdown files and the session file (status "recognized") are written. The error text when the output files
// could not be written, also written to `log`; nothing when they were.
std::optional<std::string> store_reprocessed_page(std::size_t index, const PageRecord &record,
                                                  const base::LogSink &log);

} // namespace varno::doclayer
