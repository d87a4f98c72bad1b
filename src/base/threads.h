// The one way the back end starts a thread of its own for parallel work, beside the pools that
// keep threads (BlockingPool, SerialWorker, Scheduler). The system may have no thread to give;
// every caller then does the work on its own thread instead, or, when the work is a listener
// that must run beside the caller, reports that it could not start, so that case is an error
// value (the system's own text) rather than an exception.
//
// Threads: any thread may start one. A started thread is joined when its handle is destroyed;
// the thread that holds the handle must not be the one it names.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <pthread.h>

#include "base/result.h"

namespace kestova {

class Thread;

namespace threads_internal {
inline std::atomic<bool> refuse_new_threads{false};

// The text of the refusal the test hook stands for: the system's own when it has no thread.
Error no_thread_to_give();

// Starts `entry(data)` on a thread with a stack of `stack_bytes`; the system's error when it
// cannot. For try_start_thread below, which owns `data`.
Result<Thread> start_thread_with_stack(void* (*entry)(void*), void* data, size_t stack_bytes);
}  // namespace threads_internal

// Test hook: while set, try_start_thread starts nothing, as when the system has no thread to
// give, so that the callers' answers to that case can be tested.
inline void test_refuse_new_threads(bool refuse) { threads_internal::refuse_new_threads = refuse; }

// A thread started with a stack of a given size, which std::jthread cannot be given. Like
// std::jthread it is joined when destroyed, or when another thread is moved into it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const { return handle_.has_value(); }
  // Waits for the thread to end. REQUIRES: joinable(), on another thread than this one.
  void join();

 private:
  friend Result<Thread> threads_internal::start_thread_with_stack(void* (*entry)(void*), void* data,
                                                                  size_t stack_bytes);
  explicit Thread(pthread_t handle) : handle_(handle) {}

  std::optional<pthread_t> handle_;  // empty once joined or moved from
};

// The stack a thread is given, where the system's default will not do.
struct StackSize {
  size_t bytes;
};

// `work` running on a new thread, or the system's reason why no thread could be started.
template <class F>
Result<std::jthread> try_start_thread(F&& work) {
  if (threads_internal::refuse_new_threads.load()) return threads_internal::no_thread_to_give();
  try {
    return std::jthread(std::forward<F>(work));
  } catch (const std::system_error& error) {
    return fail(error_text(error.code()));
  }
}

// The same on a thread with a stack of `stack.bytes` (at least the system's minimum).
template <class F>
Result<Thread> try_start_thread(F&& work, StackSize stack) {
  if (threads_internal::refuse_new_threads.load()) return threads_internal::no_thread_to_give();
  using Work = std::decay_t<F>;
  auto owned = std::make_unique<Work>(std::forward<F>(work));
  // An exception that escapes the work ends the process, as it does on std::jthread.
  auto entry = [](void* data) noexcept -> void* {
    std::unique_ptr<Work> held(static_cast<Work*>(data));
    (*held)();
    return nullptr;
  };
  auto started = threads_internal::start_thread_with_stack(entry, owned.get(), stack.bytes);
  if (started.ok()) (void)owned.release();  // the thread owns it now
  return started;
}

}  // namespace kestova
