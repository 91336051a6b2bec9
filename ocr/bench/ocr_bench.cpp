// Throughput and accuracy of varno_ocr --serve against Debian's tesseract on the same pages.
//
// English set: renders 20 A4 pages of known ASCII text at 300 dpi and reads all of them with one warm varno_ocr
// daemon (which uses every core), with tesseract (eng) one process per core in parallel (the way folder tools run
// it), and with tesseract in a single process. Turkish set: pages of real Turkish sentences in fonts and damage the
// recognition model's training never used (ocr/bench/make_turkish_pages.py), read by the daemon and by
// tesseract (tur) one process per core. Prints pages per second, processor seconds per page, each one's character
// error rate, the share of Turkish letters read right and the speed ratios, all measured in the same run.
// Run by hand: build-<tag>/bench/ocr_bench [--pages N] [--tr-pages N] [--chunk N] [--det-limit N] [--models DIR]
// [--no-tesseract] [--keep]. Pages go to the daemon 8 to a request (--chunk), as the document service sends them.

#include <fcntl.h>
#include <spawn.h>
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
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/src/textutil.hpp"
#include "ocr/src/engine.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string env_or(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

const std::vector<std::string> kWords{
    "court",   "case",      "file",    "number", "decision", "appeal",    "record", "page",   "date",    "party",
    "witness", "evidence",  "hearing", "judge",  "claim",    "defendant", "office", "notice", "section", "article",
    "review",  "statement", "report",  "letter", "document", "annex",     "total",  "amount", "payment", "contract",
    "2024",    "17",        "305",     "A-12",   "No.",      "ref",       "Ankara", "Izmir",  "Bursa",   "Varno"};

// Deterministic lines of plain ASCII words: the same pages in every run.
std::vector<std::string> page_lines(int page, int count) {
  std::mt19937 random(static_cast<unsigned>(1000 + page));
  std::uniform_int_distribution<size_t> pick(0, kWords.size() - 1);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line;
    while (line.size() < 48) {
      if (!line.empty())
        line += ' ';
      line += kWords[pick(random)];
    }
    lines.push_back(line);
  }
  return lines;
}

cv::Mat render_page(const std::vector<std::string> &lines) {
  // A4 at 300 dpi; a 1.5 scale Hershey face is about 11 points high at this resolution.
  cv::Mat page(3508, 2480, CV_8UC3, cv::Scalar(255, 255, 255));
  int y = 300;
  for (const auto &line : lines) {
    cv::putText(page, line, cv::Point(200, y), cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
    y += 100;
  }
  return page;
}

std::string normalise(const std::string &text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Texts of the regions of one page object, in their order, one per line.
std::string texts_of_reply(const std::string &reply) {
  std::string out;
  const std::string key = "{\"text\":\"";
  for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at)) {
    at += key.size();
    std::string text;
    for (; at < reply.size() && reply[at] != '"'; ++at) {
      if (reply[at] == '\\' && at + 1 < reply.size()) {
        ++at;
        text += reply[at] == 'n' ? '\n' : reply[at] == 't' ? '\t' : reply[at];
      } else {
        text += reply[at];
      }
    }
    out += text + "\n";
  }
  return out;
}

// User and system seconds a running process has used so far, from /proc/<pid>/stat.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0.0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // After the name: state is field 0, utime field 11, stime field 12.
  if (fields.size() < 13)
    return 0.0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

double rusage_seconds(const struct rusage &usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Child {
  pid_t pid = -1;
  FILE *to = nullptr;
  FILE *from = nullptr;
};

Child spawn_daemon(const std::string &program, const std::string &log) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("--serve"), nullptr};
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.to = fdopen(in_pipe[1], "w");
  child.from = fdopen(out_pipe[0], "r");
  return child;
}

std::string request(Child &child, const std::string &line) {
  std::fputs(line.c_str(), child.to);
  std::fputc('\n', child.to);
  std::fflush(child.to);
  std::string reply;
  for (int c = std::fgetc(child.from); c != EOF && c != '\n'; c = std::fgetc(child.from))
    reply += static_cast<char>(c);
  return reply;
}

// Reads one image with a single-threaded tesseract; adds the process's processor seconds to `cpu_seconds`.
std::string run_tesseract(const std::string &image, const std::string &output, double &cpu_seconds,
                          const char *language = "eng") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv{const_cast<char *>("tesseract"), const_cast<char *>(image.c_str()),
                           const_cast<char *>("stdout"),    const_cast<char *>("-l"),
                           const_cast<char *>(language),    nullptr};
  // One thread: tesseract's OpenMP workers spin against each other on a shared machine and slow it many times.
  std::vector<std::string> env_strings{"OMP_THREAD_LIMIT=1"};
  for (char **e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0)
      env_strings.emplace_back(*e);
  std::vector<char *> envp;
  for (auto &e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid)
      cpu_seconds += rusage_seconds(usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(output, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Errors of a read text against its reference in code points, and how many of the reference's Turkish letters
// the alignment keeps as they are.
struct Comparison {
  size_t errors = 0;
  size_t chars = 0;
  size_t turkish = 0;
  size_t turkish_right = 0;
};

Comparison compare_text(const std::string &read, const std::string &reference) {
  static const std::u32string kTurkish = U"çğıöşüÇĞİÖŞÜ";
  const std::u32string a = varno::base::utf32_from_utf8(normalise(read)),
                       b = varno::base::utf32_from_utf8(normalise(reference));
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i)
    d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j)
    d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
  Comparison c;
  c.errors = d[n][m];
  c.chars = m;
  for (char32_t ch : b)
    c.turkish += kTurkish.find(ch) != std::u32string::npos ? 1 : 0;
  for (size_t i = n, j = m; i > 0 && j > 0;) {
    if (d[i][j] == d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)) {
      if (a[i - 1] == b[j - 1] && kTurkish.find(b[j - 1]) != std::u32string::npos)
        ++c.turkish_right;
      --i, --j;
    } else if (d[i][j] == d[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  return c;
}

struct SetScore {
  double cer = 0.0;
  double turkish_share = 0.0;
};

SetScore score_set(const std::vector<std::string> &texts, const std::vector<std::string> &references) {
  Comparison total;
  for (size_t p = 0; p < texts.size() && p < references.size(); ++p) {
    const Comparison c = compare_text(texts[p], references[p]);
    total.errors += c.errors;
    total.chars += c.chars;
    total.turkish += c.turkish;
    total.turkish_right += c.turkish_right;
  }
  return {100.0 * static_cast<double>(total.errors) / static_cast<double>(std::max<size_t>(total.chars, 1)),
          100.0 * static_cast<double>(total.turkish_right) / static_cast<double>(std::max<size_t>(total.turkish, 1))};
}

} // namespace

// tesseract, one single-threaded process per core, each taking the next page.
static std::vector<std::string> tesseract_all_cores(const std::vector<std::string> &images, int cores,
                                                    const char *language, double &seconds, double &cpu_total) {
  std::vector<std::string> texts(images.size());
  std::vector<double> cpu(static_cast<size_t>(cores), 0.0);
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  {
    std::vector<std::thread> workers;
    for (int w = 0; w < cores; ++w)
      workers.emplace_back([&, w] {
        for (size_t p = next++; p < images.size(); p = next++)
          texts[p] =
              run_tesseract(images[p], images[p] + "." + language + ".all.txt", cpu[static_cast<size_t>(w)], language);
      });
    for (auto &worker : workers)
      worker.join();
  }
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cpu_total = 0.0;
  for (double s : cpu)
    cpu_total += s;
  return texts;
}

int main(int argc, char **argv) {
  int pages = 20;
  int tr_pages = 10;
  size_t chunk = 8; // pages per request, as the document service sends them
  std::string det_limit = "960";
  bool keep = false;
  bool with_tesseract = true;
  std::string models;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pages" && i + 1 < argc)
      pages = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--tr-pages" && i + 1 < argc)
      tr_pages = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--chunk" && i + 1 < argc)
      chunk = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else if (arg == "--det-limit" && i + 1 < argc)
      det_limit = argv[++i];
    else if (arg == "--models" && i + 1 < argc)
      models = std::string(argv[++i]) + "/";
    else if (arg == "--no-tesseract")
      with_tesseract = false;
    else if (arg == "--keep")
      keep = true;
  }
  const std::string source = env_or("VARNO_SOURCE_DIR", VARNO_SOURCE_DIR);
  if (models.empty())
    models = source + "/models/onnx/";
  const std::string build = env_or("VARNO_BUILD_DIR", VARNO_BUILD_DIR);
  std::string folder_template = (fs::temp_directory_path() / "varno_ocr_bench_XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) {
    std::cerr << "geçici klasör açılamadı\n";
    return 1;
  }
  const fs::path folder = folder_template;

  std::vector<std::string> images, references;
  for (int p = 0; p < pages; ++p) {
    const auto lines = page_lines(p, 30);
    std::string reference;
    for (const auto &line : lines)
      reference += line + "\n";
    references.push_back(normalise(reference));
    images.push_back((folder / ("page_" + std::to_string(p) + ".png")).string());
    cv::imwrite(images.back(), render_page(lines));
  }
  std::vector<std::string> tr_images, tr_references;
  if (tr_pages > 0) {
    const std::string command = "/usr/bin/python3 '" + source + "/ocr/bench/make_turkish_pages.py' '" +
                                folder.string() + "' " + std::to_string(tr_pages);
    if (std::system(command.c_str()) != 0) {
      std::cerr << "Türkçe sayfalar yazılamadı (python3-pil ve fonts-freefont-ttf, fonts-linuxlibertine gerekir)\n";
      return 1;
    }
    for (int p = 0; p < tr_pages; ++p) {
      const auto base = folder / ("tr_page_" + std::to_string(p));
      tr_images.push_back(base.string() + ".png");
      std::ifstream in(base.string() + ".txt", std::ios::binary);
      tr_references.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  const int cores = varno::ocr::available_processors();
  std::cout << "pages: " << pages << " (A4, 300 dpi, 30 lines each) and " << tr_pages
            << " Turkish (A4, 200 dpi), det_limit " << det_limit << ", " << cores << " processors, " << chunk
            << " pages per request\n";

  // varno_ocr: one daemon, warmed by a run without images, then one request per chunk of pages.
  const std::string options = "--det\x1f" + models + "PP-OCRv5_server_det.onnx\x1f--rec\x1f" + models +
                              "latin_PP-OCRv5_mobile_rec.onnx\x1f--dict\x1f" + models +
                              "latin_dict.txt\x1f--det-limit\x1f" + det_limit;
  Child daemon = spawn_daemon(build + "/varno_ocr", (folder / "daemon.stderr.log").string());
  if (daemon.pid < 0 || daemon.to == nullptr || daemon.from == nullptr) {
    std::cerr << "varno_ocr başlatılamadı\n";
    return 1;
  }
  const std::string warm = request(daemon, "RUN\t" + options);
  if (warm != "{\"pages\": []}") {
    std::cerr << "varno_ocr ısınmadı: " << warm << "\n";
    return 1;
  }
  auto read_with_varno = [&](const std::vector<std::string> &set, double &seconds, double &cpu) {
    const double cpu_start = process_cpu_seconds(daemon.pid);
    const auto start = Clock::now();
    std::vector<std::string> texts;
    for (size_t first = 0; first < set.size(); first += chunk) {
      std::string line = "RUN\t" + options;
      for (size_t p = first; p < std::min(set.size(), first + chunk); ++p)
        line += "\t" + set[p];
      const std::string reply = request(daemon, line);
      // One page object per image, in request order.
      const std::string marker = "{\"file\": ";
      for (size_t at = reply.find(marker); at != std::string::npos;) {
        const size_t end = reply.find(marker, at + marker.size());
        texts.push_back(texts_of_reply(reply.substr(at, end == std::string::npos ? end : end - at)));
        at = end;
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = process_cpu_seconds(daemon.pid) - cpu_start;
    return texts;
  };
  double varno_seconds = 0.0, varno_cpu = 0.0, tr_seconds = 0.0, tr_cpu = 0.0;
  const std::vector<std::string> varno_texts = read_with_varno(images, varno_seconds, varno_cpu);
  const std::vector<std::string> tr_texts = read_with_varno(tr_images, tr_seconds, tr_cpu);
  std::fputs("QUIT\n", daemon.to);
  std::fclose(daemon.to);
  std::fclose(daemon.from);
  waitpid(daemon.pid, nullptr, 0);
  if (varno_texts.size() != images.size() || tr_texts.size() != tr_images.size()) {
    std::cerr << "varno_ocr yanıtı eksik: " << varno_texts.size() + tr_texts.size() << " sayfa\n";
    return 1;
  }

  auto cer = [&](const std::vector<std::string> &texts) {
    size_t errors = 0, reference_chars = 0;
    for (size_t p = 0; p < texts.size(); ++p) {
      reference_chars += references[p].size();
      errors += edit_distance(normalise(texts[p]), references[p]);
    }
    return 100.0 * static_cast<double>(errors) / static_cast<double>(std::max<size_t>(reference_chars, 1));
  };
  const double varno_pps = pages / varno_seconds;
  std::printf("varno_ocr --serve (all cores):      %.2f s, %.3f pages/s, %.2f CPU-s/page, CER %.2f%%\n", varno_seconds,
              varno_pps, varno_cpu / pages, cer(varno_texts));
  const SetScore tr_varno = score_set(tr_texts, tr_references);
  const double tr_varno_pps = tr_pages > 0 ? tr_pages / tr_seconds : 0.0;
  if (tr_pages > 0)
    std::printf("varno_ocr --serve, Turkish (all cores): %.2f s, %.3f pages/s, %.2f CPU-s/page, CER %.2f%%, "
                "Turkish letters right %.1f%%\n",
                tr_seconds, tr_varno_pps, tr_cpu / tr_pages, tr_varno.cer, tr_varno.turkish_share);
  auto finish = [&](const std::vector<std::string> &tesseract_tr) {
    if (keep) {
      for (int p = 0; p < pages; ++p) {
        const auto base = folder / ("page_" + std::to_string(p));
        std::ofstream(base.string() + ".reference.txt") << references[static_cast<size_t>(p)] << "\n";
        std::ofstream(base.string() + ".varno.txt") << varno_texts[static_cast<size_t>(p)];
      }
      for (size_t p = 0; p < tr_texts.size(); ++p) {
        const auto base = folder / ("tr_page_" + std::to_string(p));
        std::ofstream(base.string() + ".varno.txt") << tr_texts[p];
        if (p < tesseract_tr.size())
          std::ofstream(base.string() + ".tesseract.txt") << tesseract_tr[p];
      }
      std::cout << "files kept in " << folder << "\n";
    } else {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  };
  if (!with_tesseract) {
    finish({});
    return 0;
  }

  double parallel_seconds = 0.0, parallel_cpu_total = 0.0;
  const auto parallel_texts = tesseract_all_cores(images, cores, "eng", parallel_seconds, parallel_cpu_total);

  double single_cpu = 0.0;
  const auto tesseract_start = Clock::now();
  std::vector<std::string> tesseract_texts;
  for (const auto &image : images)
    tesseract_texts.push_back(run_tesseract(image, image + ".txt", single_cpu));
  const double tesseract_seconds = std::chrono::duration<double>(Clock::now() - tesseract_start).count();

  const double parallel_pps = pages / parallel_seconds;
  const double tesseract_pps = pages / tesseract_seconds;
  std::printf("tesseract (eng), %d processes:       %.2f s, %.3f pages/s, %.2f CPU-s/page, CER %.2f%%\n", cores,
              parallel_seconds, parallel_pps, parallel_cpu_total / pages, cer(parallel_texts));
  std::printf("tesseract (eng):   %.2f s, %.3f pages/s, %.2f CPU-s/page, CER %.2f%%\n", tesseract_seconds,
              tesseract_pps, single_cpu / pages, cer(tesseract_texts));
  std::vector<std::string> tesseract_tr;
  if (tr_pages > 0) {
    double tr_tess_seconds = 0.0, tr_tess_cpu = 0.0;
    tesseract_tr = tesseract_all_cores(tr_images, cores, "tur", tr_tess_seconds, tr_tess_cpu);
    const SetScore tr_tess = score_set(tesseract_tr, tr_references);
    const double tr_tess_pps = tr_pages / tr_tess_seconds;
    std::printf("tesseract (tur), %d processes, Turkish: %.2f s, %.3f pages/s, %.2f CPU-s/page, CER %.2f%%, "
                "Turkish letters right %.1f%%\n",
                cores, tr_tess_seconds, tr_tess_pps, tr_tess_cpu / tr_pages, tr_tess.cer, tr_tess.turkish_share);
    std::printf("Turkish CER varno %.2f%% against tesseract %.2f%% (goal: at most 1%% and at most tesseract's)\n",
                tr_varno.cer, tr_tess.cer);
    std::printf("Turkish speed ratio varno/tesseract-all-cores: %.2f (goal 2.0)\n", tr_varno_pps / tr_tess_pps);
  }
  std::printf("speed ratio varno/tesseract: %.2f\n", varno_pps / tesseract_pps);
  std::printf("speed ratio varno/tesseract-all-cores: %.2f (goal 2.0)\n", varno_pps / parallel_pps);
  std::printf("pages per CPU-second varno/tesseract: %.2f\n",
              (pages / std::max(varno_cpu, 1e-9)) / (pages / std::max(parallel_cpu_total, 1e-9)));
  finish(tesseract_tr);
  return 0;
}
