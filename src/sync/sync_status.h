// The sync status the page's sync settings show, and the saving of the debug panel's text.
//
// Threads: any thread. get_sync_status takes no sync lock: it may run beside a pass and count
// changes that the pass is uploading.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "sync/records.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

class SyncEngine;

// The provider's name and whether it is configured, with the store's pending_change_count (every
// queued entity, linked or not). The polling gate reads this too.
Result<SyncStatus> read_sync_status(const SyncProvider& provider, SyncRepository& repository);

// The changes that belong to the user's linked workspaces: 0 when none is linked; otherwise each
// change without a workspace (the shared metadata definitions) or of a linked workspace.
int64_t count_pending_in_workspaces(const std::vector<PendingSyncChange>& changes,
                                    const std::set<std::string>& linked);

// The status with "pendingChanges" counted over the linked workspaces only. Drops, first, the
// stored rows of workspaces no longer linked to a configured root (workspace tombstones stay).
// A failure is appended to icloud-sync-debug.log under "Read iCloud sync status" and returned.
Result<SyncStatus> get_sync_status(SyncEngine& engine, const LibraryContext& library);

// Writes the request's content to its file path, creating or replacing the file (not its
// folder). Errors, in this order: the path's rejection, "Debug log path must end in .log or
// .txt." (any letter case), the content's rejection, the system's text.
Status save_sync_debug_log(const DebugLogRequest& request);

}  // namespace kestova
