// One thread that runs jobs at their deadlines: every debounce, delayed sync request, recheck
// and polling tick of the back end goes through one Scheduler instead of a sleeping thread per
// request.
//
// Thread-safe: any thread may post or cancel. Jobs run one at a time on the scheduler's own
// thread, in deadline order, jobs with the same deadline in the order they were posted. A job
// must be short: work that blocks (a sync pass, network) is handed to a worker by the job.
// A job may post or cancel jobs itself, and may even release the last owner of the scheduler:
// the thread then finishes that job and ends on its own. Otherwise destruction drops the jobs
// still waiting and joins the thread after the running job, if any, has finished.
//
// Deadlines are read from now(): the steady clock, or, for a scheduler built with
// TestManualClock, a clock that stands still until TEST_advance moves it. Code that compares
// instants with the scheduler's deadlines takes them from now(), so tests can drive it by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kestova {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using JobId = uint64_t;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Test hook: a scheduler without a thread whose clock starts at the steady clock's present
  // and moves only in TEST_advance, which runs the jobs that fall due on the calling thread.
  struct TestManualClock {};
  explicit Scheduler(TestManualClock);

  // The scheduler's present.
  Clock::time_point now() const;

  JobId post_at(Clock::time_point deadline, std::function<void()> job);
  JobId post_after(Clock::duration delay, std::function<void()> job) {
    return post_at(now() + delay, std::move(job));
  }

  // Removes a job that has not started; false when it already ran, is running or is unknown.
  bool cancel(JobId id);

  // Number of jobs waiting to run.
  size_t pending() const;

  // Test hook (manual clock only): moves the clock forward by `by` in steps, running every job
  // whose deadline is reached, in order, with now() at the job's deadline while it runs; jobs
  // that those jobs post run too when they fall due within the same advance.
  void TEST_advance(Clock::duration by);

 private:
  struct Core;
  static void run(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;  // shared with the thread, which may outlive this object
  std::thread thread_;          // started last; not joinable for a manual clock
};

}  // namespace kestova
