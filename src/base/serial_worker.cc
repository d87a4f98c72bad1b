#include "base/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/threads.h"

namespace kestova {

struct SerialWorker::Core {
  std::mutex mutex;
  std::condition_variable wake;
  // State below is guarded by mutex.
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

SerialWorker::SerialWorker() : core_(std::make_shared<Core>()) {
  thread_ = std::jthread([core = core_] { run(core); });
}

std::unique_ptr<SerialWorker> SerialWorker::try_make() {
  auto core = std::make_shared<Core>();
  auto thread = try_start_thread([core] { run(core); });
  if (!thread) return nullptr;
  return std::unique_ptr<SerialWorker>(new SerialWorker(std::move(core), std::move(*thread)));
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->jobs.clear();
  }
  core_->wake.notify_all();
  // Destroyed from one of its own jobs: joining would wait for this very thread, so it is
  // detached, and it ends once that job returns and it sees `stopping`.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialWorker::post(std::function<void()> job) {
  // Notified under the lock: once it is released, the job may run and even end this worker, so
  // nothing here may touch it afterwards.
  std::lock_guard lock(core_->mutex);
  core_->jobs.push_back(std::move(job));
  core_->wake.notify_all();
}

void SerialWorker::run(const std::shared_ptr<Core>& core) {
  std::unique_lock lock(core->mutex);
  while (!core->stopping) {
    if (core->jobs.empty()) {
      core->wake.wait(lock);
      continue;
    }
    auto job = std::move(core->jobs.front());
    core->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the worker is looked at again
    lock.lock();
  }
}

}  // namespace kestova
