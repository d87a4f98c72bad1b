/*
 * Holds the state that sync passes share and passes the library's record and schedule calls on to
 * free functions of the same names. Background work goes from the scheduler to one of two worker
 * threads, each created under threads_mutex_ when first needed. The checkpoint job refers to the
 * engine and the store only weakly, so waiting work does not keep them alive. Shutdown starts with
 * close, which raises a flag and then waits for the sync lock.
 */
#include "sync/sync_engine.h"

#include <thread>

#include "sync/background_sync.h"
#include "sync/capture.h"
#include "sync/snapshot_memo.h"

namespace kestova {

namespace {

// Until the full download is installed: the first request of a download alone.
WorkspaceDownload fetch_workspace_records(std::shared_ptr<SyncCoordinator> coordinator) {
  // Only the status is kept and the fetched records are dropped. The lambda shares ownership of
  // the coordinator, so the pointer holds for as long as the function does.
  return [coordinator = std::move(coordinator)](SyncEngine&, const LibraryContext& library,
                                                AppHandle*) {
    return coordinator->provider->fetch_records(library.data_dir, "Workspace", std::nullopt)
        .status();
  };
}

}  // namespace

namespace {

// An engine whose stored context owned a handle to that same engine would form a cycle and never
// be released; library() adds the handle to a copy instead.
LibraryContext without_sync(LibraryContext library) {
  library.sync.reset();
  return library;
}

}  // namespace

// Members are initialised in the order the class declares them, so coordinator_ is already set
// when the fallback download reads it. The parameter of nearly the same name has been moved from
// by then.
SyncEngine::SyncEngine(LibraryContext library, std::shared_ptr<SyncRepository> repository,
                       std::shared_ptr<SyncCoordinator> coordinator, SyncEngineOptions options)
    : library_(without_sync(std::move(library))),
      repository_(std::move(repository)),
      coordinator_(std::move(coordinator)),
      download_(options.download ? std::move(options.download)
                                 : fetch_workspace_records(coordinator_)),
      passes_inline_(options.TEST_passes_on_scheduler_thread),
      snapshot_memo_(std::make_unique<SnapshotMemo>()),
      scheduler_(std::move(options.scheduler)) {}

SyncEngine::~SyncEngine() {
  // The scheduler first, so that no job hands new work to a worker being stopped.
  scheduler_.reset();
  delayed_worker_.reset();
  polling_worker_.reset();
}

// The flag goes up before the lock is tried, so a pass that gets the lock later sees it; it stays
// up even when the answer is false. The lock is tried before the clock is read, so a limit of zero
// succeeds if the lock is free. With a limit of 25 ms and a lock that stays held, the tries come
// at about 0, 10, 20 and 30 ms. The calling thread must not hold the sync lock itself.
bool SyncEngine::close(std::chrono::milliseconds limit) {
  closing_ = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!sync_lock_.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Released at once: a pass waiting for it sees `closing_` and ends, so nothing waits on the
  // engine's workers being stopped.
  sync_lock_.unlock();
  return true;
}

LibraryContext SyncEngine::library() {
  LibraryContext library = library_;
  // Needs an engine owned by a shared_ptr; otherwise shared_from_this throws.
  library.sync = shared_from_this();
  return library;
}

SnapshotMemo& SyncEngine::snapshot_memo() const { return *snapshot_memo_; }

Scheduler& SyncEngine::scheduler() const {
  std::lock_guard lock(threads_mutex_);
  if (!scheduler_) scheduler_ = std::make_shared<Scheduler>();
  return *scheduler_;
}

Status SyncEngine::download_mapped_workspaces(const LibraryContext& library, AppHandle* debug) {
  return download_(*this, library, debug);
}

void SyncEngine::run_on_worker(Worker worker, std::function<void()> work) const {
  if (passes_inline_) {
    work();
    return;
  }
  SerialWorker* thread;
  {
    // The mutex covers only finding or creating the worker. The pointer stays good after it is
    // released because a filled slot is not replaced before the destructor.
    std::lock_guard lock(threads_mutex_);
    auto& slot = worker == Worker::kDelayedPasses ? delayed_worker_ : polling_worker_;
    if (!slot) slot = std::make_unique<SerialWorker>();
    thread = slot.get();
  }
  thread->post(std::move(work));
}

void SyncEngine::checkpoint_later() const {
  // The delay runs from the first call of a burst: calls at 0, 300 and 900 ms share one
  // checkpoint, due at about 1000 ms.
  if (checkpoint_due_->exchange(true)) return;  // the one already due covers this call too
  auto checkpoint = [due = checkpoint_due_, repository = std::weak_ptr(repository_)] {
    // Cleared before the checkpoint starts, so that a call made while it runs schedules another
    // for the changes this one may miss.
    due->store(false);
    // A checkpoint that cannot run now is run by a later commit on its own.
    if (auto alive = repository.lock()) (void)alive->checkpoint();
  };
  scheduler().post_after(kCheckpointDelay,
                         [engine = weak_from_this(), checkpoint = std::move(checkpoint)] {
                           if (const auto alive = engine.lock()) {
                             alive->run_on_worker(Worker::kDelayedPasses, checkpoint);
                           }
                         });
}

std::shared_ptr<const PreparedNoteChanges> SyncEngine::prepare_note_changes(
    const LibraryContext& library, std::span<const NoteChange> changes) {
  // The qualified name is needed: inside the class the plain one would find this method, not the
  // free function.
  return kestova::prepare_note_changes(library, changes);
}

std::vector<Status> SyncEngine::record_note_changes(const LibraryContext& library,
                                                    std::span<const NoteChange> changes,
                                                    const PreparedNoteChanges* prepared) {
  return kestova::record_note_changes(*this, library, changes, prepared);
}

std::vector<Status> SyncEngine::record_folder_changes(const LibraryContext& library,
                                                      std::span<const FolderChange> changes) {
  return kestova::record_folder_changes(*this, library, changes);
}

Status SyncEngine::record_asset_change(const LibraryContext& library, const std::string& asset_id,
                                       const std::optional<std::string>& workspace_id,
                                       const std::filesystem::path& file_path) {
  return kestova::record_asset_change(*this, library, asset_id, workspace_id, file_path);
}

Status SyncEngine::record_metadata_changes(const LibraryContext& library, const json& metadata) {
  return kestova::record_metadata_changes(*this, library, metadata);
}

void SyncEngine::schedule_background_sync_after(
    const LibraryContext& /*library: the engine keeps its own*/, std::shared_ptr<AppHandle> app,
    std::shared_ptr<BackgroundSyncSlot> slot, bool scan_local_folders,
    std::chrono::milliseconds delay, const std::string& message) {
  kestova::schedule_background_sync_after(*this, std::move(app), std::move(slot),
                                          scan_local_folders, delay, message);
}

void SyncEngine::schedule_workspace_import_rechecks(
    const LibraryContext& /*library: the engine keeps its own*/, std::shared_ptr<AppHandle> app,
    std::shared_ptr<BackgroundSyncSlot> slot, const std::filesystem::path& folder) {
  kestova::schedule_workspace_import_rechecks(*this, std::move(app), std::move(slot), folder);
}

}  // namespace kestova
