// The upload pass of the CloudKit provider: every outbox change that is ready is sent to the
// container as one record, one bridge call per change, and its outcome is marked in the sync
// store.
//
// Records: a note revision is its own immutable "Note" record "note:{revisionId}"; a deleted note
// (a tombstone, which has no revision) is a new immutable "Note" record
// "note:deleted:{noteId}:{uuid}", which other computers read as the note's deletion; an
// attachment is the "Asset" record "asset:{workspaceId}:{assetId}" carrying the file, and its
// tombstone updates that record without a file; every other entity is "{entityType}:{entityId}".
// Notes go up without a base tag; the others with the change tag last confirmed by the server,
// so a record that changed remotely first is refused ("requires conflict resolution"), counted as
// a deferred conflict and kept queued.
//
// Threads: runs on the caller's thread (which holds the sync lock); bridge calls are strictly
// sequential and block.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

// What the text of an upload refused because iCloud's record changed meanwhile holds.
inline constexpr char kUploadConflictMarker[] = "requires conflict resolution";

// The record name of a queued change, or the failure text that keeps it queued: "A queued note
// is missing its immutable revision ID. It will be refreshed before upload." or "A queued asset
// is missing its workspace ID. It will be refreshed before upload.". A note tombstone gets a
// fresh name on every call.
Result<std::string> cloudkit_record_name(const PendingSyncChange& change);

// One upload pass (the CloudKit provider's synchronize): the changes ready after `retry_delay`,
// all but attachments first, each then uploaded (its outbox rows up to it removed and, with a
// change tag, the tag and payload recorded as confirmed) or marked failed. A transient failure
// ends the pass with "CloudKit is temporarily unavailable. Kept the upload queue and will retry
// in {seconds} seconds. First failed record: {failure}" as the last failure, leaving the rest
// untouched. `progress` is called after each handled change. A store failure ends the pass with
// the store's text.
Result<UploadSummary> upload_ready_changes(SyncRepository& store,
                                           std::chrono::milliseconds retry_delay,
                                           const SyncProgress& progress);

// Meeting a downloaded record of a workspace, folder or attachment whose local change is still
// queued: the local change wins, so the server's change tag and payload are recorded as the
// confirmed remote state (the local payload and the outbox stay), and the next upload goes up
// from the server's current version instead of being refused again. Answers whether it recorded
// anything: nothing for other types, a record without a change tag or entity id, or an entity
// without a queued change.
Result<bool> adopt_remote_change_tag_while_queued(SyncRepository& store,
                                                  const std::string& entity_type,
                                                  const CloudRecord& record);

}  // namespace kestova
