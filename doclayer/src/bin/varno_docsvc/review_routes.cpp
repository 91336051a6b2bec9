// The review screen's session routes: reopen the session of an output folder, and save the user's zone
// corrections into the analysis records and the session file. Both refuse while a job runs.

#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/jobs/session.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

Reply load_review(Request &request) {
  const json body = read_json_body(request);
  // Two checks can find a running job, the one here and the one inside load_session; both give
  // this same answer.
  const auto busy = [] {
    return json_response({{"error", "Bir iş çalışırken oturum geri yüklenemez."}, {"found", false}}, 409);
  };
  // The lock is held only for this condition and is free again when load_session runs. A job can
  // start in between, which is why load_session has a busy outcome of its own.
  if (doclayer::lock_job_state()->state == doclayer::JobStatus::Running) {
    return busy();
  }
  auto loaded = doclayer::load_session(body_text(body, "output").value_or(std::string()), base::log_to_stderr);
  switch (loaded.outcome) {
  case doclayer::SessionLoad::busy:
    return busy();
  // An output folder without a session is a normal answer with status 200, not an error; the
  // client has to look at `found`.
  case doclayer::SessionLoad::not_found:
    return json_response({{"found", false}}, 200);
  case doclayer::SessionLoad::loaded:
    break;
  }
  std::vector<json> views;
  views.reserve(loaded.pages.size());
  // The index goes into an address that is looked up in job->pages, so the loaded pages must stand
  // there in this same order.
  for (std::size_t i = 0; i < loaded.pages.size(); ++i) {
    views.push_back(page_view_json(loaded.pages[i], i, "drafts"));
  }
  return json_response({{"found", true},
                        {"pages", std::move(views)},
                        {"review", loaded.needs_review},
                        {"session_status", std::move(loaded.status)}},
                       200);
}

Reply save_zones(Request &request) {
  auto read = read_json_body_strict(request);
  if (auto *refused = std::get_if<Reply>(&read)) {
    return std::move(*refused);
  }
  const json body = std::get<json>(std::move(read));
  doclayer::CorrectionCount count;
  {
    // Checked and applied under one hold, so no job can start in between.
    auto job = doclayer::lock_job_state();
    if (job->state == doclayer::JobStatus::Running) {
      return error_response("çalışıyor", 409);
    }
    count = doclayer::apply_zone_corrections_to(job->pages, body, false, base::log_to_stderr);
  }
  // With 5 corrections requested and 3 matched, the log says 3/5 and the reply is still 200 with
  // `ok` true. The client learns of the skipped ones by comparing `applied` with `requested`.
  if (count.applied < count.requested) {
    std::cerr << fmt::format("[UYARI] save_zones: düzeltmelerin {}/{} tanesi eşleşti (doc/page uyuşmayanlar ATLANDI)",
                             count.applied, count.requested)
              << std::endl;
  }
  // The session is saved after the lock's scope has ended, and also when no correction matched.
  doclayer::resave_session(base::log_to_stderr);
  return json_response({{"applied", count.applied}, {"ok", true}, {"requested", count.requested}}, 200);
}

} // namespace

void add_review_routes(RouteTable &table) {
  table.add("POST", "/load_review", load_review);
  table.add("POST", "/save_zones", save_zones);
}

} // namespace varno::docsvc
