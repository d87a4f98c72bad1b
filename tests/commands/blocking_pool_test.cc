#include "commands/blocking_pool.h"

#include <future>
#include <latch>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestova
