// How exactly and how fast varno_ocr --serve reads office pages, beside Debian's tesseract in the same run.
//
// Pages (ocr/bench/make_turkish_pages.py, deterministic from the page numbers): A4 at 300 dpi (some at 200) laid
// out as a word processor lays them, full of case numbers, dates, identity and IBAN numbers, amounts, article
// references and suffixes after an apostrophe, in font families the recognition model's training never uses.
// Turkish sets: clean, a fax, a 150-dpi scan, a copy of a copy, a phone photo in perspective with a shadow; and an
// English set in the same families. Each set is read by one warm varno_ocr daemon (every core; pages sent --chunk
// to a request, as the document service sends them) and by tesseract (-l tur, -l eng for English), one
// single-threaded process per core, the way folder tools run it.
//
// Lines are matched by position: the truth keeps each line's box on the flat page and the homography that carries
// the flat page onto the image; the centre of every line the reader returns (a region of the daemon's JSON reply;
// a line of tesseract's TSV output, its words joined by one space) is carried back onto the flat page and joins
// the truth line it falls on, left to right. Read text that falls on no line counts as inserted characters.
// Both readers are scored the same way, per truth line:
//   line ends kept        the line's last two characters come back at the end of its read line;
//   whole lines exact     the read line equals the truth line;
//   numbers exact         the line's tokens holding a digit (without the punctuation around them) come back
//                         identical among the read line's tokens;
//   word accuracy         the line's words (without the punctuation around them) in the longest common
//                         subsequence with the read line's words;
//   CER                   edit distance in code points over the truth's code points;
//   Turkish letters       the truth's ç ğ ı ö ş ü Ç Ğ İ Ö Ş Ü that the alignment keeps as they are.
// Runs of white space count as one space, and typographic quotes as straight ones, on both sides.
// Speed: pages per second on all cores and processor seconds per page of each reader, per set.
//
// Run by hand (never by CI): build/bench/ocr_bench [--pages N] [--tr-pages N] [--chunk N] [--det-limit N]
// [--models DIR] [--no-tesseract] [--keep]. --pages is the English set's page count (24), --tr-pages each Turkish
// set's (16): multiples of the pages per request and of the cores, so that no set ends on a half-empty request or
// a half-idle machine, and enough lines (about 600 a set) to tell 99.5 % from 99 %. --keep leaves the pages, the
// truth and, per page, NAME.compare.tsv (truth, varno, tesseract per line).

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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "ocr/bench/bench_support.hpp"
#include "ocr/src/engine.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Goals of the recognition work, in per cent (speed: times tesseract's pages per second on all cores).
constexpr double kGoalLineEnds = 99.5, kGoalNumbers = 99.5, kGoalTurkish = 99.5, kGoalSpeedRatio = 2.5;

using varno::ocr::bench::env_or;
using varno::ocr::bench::load_average;

// The Debian packages of the given list that are not installed.
std::vector<std::string> missing_packages(const std::vector<std::string> &packages) {
  std::string command = "dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n'";
  for (const auto &package : packages)
    command += " " + package;
  command += " 2>/dev/null";
  std::set<std::string> installed;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::istringstream fields(line);
      std::string name, status;
      if (fields >> name >> status && status == "ii")
        installed.insert(name);
    }
    pclose(pipe);
  }
  std::vector<std::string> missing;
  for (const auto &package : packages)
    if (!installed.contains(package))
      missing.push_back(package);
  return missing;
}

// ---------------------------------------------------------------------------------------------------------------
// Pages and their truth

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

struct TruthLine {
  Box box; // on the flat page
  std::string text;
};

struct Page {
  std::string image;
  std::vector<TruthLine> lines;
  cv::Matx33d to_flat = cv::Matx33d::eye(); // from the image's pixels back onto the flat page
};

struct PageSet {
  std::string name, title, language;
  bool damaged = false;
  std::set<int> dpis;
  std::set<std::string> fonts;
  std::vector<Page> pages;
};

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<PageSet> load_sets(const fs::path &manifest) {
  std::vector<PageSet> sets;
  const json all = json::parse(read_file(manifest));
  for (const auto &s : all.at("sets")) {
    PageSet set{s.at("name"), s.at("title"), s.at("language"), s.at("damaged"), {}, {}, {}};
    for (const auto &p : s.at("pages")) {
      const json truth = json::parse(read_file(p.at("truth").get<std::string>()));
      Page page;
      page.image = p.at("image");
      cv::Matx33d to_image;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          to_image(r, c) = truth.at("homography").at(r).at(c);
      page.to_flat = to_image.inv();
      for (const auto &line : truth.at("lines")) {
        const auto &b = line.at("box");
        page.lines.push_back({{b.at(0), b.at(1), b.at(2), b.at(3)}, line.at("text")});
      }
      set.dpis.insert(p.at("dpi").get<int>());
      set.fonts.insert(p.at("font").get<std::string>());
      set.pages.push_back(std::move(page));
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

// A line as a reader returned it: its box in the image's pixels and its text.
struct ReadLine {
  Box box;
  std::string text;
};
using ReadPage = std::vector<ReadLine>;

// ---------------------------------------------------------------------------------------------------------------
// Readers

// User and system seconds a running process has used so far, from /proc/<pid>/stat.
double process_cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0.0;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  // After the name: state is field 0, utime field 11, stime field 12.
  if (field.size() < 13)
    return 0.0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(field[11]) + std::stod(field[12])) / ticks;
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

// The regions of each page object of one daemon reply, in request order; nothing when the reply is no JSON.
std::vector<ReadPage> pages_of_reply(const std::string &reply) {
  const json parsed = json::parse(reply, nullptr, false);
  std::vector<ReadPage> pages;
  if (parsed.is_discarded() || !parsed.contains("pages"))
    return pages;
  for (const auto &page : parsed.at("pages")) {
    ReadPage lines;
    for (const auto &region : page.value("regions", json::array()))
      lines.push_back({{varno::base::json_number(region, "x"), varno::base::json_number(region, "y"),
                        varno::base::json_number(region, "w"), varno::base::json_number(region, "h")},
                       varno::base::json_string(region, "text")});
    pages.push_back(std::move(lines));
  }
  return pages;
}

// Lines of tesseract's TSV output: each level-4 row's box, with the words of its level-5 rows joined by one space.
ReadPage lines_of_tsv(const std::string &tsv) {
  ReadPage lines;
  std::map<std::string, size_t> line_of_key;
  std::istringstream in(tsv);
  std::string row;
  while (std::getline(in, row)) {
    std::vector<std::string> cells;
    std::istringstream cell_stream(row);
    for (std::string cell; std::getline(cell_stream, cell, '\t');)
      cells.push_back(cell);
    if (cells.size() < 11 || (cells[0] != "4" && cells[0] != "5"))
      continue;
    const std::string key = cells[1] + "/" + cells[2] + "/" + cells[3] + "/" + cells[4];
    if (cells[0] == "4") {
      line_of_key[key] = lines.size();
      lines.push_back({{std::stod(cells[6]), std::stod(cells[7]), std::stod(cells[8]), std::stod(cells[9])}, ""});
      continue;
    }
    const auto found = line_of_key.find(key);
    const std::string word = cells.size() > 11 ? varno::base::trim_unicode_space(cells[11]) : "";
    if (found == line_of_key.end() || word.empty())
      continue;
    std::string &text = lines[found->second].text;
    text += (text.empty() ? "" : " ") + word;
  }
  return lines;
}

// Reads one image with a single-threaded tesseract into TSV; adds the process's processor seconds to `cpu_seconds`.
std::string run_tesseract(const std::string &image, const std::string &output, double &cpu_seconds,
                          const std::string &language) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"tesseract", image, "stdout", "-l", language, "tsv"};
  std::vector<char *> argv;
  for (auto &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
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
  return read_file(output);
}

struct Timing {
  double seconds = 0.0, cpu = 0.0;
};

// tesseract, one single-threaded process per core, each taking the next page.
std::vector<ReadPage> tesseract_all_cores(const PageSet &set, int cores, Timing &timing) {
  std::vector<ReadPage> pages(set.pages.size());
  std::vector<double> cpu(static_cast<size_t>(cores), 0.0);
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  {
    std::vector<std::thread> workers;
    for (int w = 0; w < cores; ++w)
      workers.emplace_back([&, w] {
        for (size_t p = next++; p < pages.size(); p = next++) {
          const std::string &image = set.pages[p].image;
          pages[p] =
              lines_of_tsv(run_tesseract(image, image + ".tesseract.tsv", cpu[static_cast<size_t>(w)], set.language));
        }
      });
    for (auto &worker : workers)
      worker.join();
  }
  timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (double s : cpu)
    timing.cpu += s;
  return pages;
}

// ---------------------------------------------------------------------------------------------------------------
// Scoring

// Runs of white space as one space, no space at the ends, typographic quotes as straight ones.
std::u32string normalise(const std::string &text) {
  std::u32string out;
  bool blank = false;
  for (char32_t c : varno::base::utf32_from_utf8(text)) {
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\u00A0') {
      blank = !out.empty();
      continue;
    }
    if (c == U'’' || c == U'‘' || c == U'ʼ' || c == U'′')
      c = U'\'';
    else if (c == U'“' || c == U'”' || c == U'„')
      c = U'"';
    if (blank)
      out += U' ';
    blank = false;
    out += c;
  }
  return out;
}

std::vector<std::u32string> words_of(const std::u32string &line) {
  static const std::u32string kAround = U"()[]{}\"'«».,;:!?";
  std::vector<std::u32string> words;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(U' ', start);
    if (end == std::u32string::npos)
      end = line.size();
    size_t first = start, last = end;
    while (first < last && kAround.find(line[first]) != std::u32string::npos)
      ++first;
    while (last > first && kAround.find(line[last - 1]) != std::u32string::npos)
      --last;
    if (last > first)
      words.push_back(line.substr(first, last - first));
    start = end + 1;
  }
  return words;
}

bool has_digit(const std::u32string &word) {
  return std::any_of(word.begin(), word.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

size_t common_subsequence(const std::vector<std::u32string> &a, const std::vector<std::u32string> &b) {
  std::vector<size_t> row(b.size() + 1, 0);
  for (const auto &x : a) {
    size_t diagonal = 0;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct Tally {
  size_t lines = 0, line_ends = 0, lines_exact = 0;
  size_t numbers = 0, numbers_right = 0;
  size_t words = 0, words_right = 0;
  size_t chars = 0, errors = 0;
  size_t turkish = 0, turkish_right = 0;
};

// Scores one read line against its truth line: edit distance in code points and the Turkish letters the alignment
// keeps, line end, whole line, numbers and words.
void score_line(const std::u32string &truth, const std::u32string &read, Tally &t) {
  static const std::u32string kTurkish = U"çğıöşüÇĞİÖŞÜ";
  const size_t n = read.size(), m = truth.size();
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i)
    d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j)
    d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (read[i - 1] == truth[j - 1] ? 0u : 1u)});
  t.errors += d[n][m];
  t.chars += m;
  for (char32_t c : truth)
    t.turkish += kTurkish.find(c) != std::u32string::npos ? 1 : 0;
  for (size_t i = n, j = m; i > 0 && j > 0;) {
    if (d[i][j] == d[i - 1][j - 1] + (read[i - 1] == truth[j - 1] ? 0u : 1u)) {
      if (read[i - 1] == truth[j - 1] && kTurkish.find(truth[j - 1]) != std::u32string::npos)
        ++t.turkish_right;
      --i, --j;
    } else if (d[i][j] == d[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }

  ++t.lines;
  const size_t tail = std::min<size_t>(2, m);
  if (n >= tail && read.compare(n - tail, tail, truth, m - tail, tail) == 0)
    ++t.line_ends;
  t.lines_exact += read == truth ? 1 : 0;

  const auto truth_words = words_of(truth), read_words = words_of(read);
  t.words += truth_words.size();
  t.words_right += common_subsequence(truth_words, read_words);
  std::map<std::u32string, int> read_numbers;
  for (const auto &word : read_words)
    if (has_digit(word))
      ++read_numbers[word];
  for (const auto &word : truth_words)
    if (has_digit(word)) {
      ++t.numbers;
      if (auto found = read_numbers.find(word); found != read_numbers.end() && found->second > 0) {
        --found->second;
        ++t.numbers_right;
      }
    }
}

// The read lines of a page matched to its truth lines by position: for each truth line, the texts of the read
// lines whose centre falls on it, left to right and joined by one space; and the read text that fell on none.
struct MatchedPage {
  std::vector<std::string> read;
  std::string stray;
};

MatchedPage match_lines(const Page &page, const ReadPage &read) {
  std::vector<std::vector<std::pair<double, std::string>>> pieces(page.lines.size());
  MatchedPage matched;
  for (const auto &line : read) {
    if (line.text.empty())
      continue;
    const cv::Vec3d centre = page.to_flat * cv::Vec3d(line.box.x + line.box.w / 2, line.box.y + line.box.h / 2, 1.0);
    const double x = centre[0] / centre[2], y = centre[1] / centre[2];
    size_t best = page.lines.size();
    double best_distance = 0.0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
      const Box &b = page.lines[i].box;
      // A little room above and below for the ink of accents and descenders the box of the read line leaves out.
      if (y < b.y - 0.3 * b.h || y > b.y + 1.3 * b.h || x < b.x - b.h || x > b.x + b.w + b.h)
        continue;
      const double distance = std::abs(y - (b.y + b.h / 2));
      if (best == page.lines.size() || distance < best_distance)
        best = i, best_distance = distance;
    }
    if (best < page.lines.size())
      pieces[best].emplace_back(x, line.text);
    else
      matched.stray += line.text + " ";
  }
  for (auto &line : pieces) {
    std::sort(line.begin(), line.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string text;
    for (const auto &[x, piece] : line)
      text += (text.empty() ? "" : " ") + piece;
    matched.read.push_back(text);
  }
  return matched;
}

Tally score_page(const Page &page, const MatchedPage &matched) {
  Tally t;
  for (size_t i = 0; i < page.lines.size(); ++i)
    score_line(normalise(page.lines[i].text), normalise(matched.read[i]), t);
  // Text on no truth line is inserted: every character of it but the spaces is an error.
  for (char32_t c : normalise(matched.stray))
    t.errors += c != U' ' ? 1 : 0;
  return t;
}

void add(Tally &total, const Tally &t) {
  total.lines += t.lines, total.line_ends += t.line_ends, total.lines_exact += t.lines_exact;
  total.numbers += t.numbers, total.numbers_right += t.numbers_right;
  total.words += t.words, total.words_right += t.words_right;
  total.chars += t.chars, total.errors += t.errors;
  total.turkish += t.turkish, total.turkish_right += t.turkish_right;
}

double percent(size_t part, size_t whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(std::max<size_t>(whole, 1));
}

// ---------------------------------------------------------------------------------------------------------------
// Report

struct Result {
  std::vector<MatchedPage> matched;
  Tally tally;
  Timing timing;
};

Result score_set(const PageSet &set, const std::vector<ReadPage> &read, const Timing &timing) {
  Result result{{}, {}, timing};
  for (size_t p = 0; p < set.pages.size(); ++p) {
    result.matched.push_back(match_lines(set.pages[p], p < read.size() ? read[p] : ReadPage{}));
    add(result.tally, score_page(set.pages[p], result.matched.back()));
  }
  return result;
}

std::string figure(double value, int decimals, const char *unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, value, unit);
  return text;
}

// One row: the figure's name, ours, tesseract's, whether the goal is met and the goal.
void print_row(const char *name, const std::string &ours, const std::string &theirs, const std::string &met,
               const std::string &goal) {
  std::printf("  %-24s %12s %12s   %-4s %s\n", name, ours.c_str(), theirs.c_str(), met.c_str(), goal.c_str());
}

std::string met_word(bool met) { return met ? "yes" : "NO"; }

// A goal of one figure: none, a fixed bound, or a multiple of tesseract's figure; at least or at most.
struct Goal {
  enum class Kind { none, fixed, of_tesseract } kind = Kind::none;
  bool at_least = true;
  double bound = 0.0;
};

void print_set(const PageSet &set, const Result &ours, const Result *theirs) {
  const Tally &o = ours.tally;
  std::string dpis, fonts;
  for (int dpi : set.dpis)
    dpis += (dpis.empty() ? "" : "/") + std::to_string(dpi);
  for (const auto &font : set.fonts)
    fonts += (fonts.empty() ? "" : ", ") + font;
  std::printf("\n%s: %zu pages (%s dpi; %s), %zu lines, %zu number tokens, %zu words\n", set.title.c_str(),
              set.pages.size(), dpis.c_str(), fonts.c_str(), o.lines, o.numbers, o.words);
  print_row("", "varno", "tesseract", "met", "goal");
  auto row = [&](const char *name, double (*value)(const Tally &), const Goal &goal) {
    const double mine = value(o), peer = theirs != nullptr ? value(theirs->tally) : 0.0;
    const char *relation = goal.at_least ? "≥ " : "≤ ";
    std::string met, goal_text;
    if (goal.kind == Goal::Kind::fixed) {
      goal_text = relation + figure(goal.bound, 1, " %");
      met = met_word(goal.at_least ? mine >= goal.bound : mine <= goal.bound);
    } else if (goal.kind == Goal::Kind::of_tesseract) {
      goal_text = std::string(relation) + (goal.bound == 1.0 ? "tesseract's" : "half of tesseract's");
      met = theirs == nullptr ? "-" : met_word(goal.at_least ? mine >= goal.bound * peer : mine <= goal.bound * peer);
    }
    print_row(name, figure(mine, 2, " %"), theirs != nullptr ? figure(peer, 2, " %") : "-", met, goal_text);
  };
  const bool english = set.language == "eng";
  const Goal none{};
  row("line ends kept", [](const Tally &t) { return percent(t.line_ends, t.lines); },
      {Goal::Kind::fixed, true, kGoalLineEnds});
  row(
      "whole lines exact", [](const Tally &t) { return percent(t.lines_exact, t.lines); },
      !set.damaged && !english ? Goal{Goal::Kind::of_tesseract, true, 1.0} : none);
  row("numbers exact", [](const Tally &t) { return percent(t.numbers_right, t.numbers); },
      {Goal::Kind::fixed, true, kGoalNumbers});
  row(
      "word accuracy", [](const Tally &t) { return percent(t.words_right, t.words); }, none);
  row("CER", [](const Tally &t) { return percent(t.errors, t.chars); },
      {Goal::Kind::of_tesseract, false, set.damaged ? 0.5 : 1.0});
  if (!english)
    row("Turkish letters right", [](const Tally &t) { return percent(t.turkish_right, t.turkish); },
        {Goal::Kind::fixed, true, kGoalTurkish});
  const double pages = static_cast<double>(set.pages.size());
  const double our_pps = pages / std::max(ours.timing.seconds, 1e-9);
  const double their_pps = theirs != nullptr ? pages / std::max(theirs->timing.seconds, 1e-9) : 0.0;
  print_row("pages/s, all cores", figure(our_pps, 3), theirs != nullptr ? figure(their_pps, 3) : "-",
            theirs != nullptr ? met_word(our_pps >= kGoalSpeedRatio * their_pps) : "-",
            theirs != nullptr ? "ratio " + figure(our_pps / their_pps, 2) + ", goal ≥ " + figure(kGoalSpeedRatio, 1)
                              : "≥ " + figure(kGoalSpeedRatio, 1) + " × tesseract's");
  print_row("CPU-s per page", figure(ours.timing.cpu / pages, 2),
            theirs != nullptr ? figure(theirs->timing.cpu / pages, 2) : "-", "", "");
}

void print_speed_summary(const char *name, double pages, const Timing &ours, const Timing *theirs) {
  const double our_pps = pages / std::max(ours.seconds, 1e-9);
  std::printf("%s: varno %.3f pages/s, %.2f CPU-s/page", name, our_pps, ours.cpu / pages);
  if (theirs != nullptr) {
    const double their_pps = pages / std::max(theirs->seconds, 1e-9);
    std::printf("; tesseract %.3f pages/s, %.2f CPU-s/page; ratio %.2f (goal ≥ %.1f: %s); per CPU-second %.2f",
                their_pps, theirs->cpu / pages, our_pps / their_pps, kGoalSpeedRatio,
                our_pps >= kGoalSpeedRatio * their_pps ? "met" : "NOT met", theirs->cpu / std::max(ours.cpu, 1e-9));
  }
  std::printf("\n");
}

// Per page, the truth of each line beside what each reader gave for it, and the read text on no line.
void write_comparison(const fs::path &path, const Page &page, const MatchedPage &ours, const MatchedPage *theirs) {
  std::ofstream out(path, std::ios::binary);
  out << "truth\tvarno\ttesseract\n";
  for (size_t i = 0; i < page.lines.size(); ++i)
    out << page.lines[i].text << "\t" << ours.read[i] << "\t" << (theirs != nullptr ? theirs->read[i] : "") << "\n";
  out << "(on no line)\t" << ours.stray << "\t" << (theirs != nullptr ? theirs->stray : "") << "\n";
}

} // namespace

int main(int argc, char **argv) {
  int pages = 24;
  int tr_pages = 16;
  size_t chunk = 8; // pages per request, as the document service sends them
  std::string det_limit = "960";
  bool keep = false;
  bool with_tesseract = true;
  std::string models;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pages" && i + 1 < argc)
      pages = std::max(0, std::atoi(argv[++i]));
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
  const std::string load_at_start = load_average();
  std::cout << "load average at start: " << load_at_start << "\n";
  if (std::atof(load_at_start.c_str()) > 2.0)
    std::cout << "(the goals hold for a load under 2: speed figures taken now do not stand for a quiet machine)\n";

  // Every figure or none: a missing font or tesseract language would change the sets without saying so.
  std::vector<std::string> needed{"fonts-freefont-ttf", "fonts-linuxlibertine", "fonts-lmodern", "fonts-cmu",
                                  "fonts-cantarell",    "python3-pil",          "python3-numpy", "python3-opencv"};
  if (with_tesseract)
    needed.insert(needed.end(), {"tesseract-ocr", "tesseract-ocr-tur", "tesseract-ocr-eng"});
  if (const auto missing = missing_packages(needed); !missing.empty()) {
    const std::string names = varno::base::join(missing, " ");
    std::cerr << "ocr_bench: eksik paketler: " << names << "\nkurmak için: apt-get install -y " << names
              << "\nölçüm yapılmadı.\n";
    return 2;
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
  const std::string command = "/usr/bin/python3 '" + source + "/ocr/bench/make_turkish_pages.py' '" + folder.string() +
                              "' " + std::to_string(tr_pages) + " " + std::to_string(pages);
  if (std::system(command.c_str()) != 0) {
    std::cerr << "sınama sayfaları yazılamadı\n";
    return 1;
  }
  const std::vector<PageSet> sets = load_sets(folder / "pages.json");
  const int cores = varno::ocr::available_processors();
  std::cout << "sets: " << tr_pages << " pages in each Turkish set, " << pages << " English; det_limit " << det_limit
            << ", " << cores << " processors, " << chunk << " pages per request\n"
            << "lines matched by position; tesseract's lines from its TSV output (tesseract IMAGE stdout -l LANG tsv)"
            << "\n";

  // varno_ocr: one daemon, warmed by a run without images and one untimed page (the runtime settles its first
  // shapes there), then one request per chunk of pages.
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
  if (!sets.empty() && !sets.front().pages.empty())
    request(daemon, "RUN\t" + options + "\t" + sets.front().pages.front().image);
  std::vector<Result> ours;
  for (const auto &set : sets) {
    Timing timing;
    const double cpu_start = process_cpu_seconds(daemon.pid);
    const auto start = Clock::now();
    std::vector<ReadPage> read;
    for (size_t first = 0; first < set.pages.size(); first += chunk) {
      std::string line = "RUN\t" + options;
      const size_t end = std::min(set.pages.size(), first + chunk);
      for (size_t p = first; p < end; ++p)
        line += "\t" + set.pages[p].image;
      const std::string reply = request(daemon, line);
      auto replied = pages_of_reply(reply);
      if (replied.size() != end - first) {
        std::cerr << "varno_ocr yanıtı eksik (" << set.title << "): " << reply.substr(0, 300) << "\n";
        return 1;
      }
      std::move(replied.begin(), replied.end(), std::back_inserter(read));
    }
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.cpu = process_cpu_seconds(daemon.pid) - cpu_start;
    ours.push_back(score_set(set, read, timing));
  }
  std::fputs("QUIT\n", daemon.to);
  std::fclose(daemon.to);
  std::fclose(daemon.from);
  waitpid(daemon.pid, nullptr, 0);

  std::vector<Result> theirs;
  if (with_tesseract)
    for (const auto &set : sets) {
      Timing timing;
      const auto read = tesseract_all_cores(set, cores, timing);
      theirs.push_back(score_set(set, read, timing));
    }

  for (size_t s = 0; s < sets.size(); ++s)
    print_set(sets[s], ours[s], with_tesseract ? &theirs[s] : nullptr);

  std::printf("\nspeed on all cores (varno_ocr --serve against tesseract one process per core):\n");
  Timing turkish_ours, turkish_theirs;
  double turkish_pages = 0.0;
  for (size_t s = 0; s < sets.size(); ++s) {
    const double count = static_cast<double>(sets[s].pages.size());
    if (sets[s].language == "eng") {
      print_speed_summary("  English", count, ours[s].timing, with_tesseract ? &theirs[s].timing : nullptr);
      continue;
    }
    turkish_pages += count;
    turkish_ours.seconds += ours[s].timing.seconds, turkish_ours.cpu += ours[s].timing.cpu;
    if (with_tesseract)
      turkish_theirs.seconds += theirs[s].timing.seconds, turkish_theirs.cpu += theirs[s].timing.cpu;
  }
  if (turkish_pages > 0)
    print_speed_summary("  Turkish, all sets", turkish_pages, turkish_ours, with_tesseract ? &turkish_theirs : nullptr);

  if (keep) {
    for (size_t s = 0; s < sets.size(); ++s)
      for (size_t p = 0; p < sets[s].pages.size(); ++p) {
        const fs::path image = sets[s].pages[p].image;
        write_comparison(fs::path(image).replace_extension(".compare.tsv"), sets[s].pages[p], ours[s].matched[p],
                         with_tesseract ? &theirs[s].matched[p] : nullptr);
      }
    std::cout << "files kept in " << folder << "\n";
  } else {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::cout << "load average at end: " << load_average() << "\n";
  return 0;
}
