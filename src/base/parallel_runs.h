// Splitting a loop over many independent items into a few contiguous runs on threads of their
// own, for work whose cost is mostly system calls (a stat, an open) that a single thread pays
// one after another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "base/threads.h"

namespace kestova {

// Calls `work(begin, end)` for runs that cover [0, count) once, on up to `most_threads` threads
// with the caller's own among them, and only one thread for every `per_thread` items, so that a
// small count starts none. Returns when every run is done. A thread that cannot be started
// leaves its run to the caller. `work` must not throw.
template <class F>
void for_each_run(size_t count, size_t per_thread, unsigned most_threads, F&& work) {
  const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads =
      std::max<size_t>(1, std::min<size_t>({count / std::max<size_t>(per_thread, 1), hardware,
                                            std::max(1u, most_threads)}));
  if (threads == 1) {
    if (count > 0) work(size_t{0}, count);
    return;
  }
  const size_t run = (count + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  size_t begin = run;  // the caller takes the first run
  for (; begin < count && helpers.size() + 1 < threads; begin += run) {
    const size_t end = std::min(count, begin + run);
    auto helper = try_start_thread([&work, begin, end] { work(begin, end); });
    if (!helper) break;
    helpers.push_back(std::move(*helper));
  }
  work(size_t{0}, std::min(count, run));
  if (begin < count) work(begin, count);  // the runs of threads that could not be started
}

}  // namespace kestova
