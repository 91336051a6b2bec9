/*
 * Checks on which thread `owned_by_main_thread` runs the destructor, with the last copy dropped
 * first on a worker and then on the main thread.
 */
#include "gui/app/src/shell/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace varno::desktop {
namespace {

struct Recorded {
  std::atomic<bool> *gone;
  std::thread::id *where;
  // `gone` is set last, so whoever sees it true can read `where`.
  ~Recorded() {
    *where = std::this_thread::get_id();
    *gone = true;
  }
};

// The main loop's thread in these tests is the test's own, which owns the default context while they run.
class MainThreadOwned : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
  void TearDown() override {
    // Empties the process-wide context, so nothing queued here runs in a later test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(g_main_context_default());
  }
};

TEST_F(MainThreadOwned, TheLastCopyDroppedOnAWorkerIsDeletedOnTheMainThread) {
  std::atomic<bool> gone{false};
  std::thread::id where;
  auto value = owned_by_main_thread(new Recorded{&gone, &where});
  // Moving into the capture leaves the worker with the only reference.
  std::thread worker([held = std::move(value)]() mutable { held.reset(); });
  worker.join();
  EXPECT_FALSE(gone) << "deleted on the worker";
  // The deletion is a queued source, so the loop has to turn; the cap of 100 non-blocking turns
  // ends a failing test instead of hanging it.
  for (int i = 0; i < 100 && !gone; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(gone);
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(MainThreadOwned, TheLastCopyDroppedOnTheMainThreadGoesAtOnce) {
  std::atomic<bool> gone{false};
  std::thread::id where;
  auto value = owned_by_main_thread(new Recorded{&gone, &where});
  value.reset();
  EXPECT_TRUE(gone);
  EXPECT_EQ(where, std::this_thread::get_id());
}

} // namespace
} // namespace varno::desktop
