#pragma once

// Process-wide totals of the page stages that go through one shared resource (the PDF binding, the OCR engine, the
// layout model): how long each was held and how long page threads waited for it. The analysis benchmark reads them
// to tell which resource holds the page workers back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace varno::doclayer {

struct SharedStageTotals {
  std::atomic<std::uint64_t> held_ns{0};
  std::atomic<std::uint64_t> waited_ns{0};
};

struct PageStageTotals {
  SharedStageTotals pdf;    // page rendering through the PDF binding (the driving thread alone uses it)
  SharedStageTotals engine; // orientation requests of the page workers to the one engine
  SharedStageTotals layout; // the layout model on the page workers, pages side by side
};

inline PageStageTotals &page_stage_totals() {
  static PageStageTotals totals;
  return totals;
}

inline std::uint64_t ns_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Holds `mutex` for one use of a shared resource and adds the time waited for it and held to `totals`.
class CountedHold {
public:
  CountedHold(std::mutex &mutex, SharedStageTotals &totals) : lock_(mutex, std::defer_lock), totals_(totals) {
    const auto asked = std::chrono::steady_clock::now();
    lock_.lock();
    taken_ = std::chrono::steady_clock::now();
    totals_.waited_ns.fetch_add(ns_between(asked, taken_), std::memory_order_relaxed);
  }
  ~CountedHold() { totals_.held_ns.fetch_add(ns_between(taken_, std::chrono::steady_clock::now())); }
  CountedHold(const CountedHold &) = delete;
  CountedHold &operator=(const CountedHold &) = delete;

private:
  std::unique_lock<std::mutex> lock_;
  SharedStageTotals &totals_;
  std::chrono::steady_clock::time_point taken_;
};

} // namespace varno::doclayer
