// Adding workspaces that exist in the user's iCloud but not on this computer: each becomes a new
// folder inside a destination folder the user picks, linked to its workspace, filled from iCloud
// and added to the configured roots. One chosen workspace at a time, or every workspace not yet
// here at once (checked as a whole before any folder is made).
//
// Threads: the caller's (a task of the blocking pool); takes no sync lock, so an import may run
// beside a sync pass. The new root is no configured root while its download runs, so no watcher
// reports the files the download writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/folder_tree.h"
#include "library/library_context.h"
#include "library/watch_state.h"
#include "sync/sync_engine.h"
#include "workspaces/records.h"

namespace kestova {

inline constexpr char kImportFolderLabel[] = "Import remote iCloud folder";
inline constexpr char kImportFoldersLabel[] = "Import remote iCloud folders";

// The folder name for a workspace's display name: trimmed, control characters and "/", ":", "\"
// made "-", dots at either end dropped, trimmed again; "Notes" when nothing is left. Never a path
// of more than one component, never "." or "..".
std::string local_folder_name_for_workspace(std::string_view name);

// Adds the workspace `workspace_id` as a new folder in `base_path` and answers the folder trees.
// The caller re-creates the note watchers afterwards. A failed download removes the new folder
// only while it is still empty; the link stays.
Result<std::vector<FolderNode>> map_remote_workspace_blocking(const std::shared_ptr<AppHandle>& app,
                                                              SyncEngine& engine,
                                                              const LibraryContext& library,
                                                              const std::string& workspace_id,
                                                              const std::string& base_path);

// Adds every listed workspace that has no local root, each as a folder in `base_path`, then
// re-creates the note watchers, applies the metadata definitions and answers the list again.
Result<std::vector<RemoteWorkspace>> map_remote_workspaces(const std::shared_ptr<AppHandle>& app,
                                                           SyncEngine& engine,
                                                           const LibraryContext& library,
                                                           WatchState& watch_state,
                                                           const std::string& base_path);

}  // namespace kestova
