/*
 * Checks that WorkQueue starts worker threads only when work arrives, adds one only while every
 * started worker is busy, stops at its limit, and runs every posted task before its destructor
 * returns.
 */
#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace lark::platform {
namespace {

using namespace std::chrono_literals;

TEST(WorkQueue, StartsNoThreadUntilWorkArrives) {
  WorkQueue queue(4);
  EXPECT_EQ(queue.threads_started(), 0u);
  std::promise<void> ran;
  queue.post([&] { ran.set_value(); });
  // Waiting for the task to run means the thread count is read after the first worker has started.
  ran.get_future().wait();
  EXPECT_EQ(queue.threads_started(), 1u);
}

TEST(WorkQueue, GrowsWhileEveryWorkerIsBusyUpToItsLimit) {
  WorkQueue queue(3);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> running{0};
  for (int i = 0; i < 5; ++i) {
    // Each task copies the shared gate and blocks on it, so its worker stays busy until release,
    // which forces the queue to decide whether to grow.
    queue.post([&, gate] {
      ++running;
      gate.wait();
    });
  }
  // Three block at once; the other two wait their turn instead of a fourth thread.
  for (int i = 0; i < 500 && running.load() < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(queue.threads_started(), 3u);
  release.set_value();
}

TEST(WorkQueue, DestructionFinishesQueuedTasksAndJoins) {
  std::atomic<int> done{0};
  {
    WorkQueue queue(2);
    for (int i = 0; i < 50; ++i) queue.post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace lark::platform
