// The two roads a user runs, on the real service, engine and models: timed on a folder of scanned pages beside
// Debian's tesseract in the same run, and scored on held-out composed pages beside the engine's own reading.
//
// Timing half:
// The folder (bench/road_folder.py over the OCR bench's pages, ocr/bench/make_turkish_pages.py): single-page image
// files of mixed sizes (clean 300-dpi scans, faxes, 150-dpi scans, copies of copies, phone photos) and one scanned
// PDF of as many pages again. Through it, one after another on one service:
//   full road   POST /analyze, then POST /recognize of the analysed pages (timed together, and each alone);
//   quick road  POST /process;
//   tesseract   `tesseract IMAGE stdout -l tur`, one single-threaded process per core, over the same page images.
// Printed: pages per second of each, each road's ratio to tesseract's against its goal, the peak resident memory
// of the service and its engine together (sampled every 100 ms), and per road where the time went: the sums of
// the stage fields (`name=NNNms`) of the service's "[ANALİZ]" timing lines, each as a share of the road's stage
// time. The service's standard error of each road is kept in the scratch folder with --keep.
//
// Quality half (bench/road_quality.py): pages of the layout composer's held-out seeds, printed by Chromium, each as
// clean print, office scan, fax, photocopy and phone photo in perspective, one image file a page in one folder, run
// through the full road (POST /analyze, POST /recognize) and the quick road (POST /process), and read by the engine
// alone (`varno_ocr --json`). Scored against the text each page was composed from, per kind of damage: each road's
// character error rate beside the engine's, table cells exact (ruled, unruled), the share of paragraphs, label
// lines and headings that come out as Markdown blocks of their own, and whether two-column pages read in order,
// each beside its goal; what each page lost is written to the scratch folder (kept with --keep).
//
// Run by hand, never by CI: build/bench/road_bench [--timing-only | --quality-only] [--images N] [--pdf-pages N]
// [--quality-pages N] [--workers N] [--no-tesseract] [--keep]. The defaults (100 images, a 100-page PDF; 20 composed
// pages in each of the five kinds) are the figures the goals speak of; a few pages check that the bench works.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/service_spawn.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Goals: times tesseract's pages per second; the service and its engine together, in bytes.
constexpr double kGoalFull = 2.0, kGoalQuick = 2.5;
constexpr double kGoalMemory = 1024.0 * 1024.0 * 1024.0;

// The file's bytes; none when it cannot be read (a process of /proc that ended while it was read).
std::string read_file(const fs::path &path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception &) {
    return {};
  }
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "?";
}

// ---------------------------------------------------------------------------------------------------------------
// Memory of the service and everything it started

// Parent and resident bytes of every process, from /proc.
struct ProcessRow {
  pid_t parent = 0;
  double resident = 0.0;
};

std::map<pid_t, ProcessRow> process_table() {
  std::map<pid_t, ProcessRow> rows;
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // After the name: state is field 0, the parent field 1, the resident pages field 21.
    if (field.size() < 22)
      continue;
    rows[std::stoi(name)] = ProcessRow{std::stoi(field[1]), std::stod(field[21]) * page};
  }
  return rows;
}

// Resident bytes of `root` and all its descendants.
double tree_resident(pid_t root) {
  const auto rows = process_table();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto &[pid, row] : rows)
      if (!tree.contains(pid) && tree.contains(row.parent))
        grew = tree.insert(pid).second;
  }
  double total = 0.0;
  for (const pid_t pid : tree)
    if (const auto found = rows.find(pid); found != rows.end())
      total += found->second.resident;
  return total;
}

// Samples the tree's resident size every 100 ms while it lives; the peak since the last take.
class MemoryWatch {
public:
  explicit MemoryWatch(pid_t root)
      : thread_([this, root] {
          while (!stop_) {
            const double now = tree_resident(root);
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~MemoryWatch() {
    stop_ = true;
    thread_.join();
  }
  double take_peak() { return peak_.exchange(0.0); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0.0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------------------------
// The service

struct Service {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
  fs::path error_log;
};

std::string job_status(const Service &service) {
  const Reply reply = http_exchange(service.port, get_request("/result", service.token));
  const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return parsed.is_object() && parsed.contains("status") && parsed["status"].is_string()
             ? parsed["status"].get<std::string>()
             : std::string();
}

bool progress_done(const Service &service) {
  const Reply reply = http_exchange(service.port, get_request("/health", service.token));
  const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return !parsed.is_object() || parsed.value("progress_done", true);
}

// Starts a job and waits for its end; the job's final state, or why it did not start.
std::string run_job(const Service &service, const std::string &target, const nlohmann::json &body) {
  const Reply started = http_exchange(service.port, post_request(target, service.token, body.dump()));
  if (started.status != 200)
    return "not started (" + std::to_string(started.status) + "): " + started.body;
  std::this_thread::sleep_for(100ms);
  std::string status = job_status(service);
  for (; status == "running"; status = job_status(service))
    std::this_thread::sleep_for(100ms);
  // The job's status turns before its last files (session, project record, report) are written; the road ends
  // when the service says its progress is done.
  while (!progress_done(service))
    std::this_thread::sleep_for(20ms);
  return status;
}

// ---------------------------------------------------------------------------------------------------------------
// Where the time went: the stage fields of the service's timing lines written during one road

struct StageSums {
  std::map<std::string, double> ms; // by "road part / field"
  double total = 0.0;
};

// Adds up every `field=NNNms` of the "[ANALİZ]" lines in `text`, by the line's kind and the field's name. The kind
// is what stands between the tag (or the page key) and the colon: "hızlı", "bekleme", "tanıma", "görsel" …; the
// scanned page's own line has none and is "sayfa".
StageSums stage_sums(const std::string &text) {
  StageSums sums;
  static const std::regex field(R"(([^\s(=]+)=(\d+)ms)");
  static const std::regex kind(
      R"(^\[ANALİZ\] [^:]*?(hızlı|bekleme|tanıma öbeği|tanıma şeritleri|tanıma|görsel|dijital|çıktılar)?\)?:)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[ANALİZ] "))
      continue;
    std::smatch found;
    std::string part = "sayfa";
    if (std::regex_search(line, found, kind) && found[1].matched)
      part = found[1].str();
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1].str();
      // The scanned page's own line closes with the sum of its stages; its preview and code scan run side by side
      // and count once, as "önizleme‖kod".
      if (name == "toplam")
        continue;
      const double value = std::stod((*it)[2].str());
      sums.ms[part + " / " + name] += value;
      sums.total += value;
    }
  }
  return sums;
}

void print_stage_sums(const char *road, const StageSums &sums) {
  std::printf("\n%s: where the time went (sums of the timing lines' fields; waits overlap the work of other pages)\n",
              road);
  std::vector<std::pair<double, std::string>> rows;
  for (const auto &[name, ms] : sums.ms)
    rows.emplace_back(ms, name);
  std::sort(rows.rbegin(), rows.rend());
  for (const auto &[ms, name] : rows)
    std::printf("  %-44s %10.1f s  %5.1f %%\n", name.c_str(), ms / 1000.0, 100.0 * ms / std::max(sums.total, 1.0));
}

// ---------------------------------------------------------------------------------------------------------------
// tesseract, one single-threaded process per core

double tesseract_seconds(const std::vector<std::string> &images, int cores, const fs::path &scratch) {
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < cores; ++w)
    workers.emplace_back([&, w] {
      const std::string output = (scratch / ("tesseract_" + std::to_string(w) + ".txt")).string();
      for (std::size_t p = next++; p < images.size(); p = next++) {
        // One thread: tesseract's OpenMP workers spin against each other on a shared machine.
        const std::string command =
            "OMP_THREAD_LIMIT=1 tesseract '" + images[p] + "' stdout -l tur > '" + output + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
          std::fprintf(stderr, "tesseract failed on %s\n", images[p].c_str());
      }
    });
  for (auto &worker : workers)
    worker.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string gib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  return text;
}

void print_road(const char *name, double pages, double seconds, double tesseract_pps, double goal) {
  const double pps = pages / std::max(seconds, 1e-9);
  std::printf("  %-36s %8.1f s  %7.3f pages/s", name, seconds, pps);
  if (tesseract_pps > 0.0 && goal > 0.0)
    std::printf("  ratio %.2f (goal ≥ %.1f: %s)", pps / tesseract_pps, goal,
                pps >= goal * tesseract_pps ? "met" : "NOT met");
  std::printf("\n");
}

// ---------------------------------------------------------------------------------------------------------------
// Quality: composed pages and their own text, both roads and the engine alone

struct QualityRun {
  fs::path folder; // the pages, truth.json, the outputs
  std::vector<std::string> images;
};

// Makes `per_kind` composed pages in every kind of damage under scratch/kalite; none when they could not be made.
std::optional<QualityRun> make_quality_pages(const std::string &source, const fs::path &scratch, int per_kind) {
  QualityRun run{scratch / "kalite", {}};
  const fs::path listing = scratch / "kalite_sayfalar.txt";
  const std::string command = "/usr/bin/python3 '" + source + "/bench/road_quality.py' pages '" + run.folder.string() +
                              "' " + std::to_string(per_kind) + " 2 > '" + listing.string() + "'";
  if (std::system(command.c_str()) != 0)
    return std::nullopt;
  std::istringstream lines(read_file(listing));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      run.images.push_back(line);
  if (run.images.empty())
    return std::nullopt;
  return run;
}

// Both roads over the composed pages, the engine alone over the same images, then the scores; false when a road
// or the engine failed.
bool run_quality(const Service &service, const QualityRun &run, const std::string &source, const std::string &build) {
  const fs::path cases = run.folder / "dava";
  const fs::path full = run.folder / "cikti_tam", quick = run.folder / "cikti_hizli";
  const nlohmann::json options = {{"input", cases.string()}, {"use_dedup", false}};
  nlohmann::json body = options;
  body["output"] = full.string();
  if (const auto status = run_job(service, "/analyze", body); status != "done") {
    std::fprintf(stderr, "quality, analysis: %s\n", status.c_str());
    return false;
  }
  if (const auto status = run_job(service, "/recognize", {{"output", full.string()}}); status != "done") {
    std::fprintf(stderr, "quality, recognition: %s\n", status.c_str());
    return false;
  }
  body["output"] = quick.string();
  if (const auto status = run_job(service, "/process", body); status != "done") {
    std::fprintf(stderr, "quality, quick road: %s\n", status.c_str());
    return false;
  }
  // The engine as a user of it alone runs it: one process, the pages one after another, its own line order.
  std::string engine = "'" + build + "/varno_ocr' --json";
  for (const auto &image : run.images)
    engine += " '" + image + "'";
  engine += " > '" + (run.folder / "motor.json").string() + "' 2> '" + (run.folder / "motor.err").string() + "'";
  if (std::system(engine.c_str()) != 0) {
    std::fprintf(stderr, "quality: varno_ocr failed (%s)\n", (run.folder / "motor.err").c_str());
    return false;
  }
  const std::string score = "/usr/bin/python3 '" + source + "/bench/road_quality.py' score '" + run.folder.string() +
                            "' '" + (full / "varno_gui_result.json").string() + "' '" +
                            (quick / "varno_gui_result.json").string() + "' '" + (run.folder / "motor.json").string() +
                            "' 2";
  std::fflush(stdout);
  return std::system(score.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv) {
  int images = 100;
  int pdf_pages = 100;
  std::string workers;
  bool with_tesseract = true;
  bool keep = false;
  bool timing = true, quality = true;
  int quality_pages = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--images" && i + 1 < argc)
      images = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--pdf-pages" && i + 1 < argc)
      pdf_pages = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--workers" && i + 1 < argc)
      workers = argv[++i];
    else if (arg == "--no-tesseract")
      with_tesseract = false;
    else if (arg == "--keep")
      keep = true;
    else if (arg == "--timing-only")
      quality = false;
    else if (arg == "--quality-only")
      timing = false;
    else if (arg == "--quality-pages" && i + 1 < argc)
      quality_pages = std::max(0, std::atoi(argv[++i]));
  }
  if (quality && quality_pages == 0)
    quality = false;
  if (!timing && !quality) {
    std::fprintf(stderr, "no pages asked for\n");
    return 2;
  }
  if (timing && images + pdf_pages == 0) {
    std::fprintf(stderr, "no pages asked for\n");
    return 2;
  }
  const std::string load_at_start = load_average();
  std::printf("load average at start: %s\n", load_at_start.c_str());
  if (std::atof(load_at_start.c_str()) > 2.0)
    std::printf("(the goals hold for a load under 2: speed figures taken now do not stand for a quiet machine)\n");

  char scratch_template[] = "/tmp/varno-road-XXXXXX";
  if (::mkdtemp(scratch_template) == nullptr) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  const fs::path scratch = scratch_template;
  // VARNO_BUILD_DIR names other programs to time (another build of the same project) than those built beside it.
  const char *build_dir = std::getenv("VARNO_BUILD_DIR");
  const std::string source = VARNO_SOURCE_DIR;
  const std::string build = build_dir != nullptr ? build_dir : VARNO_BUILD_DIR;

  // The pages: five Turkish sets, as many of each as the folder needs, then the folder itself.
  const int per_set = (images + pdf_pages + 4) / 5;
  const std::string make_pages = "/usr/bin/python3 '" + source + "/ocr/bench/make_turkish_pages.py' '" +
                                 (scratch / "pages").string() + "' " + std::to_string(per_set) + " 0";
  const fs::path case_folder = scratch / "dava";
  const fs::path used_list = scratch / "used.txt";
  const std::string make_folder = "/usr/bin/python3 '" + source + "/bench/road_folder.py' '" +
                                  (scratch / "pages" / "pages.json").string() + "' '" + case_folder.string() + "' " +
                                  std::to_string(images) + " " + std::to_string(pdf_pages) + " > '" +
                                  used_list.string() + "'";
  if (timing && (std::system(make_pages.c_str()) != 0 || std::system(make_folder.c_str()) != 0)) {
    std::fprintf(stderr, "the pages could not be made (fonts, python3-pil, python3-opencv?)\n");
    return 1;
  }
  std::vector<std::string> page_images;
  {
    std::istringstream lines(read_file(used_list));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        page_images.push_back(line);
  }
  const double pages = static_cast<double>(page_images.size());
  if (timing)
    std::printf("folder: %d single-page images, one %d-page scanned PDF (%s)\n", images, pdf_pages,
                case_folder.c_str());
  std::optional<QualityRun> quality_run;
  if (quality) {
    quality_run = make_quality_pages(source, scratch, quality_pages);
    if (!quality_run) {
      std::fprintf(stderr, "the composed pages could not be made (chromium, node, gui/node_modules?)\n");
      return 1;
    }
    std::printf("composed pages: %d in each of five kinds (%s)\n", quality_pages, quality_run->folder.c_str());
  }

  // The service with the bench's own environment (the engine and its libraries are found as a user's are).
  Service service;
  service.port = free_port();
  service.token = "yol-olcumu-" + std::to_string(::getpid());
  std::vector<std::string> env_items{"VARNO_PORT=" + std::to_string(service.port), "VARNO_TOKEN=" + service.token,
                                     "VARNO_DATA_DIR=" + (scratch / "data").string(),
                                     "VARNO_DATA=" + (scratch / "engine").string()};
  if (!workers.empty())
    env_items.push_back("VARNO_ANALYZE_WORKERS=" + workers);
  for (char **e = environ; *e != nullptr; ++e)
    if (!std::string(*e).starts_with("VARNO_"))
      env_items.emplace_back(*e);
  service.error_log = scratch / "service.err";
  service.pid = spawn_quiet(build + "/varno_docsvc", env_items, service.error_log.string());
  if (service.pid < 0) {
    std::fprintf(stderr, "cannot start %s/varno_docsvc\n", build.c_str());
    return 1;
  }
  auto finish = [&](int code) {
    ::kill(service.pid, SIGTERM);
    ::waitpid(service.pid, nullptr, 0);
    if (keep) {
      std::printf("files kept in %s\n", scratch.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    return code;
  };
  const auto ready_by = Clock::now() + 120s;
  while (http_exchange(service.port, get_request("/health", service.token)).status != 200) {
    if (Clock::now() > ready_by) {
      std::fprintf(stderr, "the service did not answer\n");
      return finish(1);
    }
    std::this_thread::sleep_for(100ms);
  }

  // One untimed page through the quick road: the engine starts and the models load outside the timed runs.
  const fs::path warm_folder = scratch / "isinma";
  fs::create_directories(warm_folder);
  const std::string warm_image = timing ? page_images.front() : quality_run->images.front();
  fs::copy_file(warm_image, warm_folder / ("sayfa" + fs::path(warm_image).extension().string()));
  if (const auto status = run_job(service, "/process",
                                  {{"input", warm_folder.string()}, {"output", (scratch / "isinma_cikti").string()}});
      status != "done") {
    std::fprintf(stderr, "warm-up run: %s\n", status.c_str());
    return finish(1);
  }

  if (quality) {
    const bool scored = run_quality(service, *quality_run, source, build);
    if (!timing || !scored)
      return finish(scored ? 0 : 1);
  }

  MemoryWatch memory(service.pid);
  struct Road {
    double seconds = 0.0;
    double peak = 0.0;
    std::string log;
  };
  // Each road's lines of the service's standard error are those written while it ran.
  auto timed = [&](auto &&run) {
    const std::size_t from = read_file(service.error_log).size();
    memory.take_peak();
    const auto start = Clock::now();
    const bool ok = run();
    Road road{std::chrono::duration<double>(Clock::now() - start).count(), memory.take_peak(),
              read_file(service.error_log).substr(from)};
    return std::pair{ok, road};
  };
  const nlohmann::json options = {{"input", case_folder.string()}, {"use_dedup", false}};
  Road analysis, recognition, quick;
  {
    nlohmann::json body = options;
    body["output"] = (scratch / "cikti_tam").string();
    auto [analysed, road] = timed([&] {
      const std::string status = run_job(service, "/analyze", body);
      if (status != "done")
        std::fprintf(stderr, "analysis: %s\n", status.c_str());
      return status == "done";
    });
    analysis = std::move(road);
    if (!analysed)
      return finish(1);
    auto [recognised, second] = timed([&] {
      const std::string status = run_job(service, "/recognize", {{"output", body["output"]}});
      if (status != "done")
        std::fprintf(stderr, "recognition: %s\n", status.c_str());
      return status == "done";
    });
    recognition = std::move(second);
    if (!recognised)
      return finish(1);
  }
  {
    nlohmann::json body = options;
    body["output"] = (scratch / "cikti_hizli").string();
    auto [done, road] = timed([&] {
      const std::string status = run_job(service, "/process", body);
      if (status != "done")
        std::fprintf(stderr, "quick road: %s\n", status.c_str());
      return status == "done";
    });
    quick = std::move(road);
    if (!done)
      return finish(1);
  }
  for (const auto &[name, road] :
       {std::pair{"analysis", &analysis}, std::pair{"recognition", &recognition}, std::pair{"quick", &quick}})
    std::ofstream(scratch / ("service_" + std::string(name) + ".err"), std::ios::binary) << road->log;

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double tesseract = with_tesseract ? tesseract_seconds(page_images, cores, scratch) : 0.0;
  const double tesseract_pps = with_tesseract ? pages / std::max(tesseract, 1e-9) : 0.0;

  std::printf("\n%.0f pages, %d processors\n", pages, cores);
  print_road("full road (analysis + recognition)", pages, analysis.seconds + recognition.seconds, tesseract_pps,
             kGoalFull);
  print_road("  analysis", pages, analysis.seconds, 0.0, 0.0);
  print_road("  recognition", pages, recognition.seconds, 0.0, 0.0);
  print_road("quick road", pages, quick.seconds, tesseract_pps, kGoalQuick);
  if (with_tesseract)
    print_road("tesseract -l tur, one process per core", pages, tesseract, 0.0, 0.0);
  const double peak = std::max({analysis.peak, recognition.peak, quick.peak});
  std::printf("peak memory of the service and its engine: %s (analysis %s, recognition %s, quick %s; goal < %s: %s)\n",
              gib(peak).c_str(), gib(analysis.peak).c_str(), gib(recognition.peak).c_str(), gib(quick.peak).c_str(),
              gib(kGoalMemory).c_str(), peak < kGoalMemory ? "met" : "NOT met");

  print_stage_sums("analysis", stage_sums(analysis.log));
  print_stage_sums("recognition", stage_sums(recognition.log));
  print_stage_sums("quick road", stage_sums(quick.log));
  return finish(0);
}
