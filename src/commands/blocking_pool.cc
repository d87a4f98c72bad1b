/*
 * Runs jobs on threads started on demand, all sharing one queue under one mutex. submit queues a
 * job and wakes or starts a thread, and work is the loop each thread stays in until the pool
 * stops. Ordered jobs wait in a second queue, drained by a single pool job. Callbacks run with the
 * mutex released, since they may lock it again.
 */
#include "commands/blocking_pool.h"

#include <utility>

#include "base/threads.h"

namespace kestova {

// A limit of 0 becomes 1; otherwise submit would see the limit reached with no thread to wake.
BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::deque<std::pair<TaskId, Job>> never_started;
  std::vector<std::jthread> threads;
  {
    // Emptying the queue under the lock makes woken workers find nothing and return. The threads
    // are joined after it is released, as a worker needs the mutex to leave its loop.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    never_started.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& [id, job] : never_started) {
    if (job.cancelled) job.cancelled(id);
  }
  for (auto& thread : threads) thread.join();
}

BlockingPool::TaskId BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  const TaskId id = next_id_++;
  if (stopping_) {
    lock.unlock();
    if (job.cancelled) job.cancelled(id);
    return id;
  }
  queue_.emplace_back(id, std::move(job));
  // The queue still counts jobs whose thread was notified but has not woken. With one idle thread,
  // a second quick submit sees 2 queued against 1 idle and starts another thread.
  if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
    wake_.notify_one();
    return id;
  }
  if (auto started = try_start_thread([this] { work(); }); started.ok()) {
    threads_.push_back(std::move(*started));
  } else {
    // No new thread could be started. When the pool has no thread at all, nothing would ever
    // run the job, so it is cancelled; otherwise it stays queued for a running thread.
    if (threads_.empty()) {
      Job lost = std::move(queue_.back().second);
      queue_.pop_back();
      lock.unlock();
      if (lost.cancelled) lost.cancelled(id);
    }
  }
  return id;
}

void BlockingPool::submit_in_order(Job job) {
  {
    std::lock_guard lock(mutex_);
    in_order_.push_back(std::move(job));
    if (in_order_running_) return;
    in_order_running_ = true;
  }
  submit({[this](TaskId id) { run_in_order(id); }, [this](TaskId id) { cancel_in_order(id); }});
}

void BlockingPool::run_in_order(TaskId id) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (in_order_.empty() || stopping_) {
        // Cleared under the same lock as the emptiness check, so a concurrent submit_in_order
        // either has its job picked up by this loop or starts a new runner.
        in_order_running_ = false;
        if (in_order_.empty()) return;
      } else {
        job = std::move(in_order_.front());
        in_order_.pop_front();
      }
    }
    if (!job.run) return cancel_in_order(id);  // the pool is going away
    job.run(id);
  }
}

void BlockingPool::cancel_in_order(TaskId id) {
  std::deque<Job> never_started;
  {
    std::lock_guard lock(mutex_);
    never_started.swap(in_order_);
    in_order_running_ = false;
  }
  for (auto& job : never_started) {
    if (job.cancelled) job.cancelled(id);
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    auto [id, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run(id);
    job = {};  // whatever the job holds is released before the thread waits again
    lock.lock();
  }
}

}  // namespace kestova
