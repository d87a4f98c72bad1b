/*
 * Runs the delayed, polling and manual iCloud sync passes. Each entry function settles the sync
 * lock and the closing check, then hands over to a step function that snapshots, downloads,
 * uploads and downloads again, returning at the first failed Status. Changes refused one by one do
 * not stop a pass: they travel in the UploadSummary, and the outbox count taken near the end turns
 * leftovers into an error. The delayed and polling passes share upload_merged_revisions for that
 * last stage, while the manual pass has its own with progress texts. Background failures are
 * reported here; manual ones go back to the caller.
 */
#include "sync/sync_passes.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/json_file.h"
#include "sync/background_sync.h"
#include "sync/snapshots.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_status.h"

namespace kestova {

namespace {

// Caps the row lines only: the count line above them still gives the full queue size.
constexpr size_t kListedQueueRows = 80;
constexpr char kDownloadedLatest[] = "Downloaded the latest iCloud changes.";
constexpr char kRetryMessage[] =
    "iCloud sync will retry queued changes after the configured delay.";

// "s" unless the count is exactly 1.
const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

std::string count_text(uint64_t count) { return std::to_string(count); }

void emit_activity(AppHandle& app, const std::string& text) { app.emit(kSyncActivityEvent, text); }

void emit_progress(AppHandle& app, const std::string& text) { app.emit(kSyncProgressEvent, text); }

// `what` is a singular noun that gets the "s" here: 3 with "iCloud change" gives "Uploaded 3
// iCloud changes.", 1 gives "Uploaded 1 iCloud change.". A count of zero sends nothing.
void emit_uploaded(AppHandle& app, uint64_t uploaded, const char* what) {
  if (uploaded == 0) return;
  emit_activity(app, "Uploaded " + count_text(uploaded) + " " + what + plural(uploaded) + ".");
}

// For the passes that show no progress. It has to be a real callable: an empty std::function
// throws std::bad_function_call when it is called.
const SyncProgress kNoProgress = [](uint64_t, uint64_t) {};

// The wording of one pass's queue listing.
struct QueueListing {
  const char* count_before;  // then the number of rows
  const char* count_after;
  const char* row_prefix;      // then the row's label
  const char* omitted_before;  // then the number of rows beyond those listed
};

constexpr QueueListing kDelayedListing = {"Upload queue contains ", " record(s) ready to upload.",
                                          "Waiting to upload: ", "Waiting to upload: "};
constexpr QueueListing kPollingListing = {
    "Automatic upload queue contains ", " record(s) ready to upload.",
    "Waiting for automatic upload: ", "Waiting for automatic upload: "};

// Writes the count line even for an empty queue. With 95 rows it writes the count 95, then 80 row
// lines, then one line saying that 15 more were omitted; with exactly 80 there is no omission
// line.
void write_queue_listing(AppHandle& app, const QueueListing& wording,
                         const std::vector<PendingSyncChange>& rows) {
  emit_sync_debug(app, wording.count_before + count_text(rows.size()) + wording.count_after);
  for (size_t i = 0; i < rows.size() && i < kListedQueueRows; ++i) {
    emit_sync_debug(app, wording.row_prefix + sync_change_label(rows[i]));
  }
  if (rows.size() > kListedQueueRows) {
    emit_sync_debug(app, wording.omitted_before + count_text(rows.size() - kListedQueueRows) +
                             " additional record(s) omitted from this panel.");
  }
}

// Sends the progress text when (done, total) is one worth showing.
void report_progress(AppHandle& app, uint64_t done, uint64_t total, const char* what) {
  // For a total of 12, counting up from 1, this lets through 1, 5, 10 and 12. The test against
  // `total` makes sure the last step shows even when it is no multiple of 5.
  if (done % 5 != 0 && done != 1 && done != total) return;
  emit_progress(app,
                "Uploading " + count_text(done) + " of " + count_text(total) + " " + what + "…");
}

// Reports a failed background pass on every channel but the page's error answer.
void report_background_failure(AppHandle& app, const LibraryContext& library, const char* label,
                               const std::string& error) {
  emit_sync_debug(app, "ERROR: " + error);
  log_icloud_error(library, label, error);
  std::fprintf(stderr, "%s failed: %s\n", label, error.c_str());
}

// The steps of the delayed pass, run with the sync lock held by run_background_sync_pass. Any
// error returned here, including changes still queued at the end, makes that caller report the
// failure and queue a retry.
Status delayed_pass_steps(AppHandle& app, SyncEngine& engine, const LibraryContext& library,
                          bool scan_local_folders) {
  SyncRepository& repository = engine.repository();
  if (scan_local_folders) {
    emit_sync_debug(app, "Scanning local synced folders for changes.");
    if (Status s = record_all_workspace_snapshots(engine, library); !s.ok()) return s;
  }
  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;

  // One delay value serves both the listing and synchronize, so the rows shown are chosen by the
  // same rule as the rows uploaded. The listing is for the panel only; synchronize reads the queue
  // from the repository itself.
  const auto retry_delay = icloud_upload_retry_delay(library);
  auto ready = repository.upload_ready_changes_after(retry_delay);
  if (!ready.ok()) return ready.status();
  write_queue_listing(app, kDelayedListing, *ready);
  // An error here means that the pass could not run or the store failed. Single changes that were
  // refused come back inside a successful summary, so the steps below still run for them.
  auto summary = engine.provider().synchronize(repository, retry_delay, kNoProgress);
  if (!summary.ok()) return summary.status();
  emit_upload_result(app, library, *summary);
  // Counts what the server stored in this pass, so it can say 0 although rows were listed above.
  // The activity line after it is left out in that case.
  emit_sync_debug(
      app, "Upload completed: " + count_text(summary->uploaded) + " record(s) saved to iCloud.");
  emit_uploaded(app, summary->uploaded, "iCloud change");

  emit_sync_debug(app, "Downloading mapped iCloud folders.");
  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
  emit_sync_debug(app, "Download completed.");
  // Fails when anything is still queued, so the activity text below is sent only once the outbox
  // is empty.
  if (Status s = upload_merged_revisions(app, engine, library); !s.ok()) return s;
  emit_activity(app, kDownloadedLatest);
  return {};
}

const char* polling_completion_line(bool first_check) {
  return first_check ? "Automatic startup iCloud sync completed."
                     : "iCloud recovery reconciliation completed.";
}

// The steps of the polling pass, run with the sync lock held by run_polling_check. Unlike the
// delayed pass it rescans the local folders every time; `first_check` changes only the wording.
Status polling_pass_steps(AppHandle& app, SyncEngine& engine, const LibraryContext& library,
                          bool first_check) {
  SyncRepository& repository = engine.repository();
  emit_sync_debug(
      app, first_check ? "Automatic iCloud sync started."
                       : "Scheduled iCloud sync started (checking uploads and remote changes).");
  if (Status s = record_all_workspace_snapshots(engine, library); !s.ok()) return s;
  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;

  const auto interval = icloud_upload_retry_delay(library);
  auto ready = repository.upload_ready_changes_after(interval);
  if (!ready.ok()) return ready.status();
  write_queue_listing(app, kPollingListing, *ready);
  auto summary = engine.provider().synchronize(repository, interval, kNoProgress);
  if (!summary.ok()) return summary.status();
  emit_upload_result(app, library, *summary);
  emit_uploaded(app, summary->uploaded, "iCloud change");

  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
  // Leftover changes return from here as an error, so the completion line is written only for a
  // pass that emptied the outbox.
  if (Status s = upload_merged_revisions(app, engine, library); !s.ok()) return s;
  emit_sync_debug(app, polling_completion_line(first_check));
  return {};
}

// The steps of the manual pass, run with the sync lock held by run_manual_sync. It clears the
// retry delays before uploading, so changes that failed recently are tried again now, and it ends
// by counting the outbox, so success means that nothing is left to upload.
Status manual_pass_steps(AppHandle& app, SyncEngine& engine, const LibraryContext& library) {
  SyncRepository& repository = engine.repository();
  emit_sync_debug(app, "Manual iCloud sync started.");
  emit_progress(app, "Preparing local changes…");
  if (Status s = record_all_workspace_snapshots(engine, library); !s.ok()) return s;
  emit_progress(app, "Checking for newer iCloud changes…");
  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
  // Earlier failed attempts no longer hold changes back.
  if (Status s = repository.clear_upload_retry_delays(); !s.ok()) return s;

  // Reads the pending changes without a delay filter, unlike the listings of the other passes.
  // Past the row limit the rest is dropped without an omission line; the count line still tells
  // the full number.
  auto pending = repository.latest_pending_changes();
  if (!pending.ok()) return pending.status();
  emit_sync_debug(app, "Upload queue contains " + count_text(pending->size()) + " record(s).");
  for (size_t i = 0; i < pending->size() && i < kListedQueueRows; ++i) {
    emit_sync_debug(app, "Waiting to upload: " + sync_change_label((*pending)[i]));
  }
  emit_progress(app, "Uploading " + count_text(pending->size()) + " queued change" +
                         plural(pending->size()) + "…");
  const auto retry_delay = icloud_upload_retry_delay(library);
  // The callback captures `app` by reference, which holds because synchronize calls it while
  // running and a provider keeps no state between calls.
  auto summary = engine.provider().synchronize(
      repository, retry_delay,
      [&app](uint64_t done, uint64_t total) { report_upload_progress(app, done, total); });
  if (!summary.ok()) return summary.status();
  emit_upload_result(app, library, *summary);
  emit_sync_debug(
      app, "Upload completed: " + count_text(summary->uploaded) + " record(s) saved to iCloud.");
  emit_uploaded(app, summary->uploaded, "iCloud change");

  emit_progress(app, "Downloading changes from iCloud…");
  emit_sync_debug(app, "Downloading mapped iCloud folders.");
  if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
  emit_sync_debug(app, "Download completed.");
  emit_activity(app, kDownloadedLatest);

  // Asks for ready rows, not all pending ones: a change whose upload just failed can be held back
  // by the retry delay, and is then caught by the count at the end instead.
  auto merged = repository.upload_ready_changes_after(retry_delay);
  if (!merged.ok()) return merged.status();
  if (!merged->empty()) {
    emit_sync_debug(app, "Uploading " + count_text(merged->size()) + " revision" +
                             plural(merged->size()) + " created while applying iCloud changes.");
    emit_progress(app, "Uploading merged iCloud changes…");
    auto merged_summary = engine.provider().synchronize(
        repository, retry_delay,
        [&app](uint64_t done, uint64_t total) { report_merged_upload_progress(app, done, total); });
    if (!merged_summary.ok()) return merged_summary.status();
    emit_upload_result(app, library, *merged_summary);
    emit_uploaded(app, merged_summary->uploaded, "merged iCloud change");
    // Verified even when nothing went up: the download shows what iCloud holds now.
    emit_sync_debug(app, "Verifying revisions uploaded after download.");
    if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
  }

  emit_progress(app, "Finishing iCloud sync…");
  auto left = repository.pending_change_count();
  if (!left.ok()) return left.status();
  // The debug line and the returned error carry the same text. One row left gives "1 local change
  // still waiting to upload.", three give "3 local changes". The rows stay queued for a later
  // pass.
  if (*left > 0) {
    const auto count = static_cast<uint64_t>(*left);
    const std::string incomplete = "iCloud sync is incomplete: " + count_text(count) +
                                   " local change" + plural(count) + " still waiting to upload.";
    emit_sync_debug(app, incomplete);
    return fail(incomplete);
  }
  return {};
}

}  // namespace

void run_background_sync_pass(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                              const LibraryContext& library,
                              const std::shared_ptr<BackgroundSyncSlot>& slot,
                              bool scan_local_folders) {
  emit_sync_debug(*app, "Background sync started.");
  // The wait for a running pass happens here, after the start line is already on the panel.
  // `closing` is asked only once the lock is held, because the engine may begin to close during
  // the wait; the request is then dropped without a report or retry.
  std::lock_guard lock(engine.sync_lock());
  if (engine.closing()) return;
  const Status s = delayed_pass_steps(*app, engine, library, scan_local_folders);
  if (s.ok()) return;
  report_background_failure(*app, library, kBackgroundSyncLabel, s.message());
  // Asked while the lock is still held, so no other pass slips in before the retry is queued.
  schedule_background_sync_after(engine, app, slot, false, icloud_upload_retry_delay(library),
                                 kRetryMessage);
}

void run_polling_check(AppHandle& app, SyncEngine& engine, const LibraryContext& library,
                       BackgroundSyncSlot& slot, bool first_check) {
  bool delayed_pass_waiting;
  {
    // The slot's mutex is released again before the status is read and the sync lock is tried, so
    // it is never held through a pass.
    std::lock_guard lock(slot.mutex);
    delayed_pass_waiting = slot.request.has_value();
  }
  // A status that cannot be read ends the check as quietly as an unconfigured provider does.
  const auto status = read_sync_status(engine.provider(), engine.repository());
  if (!status.ok() || !status->configured) return;
  // Tries once instead of waiting, so a long pass elsewhere does not tie up this worker. When
  // taken, the lock is held until the function returns, covering both the steps and the failure
  // report.
  std::unique_lock lock(engine.sync_lock(), std::try_to_lock);
  if (!lock.owns_lock() || engine.closing()) return;
  if (delayed_pass_waiting) {
    // The delayed pass uploads the local save first; downloading now could only merge it.
    emit_sync_debug(app, "Deferring remote download until the local save is uploaded.");
    emit_sync_debug(app, polling_completion_line(first_check));
    return;
  }
  const Status s = polling_pass_steps(app, engine, library, first_check);
  if (!s.ok()) report_background_failure(app, library, kAutomaticSyncLabel, s.message());
}

// Closing is answered with an error here, where the background passes just return, because this
// caller is waiting for an outcome.
Status run_manual_sync(AppHandle& app, SyncEngine& engine, const LibraryContext& library) {
  std::lock_guard lock(engine.sync_lock());
  if (engine.closing()) return fail("Could not start iCloud sync.");
  return manual_pass_steps(app, engine, library);
}

// Uploads only the rows that are ready, but judges success by the whole outbox: a row held back by
// its retry delay, refused as a conflict or added by the verifying download makes it fail. With
// nothing ready it goes straight to that count.
Status upload_merged_revisions(AppHandle& app, SyncEngine& engine, const LibraryContext& library) {
  SyncRepository& repository = engine.repository();
  const auto retry_delay = icloud_upload_retry_delay(library);
  auto ready = repository.upload_ready_changes_after(retry_delay);
  if (!ready.ok()) return ready.status();
  if (!ready->empty()) {
    emit_sync_debug(app, "Uploading " + count_text(ready->size()) + " revision" +
                             plural(ready->size()) + " created while applying iCloud changes.");
    auto summary = engine.provider().synchronize(repository, retry_delay, kNoProgress);
    if (!summary.ok()) return summary.status();
    emit_upload_result(app, library, *summary);
    // When every row was refused, nothing new went up to verify, so the extra download is skipped.
    if (summary->uploaded > 0) {
      emit_uploaded(app, summary->uploaded, "merged iCloud change");
      emit_sync_debug(app, "Verifying revisions uploaded after download.");
      if (Status s = engine.download_mapped_workspaces(library, &app); !s.ok()) return s;
    }
  }
  auto left = repository.pending_change_count();
  if (!left.ok()) return left.status();
  if (*left != 0) {
    return fail("iCloud sync partially completed: " + std::to_string(*left) +
                " changes remain queued; automatic retry is scheduled.");
  }
  return {};
}

// Never fails the pass: an empty summary writes nothing, and refused changes count against the
// pass only through the outbox count. Conflicts go to the debug panel alone, while each failure
// also gets its own entry in the error log.
void emit_upload_result(AppHandle& app, const LibraryContext& library,
                        const UploadSummary& summary) {
  if (summary.deferred_conflicts > 0) {
    emit_sync_debug(app, "Deferred " + count_text(summary.deferred_conflicts) + " iCloud conflict" +
                             plural(summary.deferred_conflicts) +
                             " while downloading the current remote version.");
  }
  for (const std::string& failure : summary.failures) {
    emit_sync_debug(app, "Upload partially completed: " + failure);
    log_icloud_error(library, kPartialUploadLabel, failure);
  }
}

std::string sync_change_label(const PendingSyncChange& change) {
  // Parsing with exceptions turned off gives a discarded value for malformed JSON. That is not an
  // object, so the label falls back to the entity id and a damaged payload cannot break the
  // listing.
  const json payload = json::parse(change.payload_json, nullptr, false);
  std::string label = change.entity_id;
  if (payload.is_object()) {
    const auto relative = payload.find("relativePath");
    const auto name = payload.find("name");
    // An empty path counts as missing: type "note" with relativePath "" and name "Inbox" gives
    // "note Inbox". The type checks come before each read because get on a value that is not a
    // string would throw.
    if (relative != payload.end() && relative->is_string() &&
        !relative->get_ref<const std::string&>().empty()) {
      label = relative->get<std::string>();
    } else if (name != payload.end() && name->is_string()) {
      label = name->get<std::string>();
    }
  }
  return change.entity_type + " " + label;
}

// Passes the noun already in the plural, so a total of 1 reads "Uploading 1 of 1 changes…".
void report_upload_progress(AppHandle& app, uint64_t done, uint64_t total) {
  report_progress(app, done, total, "changes");
}

// Differs only in the noun, which tells the second upload of a manual pass from the first, as both
// count from the start.
void report_merged_upload_progress(AppHandle& app, uint64_t done, uint64_t total) {
  report_progress(app, done, total, "merged changes");
}

}  // namespace kestova
