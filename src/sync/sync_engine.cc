#include "sync/sync_engine.h"

#include <cstdio>
#include <cstdlib>

#include "sync/capture.h"
#include "sync/note_conflicts.h"

namespace kestova {

Status SyncEngine::record_note_change(const AppPaths& paths, const std::string& note_id,
                                      const std::optional<std::string>& workspace_id,
                                      const std::string& folder_id,
                                      const std::filesystem::path& note_path,
                                      const std::string& content) {
  return kestova::record_note_change(paths, note_id, workspace_id, folder_id, note_path, content);
}

std::vector<Status> SyncEngine::record_note_changes(const AppPaths& paths,
                                                    std::span<const NoteChange> changes) {
  return kestova::record_note_changes(paths, changes);
}

std::vector<Status> SyncEngine::record_folder_changes(const AppPaths& paths,
                                                      std::span<const FolderChange> changes) {
  return kestova::record_folder_changes(paths, changes);
}

Status SyncEngine::record_folder_change(const AppPaths& paths, const std::string& folder_id,
                                        const std::optional<std::string>& workspace_id,
                                        const std::filesystem::path& folder_path) {
  return kestova::record_folder_change(paths, folder_id, workspace_id, folder_path);
}

Status SyncEngine::record_asset_change(const AppPaths& paths, const std::string& asset_id,
                                       const std::optional<std::string>& workspace_id,
                                       const std::filesystem::path& file_path) {
  return kestova::record_asset_change(paths, asset_id, workspace_id, file_path);
}

Status SyncEngine::record_metadata_changes(const AppPaths& paths, const json& metadata) {
  return kestova::record_metadata_changes(paths, metadata);
}

Status SyncEngine::store_note_conflict(const AppPaths& paths,
                                       const std::filesystem::path& note_path,
                                       const StoredNoteConflict& conflict) {
  return kestova::store_note_conflict(paths, note_path, conflict);
}

Status SyncEngine::clear_note_conflict(const AppPaths& paths,
                                       const std::filesystem::path& note_path) {
  return kestova::clear_note_conflict(paths, note_path);
}

std::optional<StoredNoteConflict> SyncEngine::parse_conflict_markers(std::string_view text) const {
  return kestova::parse_conflict_markers(text);
}

void SyncEngine::schedule_background_sync_after(std::shared_ptr<AppHandle>,
                                                std::shared_ptr<BackgroundSyncSlot>, bool,
                                                std::chrono::milliseconds, const std::string&) {}

SyncEngine& sync_engine(const AppPaths& paths) {
  auto* engine = dynamic_cast<SyncEngine*>(paths.sync.get());
  if (engine == nullptr) {
    std::fputs("Kestova: the sync engine was used before open_app_paths installed it\n", stderr);
    std::abort();
  }
  return *engine;
}

}  // namespace kestova
