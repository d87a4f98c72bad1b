#include "base/scheduler.h"

namespace kestova {

Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    deadlines_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

Scheduler::JobId Scheduler::post_at(Clock::time_point deadline, std::function<void()> job) {
  JobId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    queue_.emplace(std::make_pair(deadline, id), std::move(job));
    deadlines_.emplace(id, deadline);
  }
  wake_.notify_all();
  return id;
}

bool Scheduler::cancel(JobId id) {
  std::lock_guard lock(mutex_);
  const auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return false;
  queue_.erase({it->second, id});
  deadlines_.erase(it);
  return true;
}

size_t Scheduler::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Scheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = queue_.begin();
    if (Clock::now() < first->first.first) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    auto job = std::move(first->second);
    deadlines_.erase(first->first.second);
    queue_.erase(first);
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace kestova
