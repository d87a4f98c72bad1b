// TEMPORARY stand-ins for the note watchers (library/note_watchers.h, being built on another
// branch), under the same names and signatures, so that the note, folder and root commands build
// and run before it lands. They watch nothing; remember_app_write keeps its marks as the real one
// does. Remove this file at the merge and include library/note_watchers.h instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/app_handle.h"
#include "base/paths.h"
#include "base/result.h"
#include "library/app_paths.h"
#include "library/watch_state.h"

namespace kestova {

inline Status sync_note_watchers(const std::shared_ptr<AppHandle>&, const AppPaths&, WatchState&) {
  return {};
}

inline Status stop_note_watchers(WatchState&) { return {}; }

inline void remember_app_write(WatchState& watch_state, const std::filesystem::path& path,
                               WatchState::Instant now = std::chrono::steady_clock::now()) {
  if (!is_markdown_path(path)) return;
  std::lock_guard lock(watch_state.recent_app_writes->mutex);
  watch_state.recent_app_writes->value[path] = now + std::chrono::seconds(1);
}

}  // namespace kestova
