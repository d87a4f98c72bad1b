// The commands that change which folders are roots and in which order the page shows them, and
// the one that brings the tutorial back. Each rewrites its data-folder file first, then brings
// the watchers in line with the roots and answers the trees; a later failure leaves the file
// written. They never touch what is inside the user's folders: a removed root keeps its notes,
// identifiers, iCloud link and metadata.
//
// Threads: the command thread. No lock of its own.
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

// Appends the canonical `folder_path` to the root list unless a root equals it (any folder may be
// added, also one inside or around another root), writes the list, builds the trees, re-syncs
// the watchers and answers the trees. Errors: the canonicalisation error (a missing folder); "Notes
// roots must be directories."; the list's write error; the watchers' error.
Result<std::vector<FolderNode>> add_root(const std::shared_ptr<AppHandle>& app,
                                         const LibraryContext& library, WatchState& watch_state,
                                         const std::string& folder_path);

// Drops every root equal to the canonical `folder_path` (none: no error), then as add_root.
Result<std::vector<FolderNode>> remove_root(const std::shared_ptr<AppHandle>& app,
                                            const LibraryContext& library, WatchState& watch_state,
                                            const std::string& folder_path);

// Puts the roots named in `ordered_root_paths` first, in that order (each canonicalised; names
// that are no root and repeats skipped), then the roots it does not name in their current order:
// the set of roots never changes. Writes the list, re-syncs the watchers, answers the trees.
// Errors: the first canonicalisation error (nothing written); the list's
// write error; the watchers' error.
Result<std::vector<FolderNode>> reorder_roots(const std::shared_ptr<AppHandle>& app,
                                              const LibraryContext& library,
                                              WatchState& watch_state,
                                              const std::vector<std::string>& ordered_root_paths);

// Stops the watchers, rebuilds the tutorial folder from the built-in notes, marks the tutorial
// as not dismissed, restarts the watchers and answers the trees (which begin with the tutorial
// in normal launch mode). The first failing step answers its error; after a failure past the
// first step the watchers stay stopped until the next command or start that re-syncs them.
Result<std::vector<FolderNode>> restore_tutorial(const std::shared_ptr<AppHandle>& app,
                                                 const LibraryContext& library,
                                                 WatchState& watch_state);

}  // namespace kestova
