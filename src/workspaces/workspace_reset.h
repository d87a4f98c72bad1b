// Removing one workspace from the user's iCloud: every record of it (its Workspace records last),
// then its rows in the sync state store and the link of its local root. The local folders and
// notes stay; the root simply stops syncing. The shared metadata definitions are left alone.
//
// Threads: a task of the blocking pool; holds the sync lock for its whole run, so no sync pass or
// folder inventory runs while records disappear.
#pragma once

#include <string>

#include "base/result.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova {

// The name under which a fetched record of `record_type` is deleted: its record name, else
// "{entity type}:{entity id}". A record without an entity id is refused ("CloudKit returned a {}
// record without an entity identifier.").
Result<std::string> record_name_for_deletion(const std::string& record_type,
                                             const CloudRecord& record);

// Every failure ends the reset with its text; what was done before stays done (a failure before
// the deletion changes nothing anywhere).
Status reset_workspace_in_icloud(SyncEngine& engine, const LibraryContext& library,
                                 const std::string& workspace_id);

}  // namespace kestova
