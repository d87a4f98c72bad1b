// What iCloud holds for the workspace of one synced root: the workspace's name there and every
// live folder, note and attachment by its workspace-relative path. A note is listed once, at the
// path of the revision a download would apply (a note moved or deleted is not listed at its old
// paths). Only reads: nothing changes in iCloud, on disk or in the sync state store.
//
// Threads: a task of the blocking pool; holds the sync lock while it reads, so it waits for a
// running sync pass or reset and keeps them out meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"
#include "workspaces/records.h"

namespace kestova {

// The display name of the first live Workspace record of `workspace_id` that has one.
std::optional<std::string> find_remote_workspace_name(const std::vector<CloudRecord>& records,
                                                      const std::string& workspace_id);

// The inventory of the configured root `folder_path`. Any failure ends it without a partial
// result.
Result<ICloudFolderInventory> icloud_folder_inventory(SyncEngine& engine,
                                                      const LibraryContext& library,
                                                      const std::string& folder_path);

}  // namespace kestova
