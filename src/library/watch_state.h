// WatchState: the shared state of the file watchers, registered by the set-up hook beside
// AppPaths and handed to the commands and threads that need it. Each member is a shared handle
// to a value behind its own mutex, so a watcher callback or a scheduled job can keep just the
// piece it uses. Lock order: no member's mutex is held while another is taken, and the sync
// lock, when held, is taken before any of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "library/sync_services.h"

namespace kestova {

// A value and the mutex that guards it.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;  // guarded by mutex
};

struct WatchState {
  using Instant = std::chrono::steady_clock::time_point;

  // Note path -> instant of the latest watcher event for it, while its debounce runs.
  std::shared_ptr<Guarded<std::map<std::filesystem::path, Instant>>> pending_note_changes =
      std::make_shared<Guarded<std::map<std::filesystem::path, Instant>>>();
  // Instant of the latest folder-structure event, while its debounce runs.
  std::shared_ptr<Guarded<std::optional<Instant>>> pending_tree_change =
      std::make_shared<Guarded<std::optional<Instant>>>();
  // Note path -> end of the second in which a note command's own write is not reported.
  std::shared_ptr<Guarded<std::map<std::filesystem::path, Instant>>> recent_app_writes =
      std::make_shared<Guarded<std::map<std::filesystem::path, Instant>>>();
  // The pending delayed sync pass; emptied whenever the watchers restart.
  std::shared_ptr<BackgroundSyncSlot> background_sync_request =
      std::make_shared<BackgroundSyncSlot>();
};

}  // namespace kestova
