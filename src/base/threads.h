// The one way the back end starts a thread of its own for parallel work, beside the pools that
// keep threads (BlockingPool, SerialWorker, Scheduler). The system may have no thread to give;
// every caller then does the work on its own thread instead, so that case is an empty answer
// rather than an exception.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kestova {

// `work` running on a new thread, or nothing when no thread could be started.
template <class F>
std::optional<std::jthread> try_start_thread(F&& work) {
  try {
    return std::jthread(std::forward<F>(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace kestova
