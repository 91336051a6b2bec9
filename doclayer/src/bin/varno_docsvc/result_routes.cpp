// The routes that read what the last job left: its page records as review views, its problems and its
// statistics, the preview images of the pages, and the progress of a running scan. None of them changes the
// job state; each copies what it needs under the lock and builds its reply after releasing it.

#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/service/project.hpp"

namespace varno::docsvc {
namespace {

Reply scan_progress(Request &) { return json_response(doclayer::scan_progress_snapshot(), 200); }

Reply page_img(Request &request) {
  auto image = read_page_image(query_param(request.target, "src"), query_param(request.target, "i"),
                               query_param(request.target, "v"));
  if (!image) {
    return error_response("sayfa görüntüsü yok", 404);
  }
  Reply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "private, max-age=3600"}};
  reply.body = std::move(*image);
  return reply;
}

} // namespace

void add_result_routes(RouteTable &table) {
  table.add("GET", "/scan_progress", scan_progress);
  table.add("GET", "/page_img", page_img);
}

} // namespace varno::docsvc
