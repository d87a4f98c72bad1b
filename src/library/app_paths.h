// AppPaths: the shared application state that every command and background thread receives.
// Built once at start-up by open_app_paths (src/sync); every copy shares the same inner handles,
// so a change made through one copy is seen through all. The fields are constant after
// start-up; what they point to guards itself.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/launch_mode.h"
#include "library/identity_store.h"
#include "library/note_summary_cache.h"
#include "library/suppression.h"
#include "library/sync_services.h"

namespace kestova {

struct AppPaths {
  // The data folder of the launch mode (canonical): every JSON state file, the recently-deleted
  // and tutorial folders and the sync database live here.
  std::filesystem::path data_dir{};
  LaunchMode launch_mode{};
  // Set once the screenshot capture has begun; false when AppPaths is built.
  std::shared_ptr<std::atomic<bool>> screenshot_capture_started =
      std::make_shared<std::atomic<bool>>(false);
  // The process's one identity store (read by open_app_paths; empty until then).
  std::shared_ptr<IdentityStore> identity_store = std::make_shared<IdentityStore>();
  // The sync engine as the library sees it. Installed by open_app_paths; never null afterwards.
  std::shared_ptr<SyncServices> sync{};
  // Paths whose watcher events, sync requests and folder rechecks are suppressed for a while.
  std::shared_ptr<SuppressedPaths> suppressed_paths = std::make_shared<SuppressedPaths>();
  // What note summaries derived from unchanged note files, so that listing them again reads
  // nothing.
  std::shared_ptr<NoteSummaryCache> summary_cache = std::make_shared<NoteSummaryCache>();
};

// AppPaths as queued work keeps it: every shared handle but the sync engine's held as usual, the
// engine weakly, so that work waiting in the engine's own scheduler or workers never keeps the
// engine alive.
class WeakAppPaths {
 public:
  explicit WeakAppPaths(const AppPaths& paths) : paths_(paths), sync_(paths.sync) {
    paths_.sync.reset();
  }
  // The paths again, or nothing once the engine is gone.
  std::optional<AppPaths> lock() const {
    auto sync = sync_.lock();
    if (!sync) return std::nullopt;
    AppPaths paths = paths_;
    paths.sync = std::move(sync);
    return paths;
  }

 private:
  AppPaths paths_;
  std::weak_ptr<SyncServices> sync_;
};

}  // namespace kestova
