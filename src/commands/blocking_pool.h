// The pool the asynchronous commands hand their long work to (a manual sync, CloudKit reads
// and resets). Each job gets a thread of its own while it runs: an idle thread takes it, else a
// new one is started, up to `max_threads`; beyond that jobs wait in submission order.
//
// Thread-safe: any thread may submit. Destruction cancels the jobs that have not started (their
// `cancelled` runs on the destroying thread) and then waits for the running ones to finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestova {

class BlockingPool {
 public:
  using TaskId = uint64_t;
  // Neither function may throw.
  struct Job {
    std::function<void(TaskId)> run;
    // Instead of `run` when the job can never start (the pool is going away, or no thread
    // could be started for it).
    std::function<void(TaskId)> cancelled;
  };

  explicit BlockingPool(size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job and returns its id (ids count up from 1).
  TaskId submit(Job job);

  // Queues the job behind every job submitted in order before it: such jobs run one at a time,
  // in submission order, on the pool's threads (one thread at a time runs them, alongside the
  // other jobs). The id is that of the pool job running them, shared while the run lasts.
  void submit_in_order(Job job);

 private:
  void work();
  // Runs the jobs submitted in order until none is left, as one pool job.
  void run_in_order(TaskId id);
  // Cancels the jobs submitted in order that have not started.
  void cancel_in_order(TaskId id);

  const size_t max_threads_;

  // State below is guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<TaskId, Job>> queue_;
  std::deque<Job> in_order_;  // ordered jobs queued behind the one that is running
  bool in_order_running_ = false;
  std::vector<std::jthread> threads_;
  size_t idle_ = 0;
  TaskId next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace kestova
