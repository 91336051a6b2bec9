// Deskew of a 2480 x 3508 synthetic scan (A4 at 300 dpi): the skew search and the bicubic straightening,
// once with the worker threads spread over the machine and once with the whole process held to one CPU
// (the same threads, the same work, one core), measured in the same run. Run by hand.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"

using namespace varno::doclayer;

namespace {

RgbImage synthetic_scan(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 250)};
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> word(40, 220), gap(20, 45), noise(0, 99);
  for (std::uint32_t top = 300; top + 28 < h - 300; top += 70) {
    std::uint32_t x = 250;
    while (x < w - 250) {
      const std::uint32_t end = std::min<std::uint32_t>(x + static_cast<std::uint32_t>(word(rng)), w - 250);
      for (std::uint32_t y = top; y < top + 28; ++y)
        for (std::uint32_t xx = x; xx < end; ++xx)
          if (noise(rng) < 70)
            std::memset(&img.pixels[(static_cast<std::size_t>(y) * w + xx) * 3], 30, 3);
      x = end + static_cast<std::uint32_t>(gap(rng));
    }
  }
  const std::uint8_t white[] = {250, 250, 250};
  auto tilted = warp_affine(img.pixels, w, h, 3, w, h, rotation_about_center(w * 0.5, h * 0.5, 1.5, 1.0), true, white);
  return RgbImage{w, h, std::move(*tilted)};
}

// One deskew's pixel work: grey, skew search, bicubic straightening with a white border.
double deskew_once(const RgbImage &scan, double &angle_out) {
  const auto start = std::chrono::steady_clock::now();
  auto angle = find_skew_angle(rgb_to_gray(scan.pixels), scan.width, scan.height);
  if (!angle) {
    std::fprintf(stderr, "skew search failed: %s\n", angle.error().c_str());
    std::exit(1);
  }
  const std::uint8_t white[] = {255, 255, 255};
  auto out = warp_affine(scan.pixels, scan.width, scan.height, 3, scan.width, scan.height,
                         rotation_about_center(scan.width * 0.5, scan.height * 0.5, *angle, 1.0), true, white);
  if (!out) {
    std::fprintf(stderr, "warp failed: %s\n", out.error().c_str());
    std::exit(1);
  }
  angle_out = *angle;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best_of(int runs, const RgbImage &scan, double &angle) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i)
    best = std::min(best, deskew_once(scan, angle));
  return best;
}

} // namespace

int main() {
  const RgbImage scan = synthetic_scan(2480, 3508);
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  int first_cpu = 0;
  while (first_cpu < CPU_SETSIZE && !CPU_ISSET(first_cpu, &all))
    ++first_cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first_cpu, &one);

  const int runs = 3;
  double angle_parallel = 0, angle_single = 0;
  deskew_once(scan, angle_parallel); // warm-up: tables, page faults
  const double parallel = best_of(runs, scan, angle_parallel);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    std::perror("sched_setaffinity");
    return 1;
  }
  const double single = best_of(runs, scan, angle_single);
  sched_setaffinity(0, sizeof all, &all);

  std::printf("scan: 2480x3508, tilted by 1.5 degrees; found %.2f (parallel) and %.2f (one CPU)\n", angle_parallel,
              angle_single);
  char load[128] = "?";
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f))
      std::strcpy(load, "?\n");
    std::fclose(f);
  }
  std::printf("worker threads: %u, CPUs available: %d, load average: %s", worker_thread_count(), CPU_COUNT(&all), load);
  std::printf("parallel: %.3f s   one CPU: %.3f s   (best of %d)\n", parallel, single, runs);
  std::printf("one CPU / parallel: %.2f\n", single / parallel);
  return 0;
}
