// One thread that runs long jobs one after another, in the order they were posted: where the
// scheduler hands work that blocks (a sync pass waits for its lock and for the network), so that
// the scheduler's own thread never waits on it.
//
// Thread-safe: any thread may post. A job may post further jobs, and may release the last owner
// of the worker: the thread then finishes that job and ends on its own. Otherwise destruction
// drops the jobs still waiting and joins the thread after the running job has finished.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace kestova {

class SerialWorker {
 public:
  // Throws std::system_error when the system gives no thread.
  SerialWorker();
  // A worker, or nothing when the system gives no thread (see base/threads.h).
  static std::unique_ptr<SerialWorker> try_make();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  struct Core;
  SerialWorker(std::shared_ptr<Core> core, std::jthread thread)
      : core_(std::move(core)), thread_(std::move(thread)) {}
  static void run(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;  // shared with the thread, which may outlive this object
  std::jthread thread_;         // started last
};

}  // namespace kestova
