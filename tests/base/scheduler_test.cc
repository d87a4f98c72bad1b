/*
 * Runs jobs through Scheduler, on its own thread or on a clock moved by hand, and through
 * SerialWorker, then checks the form of a new UUID. Jobs record what they did in locals captured
 * by reference, and a promise set by the last job tells the test thread when those may be read.
 * Order, cancelling, dropping at destruction and release from inside a job are covered.
 */
#include "base/scheduler.h"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial_worker.h"
#include "base/uuid.h"
#include "support/no_new_threads.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

TEST(Scheduler, RunsJobsInDeadlineOrderThenPostingOrder) {
  Scheduler scheduler;
  std::mutex mutex;
  std::string order;
  std::promise<void> gate, done;
  // Hold the scheduler thread until every job is queued, so the order cannot depend on how
  // fast this thread posts.
  scheduler.post_after(0ms, [f = gate.get_future().share()] { f.wait(); });
  // The returned job copies c, since the parameter is gone by the time the job runs, and refers to
  // the locals of the test.
  auto add = [&](char c) {
    return [&, c] {
      std::lock_guard lock(mutex);
      order += c;
    };
  };
  const auto at = Scheduler::Clock::now();
  // Posted first but due last, so posting order alone would give "dbca". b and c share a deadline,
  // which leaves posting order to decide between them.
  scheduler.post_at(at + 2ms, [&] {
    add('d')();
    done.set_value();
  });
  scheduler.post_at(at + 1ms, add('b'));
  scheduler.post_at(at + 1ms, add('c'));
  scheduler.post_at(at, add('a'));
  gate.set_value();
  done.get_future().wait();
  EXPECT_EQ(order, "abcd");
}

TEST(Scheduler, CancelledJobNeverRuns) {
  std::atomic<int> runs = 0;
  {
    Scheduler scheduler;
    const auto id = scheduler.post_after(20ms, [&] { ++runs; });
    EXPECT_TRUE(scheduler.cancel(id));
    // The first call already took the job out, so the same id now finds nothing to cancel.
    EXPECT_FALSE(scheduler.cancel(id));
    std::promise<void> later;
    // Due 20 ms after the cancelled job would have been, so once this one has run, the other had
    // its chance.
    scheduler.post_after(40ms, [&] { later.set_value(); });
    later.get_future().wait();
  }
  EXPECT_EQ(runs, 0);
}

TEST(Scheduler, DestructionDropsWaitingJobs) {
  std::atomic<int> runs = 0;
  {
    Scheduler scheduler;
    // The deadline is far enough off that a destructor waiting for the job would hang the test.
    scheduler.post_after(1h, [&] { ++runs; });
    EXPECT_EQ(scheduler.pending(), 1u);
  }
  EXPECT_EQ(runs, 0);
}

TEST(Scheduler, JobMayPostAnotherJob) {
  Scheduler scheduler;
  std::promise<void> done;
  scheduler.post_after(0ms, [&] { scheduler.post_after(1ms, [&] { done.set_value(); }); });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Scheduler, ManualClockRunsOnlyWhatFallsDueWithinAnAdvance) {
  Scheduler scheduler(Scheduler::TestManualClock{});
  const auto start = scheduler.now();
  std::string order;
  std::vector<Scheduler::Clock::duration> seen;
  auto add = [&](char c) {
    return [&, c] {
      order += c;
      seen.push_back(scheduler.now() - start);
    };
  };
  scheduler.post_after(5s, add('b'));
  scheduler.post_after(2s, [&] {
    add('a')();
    // Due within the same advance: runs in it, at its own deadline.
    scheduler.post_after(1s, add('c'));
    scheduler.post_after(10s, add('z'));
  });

  // One millisecond short of the first deadline, so nothing may run yet.
  scheduler.TEST_advance(1999ms);
  EXPECT_EQ(order, "");
  // Moves the clock from 1.999 s to 5.999 s. a runs at 2 s and posts c for 3 s, which comes before
  // b at 5 s; z, due at 12 s, is the one job left pending.
  scheduler.TEST_advance(4s);
  EXPECT_EQ(order, "acb");
  EXPECT_EQ(seen, (std::vector<Scheduler::Clock::duration>{2s, 3s, 5s}));
  EXPECT_EQ(scheduler.now() - start, 5999ms);
  EXPECT_EQ(scheduler.pending(), 1u);
}

TEST(Scheduler, JobMayReleaseTheLastOwnerOfItsScheduler) {
  auto scheduler = std::make_unique<Scheduler>();
  std::promise<void> done;
  scheduler->post_after(0ms, [&] {
    // The destructor runs here on the scheduler's own thread, which cannot join itself. The job's
    // captures must also outlive the scheduler, because done is reached through them on the next
    // line.
    scheduler.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SerialWorker, RunsJobsInPostingOrderOffTheCallersThread) {
  for (const bool tried : {false, true}) {
    SCOPED_TRACE(tried ? "try_make" : "constructed");
    auto worker = tried ? SerialWorker::try_make() : std::make_unique<SerialWorker>();
    ASSERT_TRUE(worker);
    std::string order;
    std::thread::id ran_on;
    std::promise<void> done;
    worker->post([&] {
      ran_on = std::this_thread::get_id();
      order += 'a';
    });
    worker->post([&] { order += 'b'; });
    worker->post([&] { done.set_value(); });
    // The job setting the promise was posted last, so order and ran_on are complete once the wait
    // returns.
    done.get_future().wait();
    EXPECT_EQ(order, "ab");
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

TEST(SerialWorker, NoneIsMadeWhenTheSystemGivesNoThread) {
  // While this guard lives, starting a thread fails, and the maker must answer with null instead
  // of throwing.
  testing::NoNewThreads no_threads;
  EXPECT_EQ(SerialWorker::try_make(), nullptr);
}

TEST(SerialWorker, JobMayReleaseTheLastOwnerOfItsWorker) {
  auto worker = std::make_unique<SerialWorker>();
  std::promise<void> done;
  worker->post([&] {
    worker.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Uuid, IsLowercaseVersionFour) {
  const std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  EXPECT_EQ(id[14], '4');
  // The digit after the third hyphen holds the variant, whose two top bits are 10, which leaves 8,
  // 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_NE(new_uuid_v4(), id);
}

}  // namespace
}  // namespace kestova
