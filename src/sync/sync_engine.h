// The sync engine's shared state and its side of the library's SyncServices interface. One
// SyncEngine exists per process, built by open_app_paths and reached through AppPaths::sync;
// code in src/sync, src/icloud and src/commands gets at the store, the provider and the sync lock
// through sync_engine(paths).
//
// Threads: the members are constant after construction and each guards itself; every method may
// be called from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "library/app_paths.h"
#include "library/sync_services.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

class SyncEngine final : public SyncServices {
 public:
  SyncEngine(std::shared_ptr<SyncRepository> repository,
             std::shared_ptr<SyncCoordinator> coordinator)
      : repository_(std::move(repository)), coordinator_(std::move(coordinator)) {}
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  SyncRepository& repository() const { return *repository_; }
  const SyncProvider& provider() const { return *coordinator_->provider; }
  // Held for the whole of one sync operation (a pass, a reset, the folder inventory). Always
  // taken before any other lock; guards no data.
  std::mutex& sync_lock() const { return sync_lock_; }

  Status record_note_change(const AppPaths& paths, const std::string& note_id,
                            const std::optional<std::string>& workspace_id,
                            const std::string& folder_id, const std::filesystem::path& note_path,
                            const std::string& content) override;
  std::vector<Status> record_note_changes(const AppPaths& paths,
                                          std::span<const NoteChange> changes) override;
  Status record_folder_change(const AppPaths& paths, const std::string& folder_id,
                              const std::optional<std::string>& workspace_id,
                              const std::filesystem::path& folder_path) override;
  std::vector<Status> record_folder_changes(const AppPaths& paths,
                                            std::span<const FolderChange> changes) override;
  Status record_asset_change(const AppPaths& paths, const std::string& asset_id,
                             const std::optional<std::string>& workspace_id,
                             const std::filesystem::path& file_path) override;
  Status record_metadata_changes(const AppPaths& paths, const json& metadata) override;
  Status store_note_conflict(const AppPaths& paths, const std::filesystem::path& note_path,
                             const StoredNoteConflict& conflict) override;
  Status clear_note_conflict(const AppPaths& paths,
                             const std::filesystem::path& note_path) override;
  std::optional<StoredNoteConflict> parse_conflict_markers(std::string_view text) const override;
  // A no-op: this engine stores no request and runs no delayed pass.
  void schedule_background_sync_after(std::shared_ptr<AppHandle> app,
                                      std::shared_ptr<BackgroundSyncSlot> slot,
                                      bool scan_local_folders, std::chrono::milliseconds delay,
                                      const std::string& message) override;

 private:
  // Constant after construction.
  const std::shared_ptr<SyncRepository> repository_;
  const std::shared_ptr<SyncCoordinator> coordinator_;
  mutable std::mutex sync_lock_;
};

// The engine that open_app_paths installed in `paths`.
// REQUIRES: `paths` was built by open_app_paths (a broken invariant otherwise: the process ends).
SyncEngine& sync_engine(const AppPaths& paths);

}  // namespace kestova
