#include "base/threads.h"

#include <atomic>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel_runs.h"
#include "support/no_new_threads.h"

namespace kestova {
namespace {

TEST(Threads, AThreadRunsTheWorkElseNothingIsStartedAndTheWorkIsLeft) {
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "threads" : "no threads");
    std::optional<testing::NoNewThreads> no_threads;
    if (!threads) no_threads.emplace();
    std::atomic<bool> ran = false;
    auto thread = try_start_thread([&] { ran = true; });
    EXPECT_EQ(thread.has_value(), threads);
    if (thread) thread->join();
    EXPECT_EQ(ran.load(), threads);
  }
}

TEST(ParallelRuns, EveryItemIsWorkedOnceWithOrWithoutThreads) {
  const struct {
    size_t count;
    size_t per_thread;
    unsigned most_threads;
  } cases[] = {
      {0, 10, 4},     // nothing to do
      {5, 10, 4},     // too few for a thread
      {1000, 10, 4},  // runs on several threads
      {1001, 10, 3},  // a shorter last run
      {40, 10, 8},    // one run per thread allowed
  };
  for (const bool threads : {true, false}) {
    std::optional<testing::NoNewThreads> no_threads;
    if (!threads) no_threads.emplace();
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (threads ? "threads" : "no threads") << ", " << c.count << " items");
      std::vector<std::atomic<int>> worked(c.count);
      for_each_run(c.count, c.per_thread, c.most_threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ++worked[i];
      });
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(worked[i].load(), 1) << "item " << i;
    }
  }
}

}  // namespace
}  // namespace kestova
