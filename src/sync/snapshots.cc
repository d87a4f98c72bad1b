#include "sync/snapshots.h"

#include <string>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/temp_names.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/identity_store.h"
#include "library/notes_metadata.h"
#include "library/roots.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace {

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";

struct VanishedEntity {
  std::string entity_type;
  std::string entity_id;
};

// True when nothing can be found at `path` any more: asking for its metadata (following links)
// fails, for whatever reason.
bool is_gone(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
}

// Tombstones every live folder, note and attachment of `workspace_id` recorded below `root`
// whose file or folder is gone, all with the same time, in one transaction.
Status record_vanished_entities(SyncEngine& engine, const AppPaths& paths, const fs::path& root,
                                const std::string& workspace_id) {
  return engine.repository().with_connection(
      SyncRepository::kUpdateMessage, [&](Database& db) -> Status {
        std::vector<VanishedEntity> vanished;
        {
          auto select = db.prepare(
              "SELECT entity_type, entity_id, local_path FROM sync_entities"
              " WHERE workspace_id = ?1 AND entity_type IN ('folder', 'note', 'asset')"
              " AND deleted_at_ms IS NULL");
          if (!select.ok()) return select.status();
          select->bind(1, workspace_id);
          for (;;) {
            auto row = select->step();
            if (!row.ok()) return row.status();
            if (!*row) break;
            const auto local_path = select->column_optional_text(2);
            if (!local_path || !path_starts_with(*local_path, root) || !is_gone(*local_path)) {
              continue;
            }
            vanished.push_back({select->column_text(0), select->column_text(1)});
          }
        }
        if (vanished.empty()) return {};

        const int64_t now = now_unix_ms();
        auto tx = Transaction::begin(db);
        if (!tx.ok()) return tx.status();
        for (const auto& entity : vanished) {
          auto text =
              canonical_json(vanished_entity_tombstone(entity.entity_id, workspace_id, now));
          if (!text.ok()) return text.status();
          auto update = db.prepare(
              "UPDATE sync_entities SET payload_json = ?1, revision = revision + 1,"
              " deleted_at_ms = ?2, updated_at_ms = ?2 WHERE entity_type = ?3 AND entity_id = ?4");
          if (!update.ok()) return update.status();
          update->bind(1, *text).bind(2, now).bind(3, entity.entity_type).bind(4, entity.entity_id);
          if (Status s = update->run(); !s.ok()) return s;
          auto queue = db.prepare(
              "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json,"
              " queued_at_ms) VALUES (?1, ?2, ?3, 'upsert', ?4, ?5)");
          if (!queue.ok()) return queue.status();
          queue->bind(1, new_uuid_v4())
              .bind(2, entity.entity_type)
              .bind(3, entity.entity_id)
              .bind(4, *text)
              .bind(5, now);
          if (Status s = queue->run(); !s.ok()) return s;
        }
        return (*tx)->commit();
      });
}

// A note read during a snapshot, captured with the other notes of its folder in one batch.
struct ReadNote {
  fs::path path;
  std::string content;
  std::string note_id;
};

Result<ReadNote> read_note(const AppPaths& paths, const fs::path& file) {
  auto content = read_file_bytes(file);
  if (!content.ok()) return content.error();
  if (!is_valid_utf8(*content)) return fail(kNotUtf8);
  auto note_id = identity_for_path(paths, IdentityKind::kNote, file);
  if (!note_id.ok()) return note_id.error();
  return ReadNote{file, std::move(*content), std::move(*note_id)};
}

// The notes of one folder share its folder id and its workspace (a root is a folder, so the
// deepest root holding a note holds its folder too); one transaction records them all.
Status capture_folder_notes(SyncEngine& engine, const AppPaths& paths,
                            const std::string& folder_id,
                            const std::optional<std::string>& workspace,
                            const std::vector<ReadNote>& notes) {
  if (notes.empty()) return {};
  std::vector<NoteChange> changes;
  changes.reserve(notes.size());
  for (const ReadNote& note : notes) {
    changes.push_back({note.note_id, workspace, folder_id, note.path, note.content});
  }
  for (Status& s : record_note_changes(engine, paths, changes)) {
    if (!s.ok()) return s;
  }
  return {};
}

Status snapshot_asset(SyncEngine& engine, const AppPaths& paths, const fs::path& file) {
  auto asset_id = identity_for_path(paths, IdentityKind::kAsset, file);
  if (!asset_id.ok()) return asset_id.status();
  auto workspace = synced_workspace_id_for_path(paths, file);
  if (!workspace.ok()) return workspace.status();
  return record_asset_change(engine, paths, *asset_id, *workspace, file);
}

}  // namespace

Status snapshot_folder(SyncEngine& engine, const AppPaths& paths, const fs::path& folder) {
  auto folder_id = identity_for_path(paths, IdentityKind::kFolder, folder);
  if (!folder_id.ok()) return folder_id.status();
  auto workspace = synced_workspace_id_for_path(paths, folder);
  if (!workspace.ok()) return workspace.status();
  if (Status s = record_folder_change(engine, paths, *folder_id, *workspace, folder); !s.ok())
    return s;

  std::vector<ReadNote> notes;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().native();
    if (name == ".git" || name == ".DS_Store") continue;
    // What a save cut short by a crash left behind: the note itself holds its old content.
    if (is_atomic_write_temp_name(name)) continue;
    const fs::file_status type = it->symlink_status(ec);
    if (ec) return fail(error_text(ec));
    Status s;
    if (fs::is_regular_file(type) && is_markdown_path(entry)) {
      auto note = read_note(paths, entry);
      if (!note.ok()) return note.status();
      notes.push_back(std::move(*note));
    } else if (fs::is_regular_file(type)) {
      s = snapshot_asset(engine, paths, entry);
    } else if (fs::is_directory(type)) {
      s = snapshot_folder(engine, paths, entry);
    }  // anything else, symbolic links included, is never recorded or followed
    if (!s.ok()) return s;
  }
  if (ec) return fail(error_text(ec));  // reading the next entry failed
  return capture_folder_notes(engine, paths, *folder_id, *workspace, notes);
}

Status record_all_workspace_snapshots(SyncEngine& engine, const AppPaths& paths) {
  SyncRepository& repository = engine.repository();
  bool any_linked = false;
  for (const fs::path& root : load_folder_roots(paths.data_dir)) {
    auto linked = synced_workspace_id_for_path(paths, root);
    if (!linked.ok()) return linked.status();
    if (!*linked) continue;  // roots not linked to iCloud are not captured
    auto workspace = synced_workspace_id_for_path(paths, root);
    if (!workspace.ok()) return workspace.status();
    if (!*workspace) return fail("This local root is not linked to iCloud.");
    any_linked = true;
    const std::string& id = **workspace;
    if (Status s = repository.record_entity_change(kWorkspaceEntity, id, id, root,
                                                   workspace_payload(id, root));
        !s.ok()) {
      return s;
    }
    if (Status s = snapshot_folder(engine, paths, root); !s.ok()) return s;
    // Unlinked meanwhile: its entities are no longer this computer's to delete.
    auto still_linked = synced_workspace_id_for_path(paths, root);
    if (!still_linked.ok()) return still_linked.status();
    if (!*still_linked) continue;
    if (Status s = record_vanished_entities(engine, paths, root, **still_linked); !s.ok()) return s;
  }
  if (!any_linked) return {};
  auto metadata = load_notes_metadata(paths);
  if (!metadata.ok()) return metadata.status();
  return record_metadata_changes(engine, paths, *metadata);
}

}  // namespace kestova
