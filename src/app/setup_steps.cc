/*
 * Connects set-up to the parts of the program that do the work. Nearly all functions here forward
 * to a namesake outside this namespace, narrowing the library context to its data folder or
 * unwrapping shared pointers on the way. Opening the library does more: it chooses the provider
 * and the download, then splits the result into the context and the engine that set-up passes to
 * the later steps.
 */
#include "app/setup_steps.h"

#include "appcore/demo_workspaces.h"
#include "appcore/screenshot_workspace.h"
#include "base/result.h"
#include "container/cloudkit_bridge.h"
#include "download/mapped_download.h"
#include "library/note_watchers.h"
#include "library/recently_deleted.h"
#include "provider/push_subscriptions.h"
#include "provider/unconfigured_provider.h"
#include "sync/background_sync.h"
#include "sync/open_library.h"

namespace kestova::setup_steps {

namespace fs = std::filesystem;

Result<SetupLibrary> open_library(const fs::path& data_dir, const LaunchMode& mode) {
  SyncEngineOptions options;
  // The download has to be put in before the options are moved into open_library, which builds the
  // engine from them.
  options.download = mapped_workspace_download();
  auto opened = kestova::open_library(data_dir, mode, choose_sync_provider(), std::move(options));
  if (!opened.ok()) return opened.error();
  // The context is moved into shared ownership, since the managed state, the watchers and the push
  // subscriptions are all handed the same one.
  return SetupLibrary{std::make_shared<LibraryContext>(std::move(opened->library)),
                      std::move(opened->engine)};
}

Status purge_deleted_tutorial_notes(const LibraryContext& library) {
  // The qualified name is needed: inside setup_steps the plain one finds this wrapper, which takes
  // a library context and not a path.
  return kestova::purge_deleted_tutorial_notes(library.data_dir);
}

Status create_tutorial_workspace(const LibraryContext& library) {
  return kestova::create_tutorial_workspace(library.data_dir);
}

Status seed_demo_workspace(const LibraryContext& library) {
  return kestova::seed_demo_workspace(library.data_dir);
}

Status seed_demo_zh_cn_workspace(const LibraryContext& library) {
  return kestova::seed_demo_zh_cn_workspace(library.data_dir);
}

Status seed_screenshot_workspace(const LibraryContext& library, const fs::path& note_path) {
  return kestova::seed_screenshot_workspace(library.data_dir, note_path);
}

std::shared_ptr<WatchState> new_watch_state() { return std::make_shared<WatchState>(); }

Status sync_note_watchers(const std::shared_ptr<AppHandle>& app,
                          const std::shared_ptr<LibraryContext>& library,
                          const std::shared_ptr<WatchState>& watch_state) {
  // The callee gets plain references to the library and watch state, but the shared pointer to the
  // application.
  return kestova::sync_note_watchers(app, *library, *watch_state);
}

// The leading :: reaches the function in the global namespace; without it this wrapper would call
// itself without end.
bool notes_cloudkit_is_available() { return ::notes_cloudkit_is_available(); }

void start_cloudkit_push_subscriptions(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<LibraryContext>& library,
                                       const std::shared_ptr<WatchState>& watch_state,
                                       const SyncEngine& engine) {
  // The shared pointers go on as they are, while the engine is passed by reference and has to be
  // kept alive by the managed state.
  kestova::start_cloudkit_push_subscriptions(app, library, watch_state, engine);
}
void stop_cloudkit_push_subscriptions() { kestova::stop_cloudkit_push_subscriptions(); }
void start_background_sync_polling(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                                   const WatchState& watch_state) {
  // Polling receives just the background_sync_request member, not the whole watch state.
  kestova::start_background_sync_polling(app, engine, watch_state.background_sync_request);
}

}  // namespace kestova::setup_steps
