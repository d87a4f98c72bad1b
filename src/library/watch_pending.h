// TEMPORARY: stand-in for remember_app_write until the file watchers land (library/note_watchers.h
// then declares it under the same name and signature). Remove this header at that merge and
// include library/note_watchers.h instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>

#include "base/paths.h"
#include "library/watch_state.h"

namespace kestova {

inline void remember_app_write(WatchState& watch_state, const std::filesystem::path& path,
                               WatchState::Instant now = std::chrono::steady_clock::now()) {
  if (!is_markdown_path(path)) return;
  std::lock_guard lock(watch_state.recent_app_writes->mutex);
  watch_state.recent_app_writes->value[path] = now + std::chrono::seconds(1);
}

}  // namespace kestova
