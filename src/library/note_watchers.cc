#include "library/note_watchers.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "base/paths.h"
#include "library/identity_store.h"
#include "library/own_writes.h"
#include "library/roots.h"
#include "library/sync_services.h"

namespace kestova {

namespace {

using Instant = WatchState::Instant;

// What the handler of one root's watcher keeps: its own copies of the application handle and
// the shared pieces of the watch state. The watcher owns it; nothing in it owns a watcher.
struct WatchContext {
  std::shared_ptr<AppHandle> app;
  LibraryContext library;
  std::shared_ptr<Guarded<WatchState::InstantMap>> pending_note_changes;
  std::shared_ptr<Guarded<std::optional<Instant>>> pending_tree_change;
  std::shared_ptr<BackgroundSyncSlot> background_sync_request;
};

bool in_synced_workspace(const LibraryContext& library, const fs::path& path) {
  const auto workspace = synced_workspace_id_for_path(library, path);
  return workspace.ok() && workspace->has_value();
}

void request_sync(const LibraryContext& library, const std::shared_ptr<AppHandle>& app,
                  const std::shared_ptr<BackgroundSyncSlot>& slot) {
  library.sync->schedule_background_sync_after(library, app, slot, /*scan_local_folders=*/true,
                                               kLocalChangeDelay, kLocalChangeQueued);
}

// Trailing debounce of the folder tree: the job of the latest event emits, the earlier ones find
// a newer instant and do nothing.
void schedule_tree_change(Scheduler& scheduler, const std::shared_ptr<AppHandle>& app,
                          const std::shared_ptr<Guarded<std::optional<Instant>>>& pending) {
  const Instant t = scheduler.now();
  {
    std::lock_guard lock(pending->mutex);
    pending->value = t;
  }
  scheduler.post_at(t + kWatchDebounceDelay, [app, pending, t] {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->value != t) return;
      pending->value.reset();
    }
    app->emit(kFolderTreeChangedEvent, nullptr);
  });
}

// After the note's quiet period: what is there now decides the action.
void on_note_change_due(const LibraryContext& library, const std::shared_ptr<AppHandle>& app,
                        Guarded<WatchState::InstantMap>& pending,
                        const std::shared_ptr<BackgroundSyncSlot>& slot, const fs::path& path,
                        Instant t) {
  {
    std::lock_guard lock(pending.mutex);
    const auto it = pending.value.find(path);
    if (it == pending.value.end() || it->second != t) return;  // a later event took over
    pending.value.erase(it);
  }
  const Instant now = library.sync->scheduler().now();
  if (is_own_note_change(library, path, now)) return;

  struct stat st;
  const char* action;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return;
    action = "deleted";
  } else if (S_ISREG(st.st_mode)) {
    action = "changed";
  } else {
    return;  // a folder whose name ends in .md, say
  }
  emit_note_file_changed(*app, path, action);
  if (in_synced_workspace(library, path)) request_sync(library, app, slot);
}

void schedule_note_change(const WatchContext& context, Scheduler& scheduler, const fs::path& path) {
  const Instant t = scheduler.now();
  {
    std::lock_guard lock(context.pending_note_changes->mutex);
    context.pending_note_changes->value[path] = t;
  }
  // The job holds the context, and through it the engine whose scheduler holds the job, only
  // until it runs: the quiet period is short, and nothing posts it again.
  scheduler.post_at(t + kWatchDebounceDelay,
                    [library = context.library, app = context.app,
                     pending = context.pending_note_changes, slot = context.background_sync_request,
                     path, t] { on_note_change_due(library, app, *pending, slot, path, t); });
}

void handle_note_watch_event(const WatchContext& context, const WatchDelivery& delivery) {
  const auto* event = std::get_if<WatchEvent>(&delivery);
  if (event == nullptr) return;  // the watcher failed; nothing follows, nothing to report
  Scheduler& scheduler = context.library.sync->scheduler();
  if (changes_folder_tree(*event)) {
    schedule_tree_change(scheduler, context.app, context.pending_tree_change);
  }
  for (const fs::path& path : event->paths) {
    if (is_markdown_path(path)) schedule_note_change(context, scheduler, path);
    if (!is_watch_event_suppressed(context.library, path, scheduler.now()) &&
        in_synced_workspace(context.library, path)) {
      request_sync(context.library, context.app, context.background_sync_request);
    }
    if (event->kind == WatchEventKind::Created && event->is_folder) {
      context.library.sync->schedule_workspace_import_rechecks(
          context.library, context.app, context.background_sync_request, path);
    }
  }
}

// Whole seconds and nanoseconds since 1970 as milliseconds; nothing before 1970.
std::optional<double> mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return (static_cast<double>(st.st_mtim.tv_sec) +
          static_cast<double>(st.st_mtim.tv_nsec) / 1'000'000'000.0) *
         1'000.0;
}

// The payload every "notes:note-file-changed" shares, metadata read now.
nlohmann::json note_file_payload(const fs::path& path, std::string_view action) {
  nlohmann::json mtime = nullptr;
  nlohmann::json size = nullptr;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (const auto ms = mtime_ms(st)) mtime = *ms;
    size = static_cast<uint64_t>(st.st_size);
  }
  const auto parent = path_parent(path);
  return {
      {"action", action},
      {"path", path_text(path)},
      {"folderPath", parent ? path_text(*parent) : std::string()},
      {"mtimeMs", mtime},
      {"size", size},
  };
}

}  // namespace

Status sync_note_watchers(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                          WatchState& watch_state) {
  if (Status stopped = stop_note_watchers(watch_state); !stopped.ok()) return stopped;
  std::lock_guard lock(watch_state.note_watchers.mutex);
  Status first_failure;
  for (const fs::path& root : load_folder_roots(library.data_dir)) {
    WatchHandler handler = [context = WatchContext{app, library, watch_state.pending_note_changes,
                                                   watch_state.pending_tree_change,
                                                   watch_state.background_sync_request}](
                               const WatchDelivery& delivery) {
      handle_note_watch_event(context, delivery);
    };
    auto watcher = watch_state.TEST_start_watcher
                       ? watch_state.TEST_start_watcher(root, std::move(handler))
                       : RecursiveWatcher::start(root, std::move(handler));
    if (!watcher.ok()) {
      // Changes in this root go unnoticed until the watchers restart; the others still work.
      // The first failure is the answer, which the caller shows or logs; later ones are logged
      // here, so each is reported once.
      if (first_failure.ok()) {
        first_failure = watcher.status();
      } else {
        std::fprintf(stderr, "Kestova: %s\n", watcher.message().c_str());
      }
      continue;
    }
    watch_state.note_watchers.value.insert_or_assign(root, std::move(*watcher));
  }
  return first_failure;
}

Status stop_note_watchers(WatchState& watch_state) {
  std::lock_guard lock(watch_state.note_watchers.mutex);
  watch_state.note_watchers.value.clear();  // each watcher stops and joins its thread
  {
    std::lock_guard pending(watch_state.pending_note_changes->mutex);
    watch_state.pending_note_changes->value.clear();
  }
  {
    std::lock_guard pending(watch_state.pending_tree_change->mutex);
    watch_state.pending_tree_change->value.reset();
  }
  {
    std::lock_guard slot(watch_state.background_sync_request->mutex);
    watch_state.background_sync_request->request.reset();
  }
  return Status::Ok();
}

void emit_note_file_changed(AppHandle& app, const fs::path& path, std::string_view action,
                            bool from_sync) {
  if (!is_markdown_path(path)) return;
  nlohmann::json payload = note_file_payload(path, action);
  if (from_sync) payload["fromSync"] = true;
  app.emit(kNoteFileChangedEvent, payload);
}

void emit_note_moved_by_app(AppHandle& app, const fs::path& path,
                            const std::optional<fs::path>& moved_to) {
  if (!is_markdown_path(path)) return;
  nlohmann::json payload = note_file_payload(path, "deleted");
  payload["fromApp"] = true;
  if (moved_to) payload["movedTo"] = path_text(*moved_to);
  app.emit(kNoteFileChangedEvent, payload);
}

}  // namespace kestova
