#include "doclayer/src/jobs/page_edits.hpp"

#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "doclayer/src/jobs/session.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Identity of a record when a result record is matched to its analysis record.
std::string identity_of(const PageRecord &record) {
  for (const auto *text : {&record.key, &record.doc_rel}) {
    if (!text_or_empty(*text).empty()) {
      return **text;
    }
  }
  return text_or_empty(record.doc);
}

bool same_page(const PageRecord &a, const PageRecord &b) {
  if (identity_of(a) != identity_of(b)) {
    return false;
  }
  return page_member(a, page_key::page) == page_member(b, page_key::page);
}

} // namespace

std::optional<std::pair<std::size_t, PageRecord>> copy_of_page(const std::string &doc, std::int64_t page) {
  auto job = lock_job_state();
  const auto index = find_page_index(job->pages, doc, page, false);
  if (!index) {
    return std::nullopt;
  }
  return std::pair(*index, job->pages[*index]);
}

void store_turned_page(std::size_t index, PageRecord record) {
  {
    auto job = lock_job_state();
    if (index < job->pages.size()) {
      job->pages[index] = std::move(record);
    }
  }
  resave_session();
}

std::optional<std::string> store_reprocessed_page(std::size_t index, const PageRecord &record) {
  std::string output;
  std::vector<PageRecord> pages;
  {
    auto job = lock_job_state();
    if (index < job->pages.size()) {
      job->pages[index] = record;
    }
    if (index < job->result_pages.size() && same_page(job->result_pages[index], record)) {
      job->result_pages[index] = record;
    }
    output = job->output;
    pages = job->pages;
  }
  std::optional<std::string> output_error;
  if (output.empty()) {
    output_error = "çıktı klasörü bilinmiyor";
  } else if (auto written = write_outputs(pages, output, fs::path(output) / "varno_gui_result.json"); !written) {
    output_error = base::system_error_text(written.error().value());
  }
  save_session("recognized");
  if (output_error) {
    std::cerr << fmt::format("[HATA] sayfa yeniden işlendi ama ÇIKTI YAZILAMADI ({}): {}", output, *output_error)
              << std::endl;
  }
  return output_error;
}

} // namespace varno::doclayer
