// Duplicate detection against fdupes on one generated tree, in the same run.
//
//   dedup_bench [files=20000] [large=400]
//
// The tree: `files` files in 20 folders, most of them small and of distinct sizes (never opened by either tool
// beyond a size check), plus `large` files of 1–8 MiB in pairs and triples of one size each, half of the sets
// identical and half with different content. Both tools run once untimed to warm the page cache, then once
// timed; the program checks that they find the same groups and prints "dedup ratio (fdupes time / ours) = x.xx".

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "doclayer/src/pipeline/dedup.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Groups = std::set<std::set<std::string>>;

void write_random(const fs::path &path, std::size_t size, std::mt19937_64 &rng) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto v = rng();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
      bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

void build_tree(const fs::path &root, int files, int large) {
  std::mt19937_64 rng(20261213);
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(root / ("klasor" + std::to_string(d)));
  }
  const auto place = [&](int i) { return root / ("klasor" + std::to_string(i % 20)) / ("belge" + std::to_string(i)); };
  int index = 0;
  for (; index < files - large; ++index) {
    write_random(place(index), 200 + static_cast<std::size_t>(index), rng);
  }
  std::uniform_int_distribution<std::size_t> size_of(1u << 20, 8u << 20);
  std::set<std::size_t> used;
  for (int set = 0; index < files; ++set) {
    std::size_t size = size_of(rng);
    while (!used.insert(size).second) {
      size = size_of(rng);
    }
    const int members = std::min(set % 2 == 0 ? 2 : 3, files - index);
    const bool identical = (set / 2) % 2 == 0;
    const fs::path first = place(index);
    write_random(first, size, rng);
    for (int m = 1; m < members; ++m) {
      if (identical) {
        fs::copy_file(first, place(index + m));
      } else {
        write_random(place(index + m), size, rng);
      }
    }
    index += members;
  }
}

Groups ours(const fs::path &root) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  const auto result = varno::doclayer::find_duplicate_files(
      files, true, [](const std::string &) {}, [](std::string_view, std::uint64_t, std::uint64_t) {});
  Groups groups;
  for (const auto &group : result.groups) {
    std::set<std::string> members{group.keep.string()};
    for (const auto &path : group.dropped) {
      members.insert(path.string());
    }
    groups.insert(std::move(members));
  }
  return groups;
}

Groups fdupes(const fs::path &root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string dir = root.string();
  char name[] = "fdupes", recurse[] = "-r", quiet[] = "-q";
  char *argv[] = {name, recurse, quiet, dir.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "fdupes", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "fdupes could not be started (Debian package fdupes)\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Groups groups;
  std::set<std::string> current;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) {
      end = out.size();
    }
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      if (!current.empty()) {
        groups.insert(std::move(current));
      }
      current.clear();
    } else {
      current.insert(line);
    }
  }
  if (!current.empty()) {
    groups.insert(std::move(current));
  }
  return groups;
}

template <class F> double seconds(F &&run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 400;
  std::string pattern = (fs::temp_directory_path() / "varno_dedup_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  std::printf("tree: %d files, %d of 1-8 MiB in pairs and triples, in %s\n", files, large, root.c_str());
  build_tree(root, files, large);

  (void)ours(root);
  (void)fdupes(root);
  Groups ours_groups, fdupes_groups;
  const double ours_time = seconds([&] { ours_groups = ours(root); });
  const double fdupes_time = seconds([&] { fdupes_groups = fdupes(root); });
  fs::remove_all(root);

  std::printf("ours:   %.3f s, %zu groups\n", ours_time, ours_groups.size());
  std::printf("fdupes: %.3f s, %zu groups\n", fdupes_time, fdupes_groups.size());
  if (ours_groups != fdupes_groups) {
    std::printf("the two tools found different groups\n");
    return 1;
  }
  std::printf("dedup ratio (fdupes time / ours) = %.2f\n", fdupes_time / ours_time);
  return 0;
}
