#include "base/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kestova {

struct Scheduler::Core {
  mutable std::mutex mutex;
  std::condition_variable wake;
  // State below is guarded by mutex.
  std::map<std::pair<Clock::time_point, JobId>, std::function<void()>> queue;
  std::map<JobId, Clock::time_point> deadlines;
  JobId next_id = 1;
  bool stopping = false;
  std::optional<Clock::time_point> manual_now;  // set for a manual clock only

  // Takes the first job when it is due at `now`.
  std::function<void()> take_due(Clock::time_point now) {
    if (queue.empty() || queue.begin()->first.first > now) return nullptr;
    auto first = queue.begin();
    auto job = std::move(first->second);
    deadlines.erase(first->first.second);
    queue.erase(first);
    return job;
  }
};

Scheduler::Scheduler() : core_(std::make_shared<Core>()) {
  thread_ = std::thread([core = core_] { run(core); });
}

Scheduler::Scheduler(TestManualClock) : core_(std::make_shared<Core>()) {
  core_->manual_now = Clock::now();
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->queue.clear();
    core_->deadlines.clear();
  }
  core_->wake.notify_all();
  if (!thread_.joinable()) return;
  // Destroyed from one of its own jobs: joining would wait for this very thread, so it is
  // detached, and it ends once that job returns and it sees `stopping`.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

Scheduler::Clock::time_point Scheduler::now() const {
  std::lock_guard lock(core_->mutex);
  return core_->manual_now ? *core_->manual_now : Clock::now();
}

Scheduler::JobId Scheduler::post_at(Clock::time_point deadline, std::function<void()> job) {
  // Notified under the lock: once it is released, the job may run and even end this scheduler,
  // so nothing here may touch it afterwards.
  std::lock_guard lock(core_->mutex);
  const JobId id = core_->next_id++;
  core_->queue.emplace(std::make_pair(deadline, id), std::move(job));
  core_->deadlines.emplace(id, deadline);
  core_->wake.notify_all();
  return id;
}

bool Scheduler::cancel(JobId id) {
  std::lock_guard lock(core_->mutex);
  const auto it = core_->deadlines.find(id);
  if (it == core_->deadlines.end()) return false;
  core_->queue.erase({it->second, id});
  core_->deadlines.erase(it);
  return true;
}

size_t Scheduler::pending() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.size();
}

void Scheduler::TEST_advance(Clock::duration by) {
  std::unique_lock lock(core_->mutex);
  const Clock::time_point target = *core_->manual_now + by;
  while (!core_->queue.empty() && core_->queue.begin()->first.first <= target) {
    // The clock reads the job's own deadline while it runs (it never goes back).
    core_->manual_now = std::max(*core_->manual_now, core_->queue.begin()->first.first);
    auto job = core_->take_due(target);
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  core_->manual_now = target;
}

void Scheduler::run(const std::shared_ptr<Core>& core) {
  std::unique_lock lock(core->mutex);
  while (!core->stopping) {
    if (core->queue.empty()) {
      core->wake.wait(lock);
      continue;
    }
    const Clock::time_point first = core->queue.begin()->first.first;
    if (Clock::now() < first) {
      core->wake.wait_until(lock, first);
      continue;
    }
    auto job = core->take_due(first);
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the scheduler is looked at again
    lock.lock();
  }
}

}  // namespace kestova
