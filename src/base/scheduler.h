// One thread that runs jobs at their deadlines: every debounce, delayed sync request, recheck
// and polling tick of the back end goes through one Scheduler instead of a sleeping thread per
// request.
//
// Thread-safe: any thread may post or cancel. Jobs run one at a time on the scheduler's own
// thread, in deadline order, jobs with the same deadline in the order they were posted. A job
// must be short: work that blocks (a sync pass, network) is handed to a worker by the job.
// A job may post or cancel jobs itself. Destruction drops the jobs still waiting and joins the
// thread after the running job, if any, has finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kestova {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using JobId = uint64_t;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  JobId post_at(Clock::time_point deadline, std::function<void()> job);
  JobId post_after(Clock::duration delay, std::function<void()> job) {
    return post_at(Clock::now() + delay, std::move(job));
  }

  // Removes a job that has not started; false when it already ran, is running or is unknown.
  bool cancel(JobId id);

  // Number of jobs waiting to run.
  size_t pending() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // State below is guarded by mutex_.
  std::map<std::pair<Clock::time_point, JobId>, std::function<void()>> queue_;
  std::map<JobId, Clock::time_point> deadlines_;
  JobId next_id_ = 1;
  bool stopping_ = false;

  std::thread thread_;  // started last, after every member it reads exists
};

}  // namespace kestova
