// The sync passes: each rescans the synced folders (when asked), downloads newer remote records,
// uploads the ready outbox rows, downloads again and uploads the revisions that merging created,
// telling the page what it does through sync debug lines, "notes:sync-activity" and, for the
// manual pass, "notes:sync-progress". Every pass holds the sync lock from start to end, so
// passes never overlap: the delayed and the manual pass wait until the lock is free, while the
// polling check does not run at all when another pass holds the lock (the next check will).
//
// A pass blocks for as long as the provider and the download take. Threads: the delayed pass
// and the polling check run on the engine's workers, the manual pass on the command's blocking
// pool; never on the scheduler thread or the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/sync_services.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

class SyncEngine;

// The delayed pass, after its request was taken from `slot`. A failure is written as the debug
// line "ERROR: {}", logged under "Background iCloud sync", printed to standard error, and
// followed, before the sync lock is released, by a new request in `slot` after the retry delay.
void run_background_sync_pass(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                              const LibraryContext& library,
                              const std::shared_ptr<BackgroundSyncSlot>& slot,
                              bool scan_local_folders);

// One polling check: runs the polling pass unless the provider is not configured or the sync
// lock is taken (then silently nothing), or a delayed pass waits in `slot` (then only the
// deferral and completion lines). The first check of the process words its lines differently.
// A failed pass is reported like a delayed one, under "Automatic iCloud sync", without a retry.
void run_polling_check(AppHandle& app, SyncEngine& engine, const LibraryContext& library,
                       BackgroundSyncSlot& slot, bool first_check);

// The manual pass, the blocking body of `sync_now`: waits for the sync lock, then does all the
// work, with progress. Errors: any step's text, or "iCloud sync is incomplete: {} local
// change{} still waiting to upload." when changes are left (also written as a debug line).
// The caller logs and reports a failure; this emits nothing more for it.
Status run_manual_sync(AppHandle& app, SyncEngine& engine, const LibraryContext& library);

// After a download: uploads the rows it left ready (the revisions that merging created) and, if
// any went up, downloads again to verify them. "iCloud sync partially completed: {} changes
// remain queued; automatic retry is scheduled." when the outbox is not empty at the end.
// REQUIRES: the sync lock is held.
Status upload_merged_revisions(AppHandle& app, SyncEngine& engine, const LibraryContext& library);

// The deferred conflicts as one debug line, then each failure as the debug line "Upload
// partially completed: {}" and a "Partial upload" log entry.
void emit_upload_result(AppHandle& app, const LibraryContext& library,
                        const UploadSummary& summary);

// "{entity type} {label}": the payload's non-empty "relativePath", else its "name" (a string,
// even empty), else the entity id.
std::string sync_change_label(const PendingSyncChange& change);

// The manual pass's progress callbacks: "notes:sync-progress" for done = 1, every multiple of 5
// (0 included) and done = total; nothing for the others.
void report_upload_progress(AppHandle& app, uint64_t done, uint64_t total);
void report_merged_upload_progress(AppHandle& app, uint64_t done, uint64_t total);

}  // namespace kestova
