// The routes that read what the last job left: its page records as review views, its problems and its
// statistics, the preview images of the pages, and the progress of a running scan. None of them changes the
// job state; each copies what it needs under the lock and builds its reply after releasing it.

#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/service/scan_progress.hpp"

namespace varno::docsvc {
namespace {

// The index is the place in the copied list, and /page_img later looks it up in the live list. If
// that list has changed by then, the version tag decides whether the image is still served.
nlohmann::json views_of(const std::vector<doclayer::PageRecord> &records, std::string_view list) {
  nlohmann::json views = nlohmann::json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    views.push_back(page_view_json(records[i], i, list));
  }
  return views;
}

// Without an error the member is still present, as null, so the client finds the same keys in
// either case.
nlohmann::json error_value(const std::optional<std::string> &error) {
  return error ? nlohmann::json(*error) : nlohmann::json(nullptr);
}

Reply result(Request &) {
  std::vector<doclayer::PageRecord> records;
  std::string state;
  std::optional<std::string> error;
  nlohmann::json stats;
  // This flag and the excluded files below are read outside the job lock, so they are not part of
  // the same snapshot as the records and the status.
  const bool report_written = doclayer::last_report_written().load();
  {
    auto job = doclayer::lock_job_state();
    records = job->result_pages;
    state = to_string(job->state);
    error = job->error;
    stats = job->stats;
  }
  // Building the views opens every preview file to make its tag. Under the lock, that file access
  // would keep the job waiting.
  nlohmann::json reply = {{"error", error_value(error)},
                          {"pages", views_of(records, "result")},
                          {"sorunlar", doclayer::collect_problems(records)},
                          {"stats", std::move(stats)},
                          {"status", std::move(state)}};
  reply["haric"] = doclayer::excluded_files_snapshot();
  reply["report_written"] = report_written;
  return json_response(std::move(reply), 200);
}

// Works like result() but on job->pages, the analysis pages, and without statistics. The list name
// has to be "drafts" to match: with "result" the addresses would look the same indexes up in
// job->result_pages.
Reply analyze_result(Request &) {
  std::vector<doclayer::PageRecord> records;
  std::string state;
  std::optional<std::string> error;
  const bool report_written = doclayer::last_report_written().load();
  {
    auto job = doclayer::lock_job_state();
    records = job->pages;
    state = to_string(job->state);
    error = job->error;
  }
  nlohmann::json reply = {{"error", error_value(error)},
                          {"pages", views_of(records, "drafts")},
                          {"sorunlar", doclayer::collect_problems(records)},
                          {"status", std::move(state)}};
  reply["haric"] = doclayer::excluded_files_snapshot();
  reply["report_written"] = report_written;
  return json_response(std::move(reply), 200);
}

Reply scan_progress(Request &) { return json_response(doclayer::scan_progress_snapshot(), 200); }

Reply page_img(Request &request) {
  auto image = read_page_image(query_param(request.target, "src"), query_param(request.target, "i"),
                               query_param(request.target, "v"));
  // A bad index, a record without a preview path, an outdated tag and an unreadable file all end
  // in the same 404, so the client cannot tell them apart.
  if (!image) {
    return error_response("sayfa görüntüsü yok", 404);
  }
  Reply reply;
  reply.status = 200;
  // The image may be cached for an hour because its address holds the version tag: a rewritten
  // file gets a new tag, and so a new address. "private" keeps it out of shared caches.
  reply.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "private, max-age=3600"}};
  reply.body = std::move(*image);
  return reply;
}

} // namespace

void add_result_routes(RouteTable &table) {
  table.add("GET", "/result", result);
  table.add("GET", "/analyze_result", analyze_result);
  table.add("GET", "/scan_progress", scan_progress);
  table.add("GET", "/page_img", page_img);
}

} // namespace varno::docsvc
