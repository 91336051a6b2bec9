// Deskew of a 2480 x 3508 synthetic scan (A4 at 300 dpi): the skew search and the bicubic straightening, once on
// a pool of one thread and once on a pool of the worker thread count, measured in the same run. Each run prints how
// many threads really took part in it. Run by hand.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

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

// The threads that entered a pool while it was watched.
class ThreadsSeen : public tbb::task_scheduler_observer {
public:
  explicit ThreadsSeen(tbb::task_arena &arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~ThreadsSeen() override { observe(false); }
  void on_scheduler_entry(bool) override {
    std::lock_guard lock(mutex_);
    ids_.insert(std::this_thread::get_id());
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return ids_.size();
  }

private:
  std::mutex mutex_;
  std::set<std::thread::id> ids_;
};

struct PoolRun {
  double seconds = 0;
  double angle = 0;
  std::size_t threads = 0;
};

// Best of `runs` deskews on a pool of `threads` threads, after one warm-up run (tables, page faults, thread start).
PoolRun on_pool(int threads, int runs, const RgbImage &scan) {
  tbb::task_arena arena(threads);
  arena.initialize();
  ThreadsSeen seen(arena);
  PoolRun run;
  arena.execute([&] {
    deskew_once(scan, run.angle);
    run.seconds = best_of(runs, scan, run.angle);
  });
  run.threads = seen.count();
  return run;
}

} // namespace

int main() {
  const RgbImage scan = synthetic_scan(2480, 3508);
  const int runs = 3;
  const int workers = static_cast<int>(worker_thread_count());
  const PoolRun parallel = on_pool(workers, runs, scan);
  const PoolRun single = on_pool(1, runs, scan);

  std::printf("scan: 2480x3508, tilted by 1.5 degrees; found %.2f (parallel) and %.2f (one thread)\n", parallel.angle,
              single.angle);
  char load[128] = "?";
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, f))
      std::strcpy(load, "?\n");
    std::fclose(f);
  }
  std::printf("CPUs: %u, load average: %s", std::thread::hardware_concurrency(), load);
  std::printf("parallel: %.3f s on %zu threads (pool of %d)   one thread: %.3f s on %zu thread (best of %d)\n",
              parallel.seconds, parallel.threads, workers, single.seconds, single.threads, runs);
  std::printf("one thread / parallel: %.2f (goal >= 2.0)\n", single.seconds / parallel.seconds);
  return 0;
}
