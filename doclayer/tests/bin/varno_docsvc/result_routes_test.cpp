// The read-only result routes through the router, as the front-end calls them.

#include <fstream>

#include <gtest/gtest.h>

#include "doclayer/src/bin/varno_docsvc/page_view.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/scan_progress.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;
using varno::testing::ScratchDir;

// Host is added to whatever the caller passes, so an empty header list means a request without a
// token, not one without headers.
Reply call(const std::string &target, std::vector<Header> headers = {{"X-Varno-Token", "tok"}}) {
  headers.emplace_back("Host", "127.0.0.1");
  auto request = make_request("GET", target, std::move(headers));
  request.token = "tok";
  return route_request(service_routes(), request);
}

std::string header(const Reply &reply, const std::string &name) {
  for (const auto &[key, value] : reply.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

// The progress value is process-wide, so the first expectation holds only while nothing has set it
// before this test.
TEST(ScanProgressRoute, AnswersTheCurrentValue) {
  EXPECT_EQ(call("/scan_progress").body, R"({"asama":"bos"})");
  doclayer::set_scan_progress({{"asama", "ozet"}, {"i", 3}, {"n", 9}});
  EXPECT_EQ(call("/scan_progress").body, R"({"asama":"ozet","i":3,"n":9})");
  EXPECT_EQ(call("/scan_progress", {}).status, 403u);
}

TEST(PageImageRoute, ServesThePreviewWithItsCacheHeaderOrAnswers404) {
  ScratchDir dir;
  const auto preview = dir.path / "prev.jpg";
  std::ofstream(preview, std::ios::binary) << "\xff\xd8jpeg";
  doclayer::lock_job_state()->pages = {doclayer::parse_page_record({{"prev_path", preview.string()}})};
  // The tag is taken from the file on disk, so the preview must be complete by now; the temporary
  // ofstream above closes it at the end of its statement.
  const std::string v = *file_version_tag(preview.string());

  // The token may come in the query instead of the header, as the image element sends it.
  const auto served = call("/page_img?src=drafts&i=0&v=" + v + "&t=tok", {});
  ASSERT_EQ(served.status, 200u) << served.body;
  EXPECT_EQ(served.body, "\xff\xd8jpeg");
  EXPECT_EQ(header(served, "Content-Type"), "image/jpeg");
  EXPECT_EQ(header(served, "Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(call("/page_img?i=0&v=" + v).status, 200u) << "without src the analysis pages are meant";

  // An index past the single page, a source without pages, a tag one character too long and an
  // index that is no number all get the same 404.
  for (const std::string &target : {"/page_img?src=drafts&i=1&v=" + v, "/page_img?src=result&i=0&v=" + v,
                                    "/page_img?src=drafts&i=0&v=" + v + "0", "/page_img?src=drafts&i=a&v=" + v}) {
    const auto missing = call(target);
    EXPECT_EQ(missing.status, 404u) << target;
    EXPECT_EQ(missing.body, R"({"error":"sayfa görüntüsü yok"})");
  }
  EXPECT_EQ(call("/page_img?src=drafts&i=0&v=" + v + "&t=yanlis", {}).status, 403u);
  // The job state outlives this test while the scratch folder does not, so the page must not stay
  // behind pointing at a deleted preview.
  doclayer::lock_job_state()->pages.clear();
}

} // namespace
} // namespace varno::docsvc
