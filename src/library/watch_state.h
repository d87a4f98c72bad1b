// WatchState: the shared state of the file watchers, registered by the set-up hook beside
// LibraryContext and handed to the commands and threads that need it. The first three members are
// shared handles to a value behind its own mutex, so a watcher callback or a scheduled job can
// keep just the piece it uses; the watchers themselves are owned here.
//
// Lock order: `note_watchers` first (stop_note_watchers takes the others one at a time while
// holding it); apart from that no member's mutex is held while another is taken, and the sync
// lock, when held, is taken before any of them. See library/note_watchers.h for who changes what.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "library/sync_services.h"
#include "platform/recursive_watcher.h"

namespace kestova {

// A value and the mutex that guards it.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;  // guarded by mutex
};

struct WatchState {
  // Readings of the scheduler's clock (SyncServices::scheduler().now()).
  using Instant = std::chrono::steady_clock::time_point;
  using InstantMap = std::map<std::filesystem::path, Instant>;

  // Note path -> instant of the latest watcher event for it, while its debounce runs.
  std::shared_ptr<Guarded<InstantMap>> pending_note_changes =
      std::make_shared<Guarded<InstantMap>>();
  // Instant of the latest folder-structure event, while its debounce runs.
  std::shared_ptr<Guarded<std::optional<Instant>>> pending_tree_change =
      std::make_shared<Guarded<std::optional<Instant>>>();
  // The pending delayed sync pass; emptied whenever the watchers restart.
  std::shared_ptr<BackgroundSyncSlot> background_sync_request =
      std::make_shared<BackgroundSyncSlot>();

  // Test hook: starts the watcher of one root in place of RecursiveWatcher::start, so a test can
  // make a root fail to be watched even where every folder is readable.
  std::function<Result<std::unique_ptr<RecursiveWatcher>>(const std::filesystem::path& root,
                                                          WatchHandler handler)>
      TEST_start_watcher;

  // Root folder -> the running watcher of that root. Declared last, so the watchers have
  // stopped before anything else here goes.
  Guarded<std::map<std::filesystem::path, std::unique_ptr<RecursiveWatcher>>> note_watchers;
};

}  // namespace kestova
