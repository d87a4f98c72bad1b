// LibraryContext: what the note library's commands and background work share for the life of
// the process: the data folder and launch mode, the identity store, the marks of the program's
// own writes, the summary cache, and the sync engine as the library sees it. Built once at
// start-up by open_library (src/sync); a copy is cheap and shares every inner handle, so a change
// made through one copy is seen through all. The fields are constant after start-up; what they
// point to guards itself.
//
// The sync engine keeps its own copy without the `sync` handle (SyncEngine::library), so nothing
// the engine holds keeps the engine alive.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "base/launch_mode.h"
#include "library/identity_store.h"
#include "library/note_summary_cache.h"
#include "library/own_writes.h"
#include "library/sync_services.h"

namespace kestova {

struct LibraryContext {
  // The data folder of the launch mode (canonical): every JSON state file, the recently-deleted
  // and tutorial folders and the sync database live here.
  std::filesystem::path data_dir{};
  LaunchMode launch_mode{};
  // Set once the screenshot capture has begun; false when the context is built.
  std::shared_ptr<std::atomic<bool>> screenshot_capture_started =
      std::make_shared<std::atomic<bool>>(false);
  // The process's one identity store (read by open_library; empty until then).
  std::shared_ptr<IdentityStore> identity_store = std::make_shared<IdentityStore>();
  // The sync engine as the library sees it. Installed by open_library; never null afterwards.
  std::shared_ptr<SyncServices> sync{};
  // Writes of the program's own that the file watchers must not report.
  std::shared_ptr<OwnWrites> own_writes = std::make_shared<OwnWrites>();
  // What note summaries derived from unchanged note files, so that listing them again reads
  // nothing.
  std::shared_ptr<NoteSummaryCache> summary_cache = std::make_shared<NoteSummaryCache>();
};

}  // namespace kestova
