// The commands that change the folders inside the roots: create, delete, rename and move. Each
// resolves the paths it is given inside the configured folders (resolve_notes_path), checks the
// request, changes the disk, keeps the identity store in step and answers freshly built trees.
// Roots themselves are added and removed by the root commands: here a root may be renamed (the
// root list and its iCloud link follow) but never deleted or moved, nor may a folder that holds
// one. Links inside notes are not rewritten.
//
// A failure after the disk has changed does not undo the change: only the later steps
// (identities, root list, watchers, events) are skipped. Error texts of failed file-system
// calls are the system's, without a prefix.
//
// Threads: the command thread. No lock of its own; the identity store and the watchers lock
// inside their own operations.
#pragma once

#include <memory>
#include <vector>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/records.h"
#include "library/watch_state.h"

namespace kestova {

// The text for a folder path that is not a folder, or has no parent or no name.
inline constexpr char kInvalidFolderPath[] = "Invalid folder path.";

// Creates the requested folder in its parent (the name trimmed of white space; one level; the
// process's default permissions) and answers the trees. Nothing else: the trees give the folder
// its identifier and its root's watcher reports it. Errors, in order: "Invalid folder name."
// (empty, "/", "\", NUL, "." or ".."); "A folder name cannot start with a dot." (the app would
// hide it); the parent's rejection; the resolution error; the creation error (also when the
// folder exists).
Result<std::vector<FolderNode>> create_folder(const LibraryContext& library,
                                              const CreateFolderRequest& request);

// Deletes `folder_path` with everything in it, for good (nothing goes to the recently-deleted
// folder), and answers the trees. Inside the tutorial folder it also marks the tutorial as
// dismissed and leaves identities and watchers alone; elsewhere it forgets the identities below
// the folder and re-syncs the watchers. Every window hears of each note that went, as from
// emit_note_moved_by_app without a new path (library/note_watchers.h). Errors: the resolution
// error; "Invalid folder path." (not a folder); "Configured root folders cannot be deleted from
// the app." (the folder is a root or holds one); the removal error; the identity store's and the
// watchers'.
Result<std::vector<FolderNode>> delete_folder(const std::shared_ptr<AppHandle>& app,
                                              const LibraryContext& library,
                                              WatchState& watch_state,
                                              const std::string& folder_path);

// Renames the requested folder to the requested name (trimmed) in the same parent, never over
// another item; renaming to the same folder under another spelling (only letter case differs, on a
// volume that ignores it) is allowed. A root that is renamed, or lies inside the renamed folder,
// keeps its place in the root list and its iCloud link under the new path. Identifiers below the
// folder move along; every window hears of each note below it at its new path (as from
// emit_note_moved_by_app, library/note_watchers.h; nothing when the path is unchanged); the
// watchers are re-synced (a failure there is only printed) and a background sync with a rescan is
// requested. Answers the canonical new path and the trees.
// Errors, in order: the resolution error; the name's rejection; "The selected item is not a
// folder."; "A folder name cannot be empty."; "A folder name cannot contain / or \."; "“.” and “..”
// are reserved folder names."; "A folder name cannot start with a dot." (the app would hide it);
// "Invalid folder name." (NUL); the identity store's; "Invalid folder path."; "A folder with
// that name already exists."; the rename and canonicalisation errors; the root list's, the
// link's and the identity store's.
Result<FolderPathResult> rename_folder(const std::shared_ptr<AppHandle>& app,
                                       const LibraryContext& library, WatchState& watch_state,
                                       const RenameFolderRequest& request);

// Moves the requested folder into the requested target, never over another item, moves the
// identifiers below it along, tells every window of each note below it at its new path (as from
// emit_note_moved_by_app, library/note_watchers.h) and re-syncs the watchers. Answers target/name
// and the trees. Errors, in order: the resolution errors and the target's rejection; "Only folders
// can be moved into folders."; "Tutorial folders can only be moved within the tutorial.";
// kOutsideFolderIntoTutorial; "Configured root folders cannot be moved from the app." (the folder
// is a root or holds one); "A folder cannot be moved into itself or one of its subfolders."; "That
// folder is already in the selected destination."; "Invalid folder path."; "A folder with that
// name already exists in the selected destination."; the rename error; the identity store's and
// the watchers'.
Result<FolderPathResult> move_folder(const std::shared_ptr<AppHandle>& app,
                                     const LibraryContext& library, WatchState& watch_state,
                                     const MoveFolderRequest& request);

// The tutorial is rebuilt from the program's own notes at every start, so a folder brought in
// from elsewhere would be lost.
inline constexpr char kOutsideFolderIntoTutorial[] =
    "Folders cannot be moved into the tutorial: it is reset when Kestova starts.";

}  // namespace kestova
