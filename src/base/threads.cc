/*
 * Owns POSIX threads through an optional handle, emptied by join() or a move, so that each started
 * thread is joined once.
 */
#include "base/threads.h"

#include <cerrno>

namespace kestova {

Error threads_internal::no_thread_to_give() { return fail(errno_text(EAGAIN)); }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is waited for first, since overwriting its handle would leave it
    // unjoinable.
    if (joinable()) join();
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

void Thread::join() {
  pthread_join(*handle_, nullptr);
  handle_.reset();
}

Result<Thread> threads_internal::start_thread_with_stack(void* (*entry)(void*), void* data,
                                                         size_t stack_bytes) {
  pthread_attr_t attributes;
  if (const int failed = pthread_attr_init(&attributes); failed != 0) {
    return fail(errno_text(failed));
  }
  int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t handle;
  // Pthread calls return their error instead of setting errno; a refused stack size skips creation
  // and is reported below.
  if (failed == 0) failed = pthread_create(&handle, &attributes, entry, data);
  pthread_attr_destroy(&attributes);
  if (failed != 0) return fail(errno_text(failed));
  return Thread(handle);
}

}  // namespace kestova
