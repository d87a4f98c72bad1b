// The one way the back end starts a thread of its own for parallel work, beside the pools that
// keep threads (BlockingPool, SerialWorker, Scheduler). The system may have no thread to give;
// every caller then does the work on its own thread instead, or, when the work is a listener
// that must run beside the caller, reports that it could not start, so that case is an empty
// answer rather than an exception.
#pragma once

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kestova {

namespace threads_internal {
inline std::atomic<bool> refuse_new_threads{false};
}  // namespace threads_internal

// Test hook: while set, try_start_thread starts nothing, as when the system has no thread to
// give, so that the callers' answers to that case can be tested.
inline void test_refuse_new_threads(bool refuse) { threads_internal::refuse_new_threads = refuse; }

// `work` running on a new thread, or nothing when no thread could be started.
template <class F>
std::optional<std::jthread> try_start_thread(F&& work) {
  if (threads_internal::refuse_new_threads.load()) return std::nullopt;
  try {
    return std::jthread(std::forward<F>(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace kestova
