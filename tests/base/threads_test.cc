/*
 * Starts threads with and without a chosen stack size, and splits items into runs, both when the
 * system grants threads and when NoNewThreads withholds them. A refused start must leave the work
 * undone and carry the system's reason, whereas for_each_run must still finish every item.
 */
#include "base/threads.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel_runs.h"
#include "support/no_new_threads.h"

namespace kestova {
namespace {

TEST(Threads, AThreadRunsTheWorkElseNothingIsStartedAndTheWorkIsLeft) {
  for (const bool sized : {false, true}) {
    for (const bool threads : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (sized ? "sized stack, " : "default stack, ")
                                        << (threads ? "threads" : "no threads"));
      // Optional, so that the guard exists only in the passes without threads. It ends with each
      // pass, as the sized passes that follow need threads again.
      std::optional<testing::NoNewThreads> no_threads;
      if (!threads) no_threads.emplace();
      std::atomic<bool> ran = false;
      const auto work = [&] { ran = true; };
      std::string refusal;
      if (sized) {
        auto thread = try_start_thread(work, StackSize{1 << 20});
        EXPECT_EQ(thread.ok(), threads);
        if (thread.ok()) thread->join();
        if (!thread.ok()) refusal = thread.message();
      } else {
        auto thread = try_start_thread(work);
        EXPECT_EQ(thread.ok(), threads);
        if (thread.ok()) thread->join();
        if (!thread.ok()) refusal = thread.message();
      }
      EXPECT_EQ(ran.load(), threads);
      // This is the system's text for EAGAIN, the error for a thread that cannot be created.
      EXPECT_EQ(refusal, threads ? "" : "Resource temporarily unavailable");
    }
  }
}

TEST(Threads, ASizedThreadHasTheStackAskedForAndIsJoinedWhenDropped) {
  // Both sides of the system's usual 8 MiB default, so that neither passes by the default.
  for (const size_t bytes : {size_t{256} << 10, size_t{16} << 20}) {
    SCOPED_TRACE(::testing::Message() << bytes << " bytes");
    // Declared outside the block below, so that they outlive the thread writing them and can be
    // read after the join.
    size_t given = 0;
    std::atomic<bool> ended = false;
    {
      auto thread = try_start_thread(
          [&] {
            pthread_attr_t attributes;
            // A failed assertion returns from the lambda only; ended then stays false and the
            // check after the join fails as well.
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
            pthread_attr_getstacksize(&attributes, &given);
            pthread_attr_destroy(&attributes);
            ended = true;
          },
          StackSize{bytes});
      ASSERT_TRUE(thread.ok()) << thread.message();
      // Moving hands over the duty to join: the old handle is left with nothing to join, and moved
      // joins at the end of the block.
      Thread moved = std::move(*thread);
      EXPECT_TRUE(moved.joinable());
      EXPECT_FALSE(thread->joinable());
    }  // dropping the handle joins the thread
    EXPECT_TRUE(ended.load());
    EXPECT_GE(given, bytes);
    // For 256 KiB the ceiling is 1.25 MiB, well under an 8 MiB default; for 16 MiB the lower bound
    // rules that default out.
    EXPECT_LT(given, bytes + (size_t{1} << 20)) << "only rounded up, not the default";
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
      // Counters rather than flags, so that an item worked twice shows as 2. They are atomic
      // because runs may overlap in time, and the vector is sized at once because atomics cannot
      // be moved.
      std::vector<std::atomic<int>> worked(c.count);
      for_each_run(c.count, c.per_thread, c.most_threads, [&](size_t begin, size_t end) {
        // Runs are half-open: end belongs to the next run, and counting it here would give that
        // item 2.
        for (size_t i = begin; i < end; ++i) ++worked[i];
      });
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(worked[i].load(), 1) << "item " << i;
    }
  }
}

}  // namespace
}  // namespace kestova
