// The sync engine's shared state and its side of the library's SyncServices interface. One
// SyncEngine exists per process, built by open_library, which hands it back typed beside the
// LibraryContext it installs it in (where the library sees only SyncServices); code in src/sync and
// above that needs the store, the provider, the sync lock or the scheduler is handed the engine
// explicitly. The engine keeps the context it was built with, without its own handle in it.
//
// Background work: delayed passes, polling ticks and folder rechecks are jobs of one Scheduler
// (the engine's own, started at first use, or the process's one handed in at start-up). A job
// only decides; a pass that it starts runs on one of two worker threads of the engine, one for
// delayed passes and one for polling checks, so the scheduler thread never waits for the sync
// lock or the network. Queued work keeps the engine only through the engine's own weak
// reference and takes the context from it when it runs: releasing the last holder of the engine
// drops the work still waiting and lets a running pass finish.
//
// Threads: every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/scheduler.h"
#include "base/serial_worker.h"
#include "library/library_context.h"
#include "library/sync_services.h"
#include "sync/sync_problems.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

// The download half of every sync pass: brings the newer remote records of every linked
// workspace into the local roots (src/download's download of mapped workspaces). Debug lines go to
// `debug` when it is given.
class SyncEngine;
struct SnapshotMemo;
using WorkspaceDownload =
    std::function<Status(SyncEngine& engine, const LibraryContext& library, AppHandle* debug)>;

struct SyncEngineOptions {
  // Empty: a stand-in that only fetches the "Workspace" records from the provider, so that a
  // pass fails exactly where the full download would when the provider cannot reach iCloud.
  WorkspaceDownload download;
  // Empty: the engine starts its own scheduler at first use.
  std::shared_ptr<Scheduler> scheduler;
  // Test hook: passes run inside the scheduler job that starts them instead of on a worker, so
  // a test that drives a manual-clock scheduler sees each pass run within TEST_advance.
  bool TEST_passes_on_scheduler_thread = false;
};

class SyncEngine final : public SyncServices, public std::enable_shared_from_this<SyncEngine> {
 public:
  // `library` is the context the engine is installed in; its `sync` handle is not kept.
  SyncEngine(LibraryContext library, std::shared_ptr<SyncRepository> repository,
             std::shared_ptr<SyncCoordinator> coordinator, SyncEngineOptions options = {});
  // Drops the scheduled work still waiting; a pass already running finishes first.
  ~SyncEngine() override;
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // The context the engine is installed in, with this engine as its `sync`.
  LibraryContext library();

  SyncRepository& repository() const { return *repository_; }
  const SyncProvider& provider() const { return *coordinator_->provider; }
  // Held for the whole of one sync operation (a pass, a reset, the folder inventory). Always
  // taken before any other lock; guards no data.
  std::mutex& sync_lock() const { return sync_lock_; }

  // For quitting: no pass starts from now on, a running one stops before its next note, and the
  // caller waits up to `limit` for it to end. A process that ends in the middle of a note may have
  // written the note's merged text without recording it, and would take that text for the user's
  // own edit after a restart. Answers false when the limit passed first.
  bool close(std::chrono::milliseconds limit);
  // True once close was called: a pass that takes the sync lock then ends without a step.
  bool closing() const { return closing_.load(); }
  // The scheduler of the background work; lives as long as the engine.
  Scheduler& scheduler() const override;

  // What the last workspace snapshot found (snapshot_memo.h).
  SnapshotMemo& snapshot_memo() const;

  // What the downloads could not bring in (sync_problems.h).
  SyncProblems& problems() const { return *problems_; }

  // Checkpoints the sync state store on the worker of delayed passes, off the caller's thread,
  // a moment after the last of a burst of calls: a listing captures its notes in a few batches
  // while it reads the rest, and a checkpoint between two of them would hold the next one up.
  void checkpoint_later() const;
  static constexpr std::chrono::milliseconds kCheckpointDelay{1000};

  // Runs the download half of a pass on the calling thread.
  Status download_mapped_workspaces(const LibraryContext& library, AppHandle* debug);

  enum class Worker { kDelayedPasses, kPolling };
  // Hands `work` to the worker thread of its kind; work waiting there runs in posting order.
  void run_on_worker(Worker worker, std::function<void()> work) const;

  std::vector<Status> record_note_changes(const LibraryContext& library,
                                          std::span<const NoteChange> changes,
                                          const PreparedNoteChanges* prepared) override;
  std::shared_ptr<const PreparedNoteChanges> prepare_note_changes(
      const LibraryContext& library, std::span<const NoteChange> changes) override;
  std::optional<uint64_t> note_capture_epoch() const override {
    return repository_->change_epoch();
  }
  std::vector<Status> record_folder_changes(const LibraryContext& library,
                                            std::span<const FolderChange> changes) override;
  Status record_asset_change(const LibraryContext& library, const std::string& asset_id,
                             const std::optional<std::string>& workspace_id,
                             const std::filesystem::path& file_path) override;
  Status record_metadata_changes(const LibraryContext& library, const json& metadata) override;
  void schedule_background_sync_after(const LibraryContext& library, std::shared_ptr<AppHandle> app,
                                      std::shared_ptr<BackgroundSyncSlot> slot,
                                      bool scan_local_folders, std::chrono::milliseconds delay,
                                      const std::string& message) override;
  void schedule_workspace_import_rechecks(const LibraryContext& library,
                                          std::shared_ptr<AppHandle> app,
                                          std::shared_ptr<BackgroundSyncSlot> slot,
                                          const std::filesystem::path& folder) override;

 private:
  // Constant after construction.
  const LibraryContext library_;  // `sync` empty
  const std::shared_ptr<SyncRepository> repository_;
  const std::shared_ptr<SyncCoordinator> coordinator_;
  const WorkspaceDownload download_;
  const bool passes_inline_;
  const std::unique_ptr<SnapshotMemo> snapshot_memo_;
  const std::unique_ptr<SyncProblems> problems_ = std::make_unique<SyncProblems>();
  mutable std::mutex sync_lock_;
  std::atomic<bool> closing_{false};

  // Started at first use; guarded by threads_mutex_ until then, never replaced afterwards.
  mutable std::mutex threads_mutex_;
  mutable std::shared_ptr<Scheduler> scheduler_;
  mutable std::unique_ptr<SerialWorker> delayed_worker_;
  mutable std::unique_ptr<SerialWorker> polling_worker_;
  // A checkpoint is due and not yet started.
  std::shared_ptr<std::atomic<bool>> checkpoint_due_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kestova
