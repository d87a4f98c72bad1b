// Adding a configured root folder to iCloud and removing it again. Adding links the root to an
// iCloud workspace (a new one the first time) and records a full snapshot of it; removing drops
// the workspace's local sync rows and queues its deletion for iCloud and the other computers.
// Both ask for a background sync and answer the folder trees; neither touches the root's files,
// and neither needs a configured provider (the queued changes then wait).
//
// Threads: the command thread; takes no sync lock (the stores lock per call).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/folder_tree.h"
#include "library/library_context.h"
#include "library/watch_state.h"
#include "sync/sync_engine.h"

namespace kestova {

inline constexpr char kPrepareFolderLabel[] = "Prepare local folder for iCloud";

// Errors in order: the path's, "Only a local root folder can be added to iCloud.", the identity
// store's (a new link refused), the snapshot's (also logged under kPrepareFolderLabel).
Result<std::vector<FolderNode>> add_root_to_icloud(const std::shared_ptr<AppHandle>& app,
                                                   SyncEngine& engine,
                                                   const LibraryContext& library,
                                                   WatchState& watch_state,
                                                   const std::string& folder_path);

// Errors in order: the path's, "Only a local root folder can be removed from iCloud.", "This
// local root is not linked to iCloud.", the stores'. What was done before a failure stays.
Result<std::vector<FolderNode>> remove_root_from_icloud(const std::shared_ptr<AppHandle>& app,
                                                        SyncEngine& engine,
                                                        const LibraryContext& library,
                                                        WatchState& watch_state,
                                                        const std::string& folder_path);

}  // namespace kestova
