#include "commands/blocking_pool.h"

#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/no_new_threads.h"

namespace kestova {
namespace {

TEST(BlockingPool, RunsJobsSideBySide) {
  std::latch both_running(2);
  std::promise<void> a_done, b_done;
  {
    BlockingPool pool(2);
    // Each job finishes only once the other has started: one thread could not run them.
    pool.submit({[&](BlockingPool::TaskId) {
                   both_running.arrive_and_wait();
                   a_done.set_value();
                 },
                 nullptr});
    pool.submit({[&](BlockingPool::TaskId) {
                   both_running.arrive_and_wait();
                   b_done.set_value();
                 },
                 nullptr});
    a_done.get_future().get();
    b_done.get_future().get();
  }
}

TEST(BlockingPool, JobsBeyondTheLimitWaitTheirTurn) {
  std::vector<BlockingPool::TaskId> ran;
  {
    BlockingPool pool(1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pool.submit({[&](BlockingPool::TaskId id) { ran.push_back(id); }, nullptr}),
                BlockingPool::TaskId(i + 1));
    }
    // Destruction would cancel jobs that have not started; let them run first.
    std::promise<void> last;
    pool.submit({[&](BlockingPool::TaskId) { last.set_value(); }, nullptr});
    last.get_future().wait();
  }
  EXPECT_EQ(ran, (std::vector<BlockingPool::TaskId>{1, 2, 3}));
}

TEST(BlockingPool, AJobNoThreadCanRunIsCancelledNotLost) {
  std::vector<BlockingPool::TaskId> cancelled;
  bool ran = false;
  {
    BlockingPool pool(2);
    testing::NoNewThreads no_threads;
    pool.submit({[&](BlockingPool::TaskId) { ran = true; },
                 [&](BlockingPool::TaskId id) { cancelled.push_back(id); }});
    EXPECT_EQ(cancelled, std::vector<BlockingPool::TaskId>{1}) << "at once, on the caller";
  }
  EXPECT_FALSE(ran);
}

// Jobs submitted in order run one at a time in that order, however many threads are free, and
// beside other jobs; those still waiting when the pool goes away are cancelled, not run.
TEST(BlockingPool, JobsInOrderRunOneAfterAnotherAndTheRestAreCancelled) {
  std::mutex mutex;
  std::vector<int> ran;
  int running = 0, most_running = 0;
  std::promise<void> tenth_done, other_done;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> cancelled;
  std::thread releaser;
  {
    BlockingPool pool(8);
    for (int i = 0; i < 12; ++i) {
      pool.submit_in_order({[&, i](BlockingPool::TaskId) {
                              {
                                std::lock_guard lock(mutex);
                                most_running = std::max(most_running, ++running);
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
                              std::lock_guard lock(mutex);
                              --running;
                              ran.push_back(i);
                              if (i == 9) tenth_done.set_value();
                            },
                            [&, i](BlockingPool::TaskId) {
                              std::lock_guard lock(mutex);
                              cancelled.push_back(i);
                            }});
      if (i == 9) {
        tenth_done.get_future().wait();
        // The eleventh waits behind a job that holds the lane until the pool is going away.
        pool.submit_in_order({[&](BlockingPool::TaskId) { released.wait(); }, nullptr});
        // Another job still runs beside the lane.
        pool.submit({[&](BlockingPool::TaskId) { other_done.set_value(); }, nullptr});
        other_done.get_future().wait();
      }
    }
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  releaser.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(most_running, 1);
  EXPECT_EQ(cancelled, (std::vector<int>{10, 11}));
}

}  // namespace
}  // namespace kestova
