// Background sync scheduling: every change that should reach iCloud without a manual sync asks
// for a delayed pass through schedule_background_sync_after; requests are coalesced in one shared
// slot, and only the newest runs its pass, `delay` after it was made. Beside these, a polling
// loop runs a periodic pass, and a folder created in a watched root is rechecked twice later on.
// All of it runs as jobs of the engine's scheduler; the passes themselves run on its workers.
//
// The instants compared are the scheduler's (monotonic) clock readings.
//
// Threads: any thread. The slot's mutex is held only to read or replace the request, never while
// a pass runs or the sync lock is being taken; it may be taken while the sync lock is held (a
// failed delayed pass asks for its retry before it releases the lock), never the reverse.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "library/app_state.h"
#include "library/library_context.h"
#include "library/sync_services.h"

namespace kestova {

class SyncEngine;

// The retry delay and polling interval that app-state.json's "icloudRetryDelaySeconds" sets:
// a non-negative JSON integer kept within 15..900 s; anything else (missing, negative, a
// fraction, even 30.0, another type) gives 60 s.
std::chrono::seconds retry_delay_from_app_state(const json& app_state);

// The same, read afresh from app-state.json in the data folder (missing or invalid: 60 s).
std::chrono::seconds icloud_upload_retry_delay(const LibraryContext& library);

// Stores the request in `slot` (its rescan flag OR-ed with that of a request still waiting
// there), writes `message` as a sync debug line and schedules a check `delay` later: if the slot
// then still holds this very request, the check takes it out and the delayed pass runs on the
// engine's worker. Returns at once.
void schedule_background_sync_after(SyncEngine& engine, std::shared_ptr<AppHandle> app,
                                    std::shared_ptr<BackgroundSyncSlot> slot,
                                    bool scan_local_folders, std::chrono::milliseconds delay,
                                    const std::string& message);

// Checks `folder` 15 s and 60 s from now: each time it is still a folder, not suppressed and
// inside a linked workspace, writes "Rechecking copied folder {} for remaining files." and asks
// for a delayed pass with a rescan (5 s). A failed check does nothing. Returns at once.
void schedule_workspace_import_rechecks(SyncEngine& engine, std::shared_ptr<AppHandle> app,
                                        std::shared_ptr<BackgroundSyncSlot> slot,
                                        const std::filesystem::path& folder);

// Starts the polling loop, for the life of the engine: the first check 5 s from now, each later
// one an interval (icloud_upload_retry_delay, read again every second) after the previous check
// ended. A check runs a pass only when the provider is configured, no pass holds the sync lock
// and no delayed pass is waiting in `slot`. Call once, at start-up.
void start_background_sync_polling(std::shared_ptr<AppHandle> app, SyncEngine& engine,
                                   std::shared_ptr<BackgroundSyncSlot> slot);

}  // namespace kestova
