// The steps of start-up whose bodies belong to other parts of the program: the library
// context, the tutorial workspace, the demo and screenshot workspaces, file watching, iCloud push
// subscriptions and background sync polling. setup_app calls them in its order. Those whose part
// has not landed yet are stand-ins that do the least that lets the application start (said
// below); they are filled in when their part lands. Main thread (the set-up hook).
#pragma once

#include <filesystem>
#include <memory>

#include "base/app_handle.h"
#include "base/launch_mode.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "library/library_context.h"
#include "library/watch_state.h"

namespace kestova::setup_steps {

// The library context and, typed, the sync engine installed in it.
struct SetupLibrary {
  std::shared_ptr<LibraryContext> library;
  std::shared_ptr<SyncEngine> sync_engine;
};

// The sync engine's open_library, with the provider src/provider chooses.
Result<SetupLibrary> open_library(const std::filesystem::path& data_dir, const LaunchMode& mode);

// The note library's tutorial workspace.
Status purge_deleted_tutorial_notes(const LibraryContext& library);
Status create_tutorial_workspace(const LibraryContext& library);

// The seeded workspaces of the demo modes and of the screenshot mode.
Status seed_demo_workspace(const LibraryContext& library);
Status seed_demo_zh_cn_workspace(const LibraryContext& library);
Status seed_screenshot_workspace(const LibraryContext& library,
                                 const std::filesystem::path& note_path);

// File watching: a new, empty WatchState, and one watcher per root (a root that cannot be
// watched is skipped; the first such root's error is answered).
std::shared_ptr<WatchState> new_watch_state();
Status sync_note_watchers(const std::shared_ptr<AppHandle>& app,
                          const std::shared_ptr<LibraryContext>& library,
                          const std::shared_ptr<WatchState>& watch_state);

// iCloud availability and push subscriptions (src/provider), and the sync engine's background
// polling.
bool notes_cloudkit_is_available();
void start_cloudkit_push_subscriptions(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<LibraryContext>& library,
                                       const std::shared_ptr<WatchState>& watch_state,
                                       const SyncEngine& engine);
void stop_cloudkit_push_subscriptions();
void start_background_sync_polling(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                                   const WatchState& watch_state);

}  // namespace kestova::setup_steps
