// While it lives, try_start_thread starts no thread, as when the system has none to give.
#pragma once

#include "base/threads.h"

namespace kestova::testing {

class NoNewThreads {
 public:
  NoNewThreads() { test_refuse_new_threads(true); }
  ~NoNewThreads() { test_refuse_new_threads(false); }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
};

}  // namespace kestova::testing
