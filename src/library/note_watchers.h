// Watching the roots for changes made by other programs. Every configured root has one recursive
// watcher; its events become two debounced events for the page, and requests for a background
// sync pass when they happen inside a workspace linked to iCloud:
// - "notes:note-file-changed" (NoteFileChangedPayload below) once per note, 180 ms after the last
//   event of a burst for that note, when the note is a regular file ("changed") or gone
//   ("deleted"). A note replaced by renaming a temporary file over it is a change of that note.
// - "notes:folder-tree-changed" (payload null) once, 180 ms after the last event of a burst that
//   changed the folder structure: a folder created, removed or renamed, the root itself removed,
//   or events lost to a kernel queue overflow. Folder-structure events are never suppressed.
//   (A sync download sends the same event with the folders it changed, icloud/remote_apply.h.)
//
// The program's own writes are kept from coming back as outside changes: a note command marks a
// note it writes with remember_app_write (no note event for that exact note for 1 s); writes made
// outside the commands use suppress_watch_events (library/own_writes.h; nothing for the path or
// below it for 2 s, no sync request either). A mark made with the bytes written stops hiding the
// note as soon as the file holds anything else, so another program's change right after a save
// or a download is still reported.
//
// Every debounce is a job of the one scheduler (SyncServices::scheduler()); no thread is started
// per event, whatever the size of a copy into a root. Instants are that scheduler's now().
//
// Threads: every function may be called from any thread except a watcher's own (never from a
// watcher handler). Watcher events are handled on the watcher's thread, debounce jobs run on the
// scheduler's; both take the locks of WatchState one at a time and release them before emitting,
// reading metadata, asking the identity store or scheduling a sync.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/watch_state.h"

namespace kestova {

namespace fs = std::filesystem;

inline constexpr char kNoteFileChangedEvent[] = "notes:note-file-changed";
inline constexpr char kFolderTreeChangedEvent[] = "notes:folder-tree-changed";
inline constexpr std::chrono::milliseconds kWatchDebounceDelay{180};

// Replaces the running watchers with one per configured root (load_folder_roots, in list order;
// the recently-deleted and tutorial folders are never watched). Events that arrive between the
// old watchers' stop and the new ones' start are not reported. A root that cannot be watched at
// all is skipped; the other roots are still watched. Answers success when every root is watched
// (also when there is none), otherwise the error text of the first root that could not be
// watched ("Could not watch {root}: {reason}"), which the caller reports; the failures of
// further roots are logged to standard error.
// REQUIRES: library.sync is set (open_library).
Status sync_note_watchers(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                          WatchState& watch_state);

// Stops every watcher (a handler call in progress finishes first), forgets the pending note and
// tree changes and empties the background-sync slot, so that a delayed pass still waiting does
// not run (its changes stay queued for the next pass). Recent app writes are kept. Never fails.
Status stop_note_watchers(WatchState& watch_state);

// Emits "notes:note-file-changed" for a Markdown path with the payload
//   {action, path, folderPath, mtimeMs, size}
// `action` as given ("changed" or "deleted"); path texts with ill-formed UTF-8 replaced;
// `folderPath` "" for a path without a parent; `mtimeMs` (milliseconds since 1970, fraction kept)
// and `size` (bytes) read now, following links, each null when it cannot be read (`mtimeMs` also
// when the time lies before 1970). Does nothing for any other path. A sync download passes
// `from_sync`, which adds `fromSync: true`: the download's own "notes:folder-tree-changed" follows
// with the folders whose listings changed, so the page re-lists once for the whole download
// instead of once per note.
void emit_note_file_changed(AppHandle& app, const fs::path& path, std::string_view action,
                            bool from_sync = false);

// Emits "notes:note-file-changed" with action "deleted" for a note that a note command of the
// program moved, renamed or deleted, which the watchers keep quiet about (the command marked it
// as its own), or that went with a folder the folder commands renamed, moved or deleted, which
// the watchers report as a change of the tree only: the payload above (`mtimeMs` and `size` null,
// nothing being at the path any more) plus `fromApp: true` and, when the note lives on at another
// path, `movedTo` with that path. Every window hears it: a window showing the note that did not
// give the command follows it or shows it as gone; the window that gave it has done so already.
// Does nothing for a path that is not Markdown.
void emit_note_moved_by_app(AppHandle& app, const fs::path& path,
                            const std::optional<fs::path>& moved_to);

}  // namespace kestova
