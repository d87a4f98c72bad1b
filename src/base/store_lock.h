// The lock of a store held in memory for the life of the process (the identity store, the sync
// repository), and what happens when an operation fails abnormally while holding it: the store
// is left broken, and every later operation answers its fixed sentence instead of touching
// state that may be half changed.
//
// Threads: run() may be called from any thread; the lock serialises every operation. It should
// be the innermost lock: `work` takes no other lock and calls no other operation of the store.
#pragma once

#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "base/result.h"

namespace kestova {

class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Runs `work` (a Status or Result<T> function of no arguments) under the lock and returns its
  // answer. `broken_message` is returned without running `work` when the store is broken, and
  // when an exception escapes `work`, which breaks the store for good.
  template <class F>
  std::invoke_result_t<F&> run(const char* broken_message, F&& work) {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(broken_message);
    try {
      if (fail_next_) {
        fail_next_ = false;
        throw std::runtime_error("injected failure");
      }
      return work();
    } catch (...) {
      broken_ = true;
      return fail(broken_message);
    }
  }

  // Test hook: the next run() fails abnormally inside the lock, as an unexpected failure would,
  // and leaves the store broken.
  void TEST_fail_next_operation() {
    std::lock_guard lock(mutex_);
    fail_next_ = true;
  }

 private:
  std::mutex mutex_;
  // State below is guarded by mutex_.
  bool broken_ = false;
  bool fail_next_ = false;
};

}  // namespace kestova
