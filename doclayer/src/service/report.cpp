/*
 * Builds a job's Markdown report and writes it into the job's output folder. The write step
 * gathers the page problems and a copy of the excluded-file list, hands them to the text builder,
 * and only then touches the disk. The excluded list is process-wide and guarded by its own mutex;
 * it holds what was last set, so it has to be set before the report that should show it is
 * written.
 */
#include "doclayer/src/service/report.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/service/job_log.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;

namespace {

struct ExcludedFiles {
  std::mutex mutex;
  std::vector<std::string> files;
};

// The function-local static is built on the first call, and the language makes that safe when
// several threads arrive at once.
ExcludedFiles &excluded_files() {
  static ExcludedFiles list;
  return list;
}

std::uint64_t unix_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
  // huge number; it becomes 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace

void set_excluded_files(std::vector<std::string> files) {
  auto &list = excluded_files();
  std::lock_guard lock(list.mutex);
  list.files = std::move(files);
}

// The copy is made while the lock is held, so the caller can walk it while another thread sets a
// new list.
std::vector<std::string> excluded_files_snapshot() {
  auto &list = excluded_files();
  std::lock_guard lock(list.mutex);
  return list.files;
}

std::string job_label(const std::string &kind) {
  if (const auto known = parse_job_kind(kind)) {
    switch (*known) {
    case JobKind::Analyze:
      return "Analiz";
    case JobKind::Recognize:
      return "Tanıma (OCR)";
    case JobKind::Process:
      return "Hızlı işlem";
    }
  }
  return kind;
}

std::string job_report_text(const std::string &label, std::uint64_t unix_time, std::size_t pages,
                            const std::vector<std::string> &problems, const std::vector<std::string> &excluded,
                            const std::optional<JobCancel> &cancel) {
  std::string text = fmt::format("# Varno — İşlem Raporu\n\n- İş: **{}**\n- Zaman (Unix): {}\n- Sayfa: {}\n\n", label,
                                 unix_time, pages);
  if (cancel) {
    text += fmt::format("## ⛔ İş iptal edildi\n\nİş kullanıcı tarafından iptal edildi; {} belge işlenmedi ya da "
                        "yarım kaldı. Bu rapor yalnız iptalden önce işlenenleri anlatır.\n\n",
                        cancel->documents_left);
  }
  // Problems and a cancel can both appear. With a cancel, 3 documents left and no problems,
  // neither branch below adds text, so the cancel section stands alone.
  if (!problems.empty()) {
    text += fmt::format("## ⛔ Sorunlar ({})\n\nAşağıdaki dosya/sayfaların içeriği raporda EKSİK ya da hiç yok "
                        "olabilir. Lütfen kontrol edin.\n\n",
                        problems.size());
    for (const auto &line : problems) {
      text += "- " + line + "\n";
    }
    text += "\n";
  } else if (!cancel) {
    text += "## ✅ Sorun yok\n\nBu işte okunamayan, atlanan ya da hata veren dosya/sayfa olmadı.\n\n";
  }
  if (!excluded.empty()) {
    text += fmt::format("## Kullanıcının hariç tuttuğu dosyalar ({})\n\nTarama ekranında işareti kaldırıldığı için "
                        "işlenmedi.\n\n",
                        excluded.size());
    for (const auto &path : excluded) {
      // Backticks keep characters such as "_" and "*" in a path from being read as Markdown
      // emphasis.
      text += "- `" + path + "`\n";
    }
  }
  return text;
}

bool write_job_report(const std::string &output, const std::string &kind, const std::vector<PageRecord> &pages,
                      const std::optional<JobCancel> &cancel, const base::LogSink &log) {
  // An empty folder joined with the file name would be a relative path, and the report would land
  // in the current directory.
  if (output.empty()) {
    return false;
  }
  auto problems = collect_problems(pages);
  auto excluded = excluded_files_snapshot();
  auto text = job_report_text(job_label(kind), unix_now(), pages.size(), problems, excluded, cancel);
  const fs::path folder(output);
  const auto path = folder / "Varno_Islem_Raporu.md";
  auto report_failure = [&](const std::string &error) {
    log(fmt::format("[UYARI] işlem raporu yazılamadı ({}): {}", path.string(), error));
  };
  std::error_code ec;
  // A folder that already exists is no error here, and the error_code overload reports failures
  // without throwing.
  fs::create_directories(folder, ec);
  if (ec) {
    report_failure(base::system_error_text(ec.value()));
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so the check comes after it: a failed open, write or
  // flush each leaves the stream in a failed state.
  out.close();
  if (!out) {
    report_failure("yazma başarısız");
    return false;
  }
  return true;
}

} // namespace varno::doclayer
