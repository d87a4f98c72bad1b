#include "sync/snapshots.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/temp_names.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/identity_store.h"
#include "library/note_file_io.h"
#include "library/notes_metadata.h"
#include "library/roots.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/snapshot_memo.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_problems.h"

namespace kestova {

namespace {

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";

struct VanishedEntity {
  std::string entity_type;
  std::string entity_id;
  // A note's revision last confirmed by iCloud, which the deletion removes.
  std::optional<std::string> removed_revision;
};

// True when nothing can be found at `path` any more: asking for its metadata (following links)
// fails, for whatever reason.
bool is_gone(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
}

// Tombstones every live folder, note and attachment of `workspace_id` recorded below `root`
// whose file or folder is gone, all with the same time, in one transaction. A file the memo saw
// in the snapshot of generation `generation` (the one just made) is there without asking again.
Status record_vanished_entities(SyncEngine& engine, const fs::path& root,
                                const std::string& workspace_id, const SnapshotMemo& memo,
                                uint64_t generation) {
  return engine.repository().with_connection(
      SyncRepository::kUpdateMessage, [&](Database& db) -> Status {
        std::vector<VanishedEntity> vanished;
        {
          auto select = db.prepare(
              "SELECT entity_type, entity_id, local_path, remote_payload_json FROM sync_entities"
              " WHERE workspace_id = ?1 AND entity_type IN ('folder', 'note', 'asset')"
              " AND deleted_at_ms IS NULL");
          if (!select.ok()) return select.status();
          select->bind(1, workspace_id);
          for (;;) {
            auto row = select->step();
            if (!row.ok()) return row.status();
            if (!*row) break;
            const auto local_path = select->column_optional_text(2);
            if (!local_path) continue;
            // Met by the walk just made (so below the root and there): the cheaper test first.
            if (const auto seen = memo.entries.find(*local_path);
                seen != memo.entries.end() && seen->second.generation == generation) {
              continue;
            }
            if (!path_starts_with(*local_path, root)) continue;
            if (!is_gone(*local_path)) continue;
            VanishedEntity entity{select->column_text(0), select->column_text(1), std::nullopt};
            if (entity.entity_type == "note") {
              if (const auto confirmed = select->column_optional_text(3)) {
                const std::string revision =
                    payload_string(json::parse(*confirmed, nullptr, false), "revisionId");
                if (!revision.empty()) entity.removed_revision = revision;
              }
            }
            vanished.push_back(std::move(entity));
          }
        }
        if (vanished.empty()) return {};

        const int64_t now = now_unix_ms();
        auto tx = Transaction::begin(db);
        if (!tx.ok()) return tx.status();
        for (const auto& entity : vanished) {
          json tombstone = vanished_entity_tombstone(entity.entity_id, workspace_id, now);
          // What the deletion saw: an edit made elsewhere from an earlier revision, which it never
          // saw, is not deleted with it, whichever reaches iCloud first.
          if (entity.removed_revision) tombstone["parentRevisionId"] = *entity.removed_revision;
          auto text = canonical_json(tombstone);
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

using RowStates = std::unordered_map<std::string, SnapshotMemo::RowState>;

std::string row_key(std::string_view entity_type, std::string_view entity_id) {
  std::string key(entity_type);
  key += '\n';
  key += entity_id;
  return key;
}

// The rows of the live notes and attachments of the workspace, as the memo compares them.
Result<RowStates> load_row_states(SyncEngine& engine, const std::string& workspace_id) {
  // A read: it must not count as a change of the store, so it goes the way note capture does.
  return engine.repository().with_connection_capturing_notes(
      SyncRepository::kReadMessage, [&](Database& db) -> Result<RowStates> {
        auto select = db.prepare(
            "SELECT rowid, entity_type, entity_id, revision, updated_at_ms, workspace_id,"
            " local_path FROM sync_entities WHERE workspace_id = ?1"
            " AND entity_type IN ('note', 'asset') AND deleted_at_ms IS NULL");
        if (!select.ok()) return select.error();
        select->bind(1, workspace_id);
        RowStates out;
        for (;;) {
          auto row = select->step();
          if (!row.ok()) return row.error();
          if (!*row) break;
          out.emplace(row_key(select->column_text(1), select->column_text(2)),
                      SnapshotMemo::RowState{select->column_int64(0), select->column_int64(3),
                                             select->column_int64(4),
                                             select->column_optional_text(5),
                                             select->column_optional_text(6)});
        }
        return out;
      });
}

// The row of one live note or attachment of the workspace, as the memo compares it; nothing
// when there is none.
Result<std::optional<SnapshotMemo::RowState>> load_row_state(SyncEngine& engine,
                                                            const std::string& workspace_id,
                                                            const std::string& entity_type,
                                                            const std::string& entity_id) {
  using Answer = std::optional<SnapshotMemo::RowState>;
  return engine.repository().with_connection_capturing_notes(
      SyncRepository::kReadMessage, [&](Database& db) -> Result<Answer> {
        auto select = db.prepare(
            "SELECT rowid, revision, updated_at_ms, workspace_id, local_path FROM sync_entities"
            " WHERE entity_type = ?1 AND entity_id = ?2 AND workspace_id = ?3"
            " AND entity_type IN ('note', 'asset') AND deleted_at_ms IS NULL");
        if (!select.ok()) return select.error();
        select->bind(1, entity_type).bind(2, entity_id).bind(3, workspace_id);
        auto row = select->step();
        if (!row.ok()) return row.error();
        if (!*row) return Answer();
        return Answer(SnapshotMemo::RowState{
            select->column_int64(0), select->column_int64(1), select->column_int64(2),
            select->column_optional_text(3), select->column_optional_text(4)});
      });
}

// One root's snapshot with the memo: what it skipped, and what it captured (remembered once
// the whole root was captured).
struct Walk {
  SnapshotMemo& memo;
  SyncEngine& engine;
  std::string workspace_id;
  // The entities whose rows changed since the memo's last snapshot (SyncRepository::
  // touched_since), when the store can tell; every other row is as that snapshot left it.
  // Without it, `rows` holds every row of the workspace.
  std::optional<std::unordered_set<std::string>> touched;
  RowStates rows;
  std::string root;
  uint64_t generation;
  uint64_t identity_generation;  // the identity store's, at the start
  int64_t settled_before_ms;  // file times at or after it are too recent to remember
  std::vector<std::pair<std::string, SnapshotMemo::Entry>> captured;
  // The notes that could not be taken up, as the sync status shows them.
  std::vector<SyncProblem> not_taken;

  // Keeps `file` for the status with the reason, unless it is gone (a note deleted while the
  // walk ran is no problem: the next snapshot tombstones it).
  void not_taken_up(const fs::path& file, const std::string& reason) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return;
    const auto below = path_strip_prefix(file, path_from_text(root));
    const std::string shown = reason == kNotUtf8        ? kNoteNotUtf8Reason
                              : reason == kFileTooLarge ? kNoteTooLargeReason
                                                        : reason;
    not_taken.push_back({path_text(below ? *below : file), shown, true});
  }

  // The file's metadata, or nothing when it cannot be read or is too recent to be remembered.
  // With `folder_fd` (the open folder holding it), asked by name: the kernel then walks one
  // component instead of the whole path, which is most of what a walk of an unchanged tree costs.
  std::optional<SnapshotMemo::FileState> file_state(const fs::path& file,
                                                    int folder_fd = -1) const {
    struct stat st;
    const int rc = folder_fd >= 0
                       ? ::fstatat(folder_fd, file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW)
                       : ::lstat(file.c_str(), &st);
    if (rc != 0) return std::nullopt;
    const auto ms = [](const struct timespec& t) {
      return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    };
    if (ms(st.st_mtim) >= settled_before_ms || ms(st.st_ctim) >= settled_before_ms) {
      return std::nullopt;
    }
    return SnapshotMemo::FileState::of(st);
  }

  SnapshotMemo::Entry entry(const SnapshotMemo::FileState& file, const char* entity_type,
                            const std::string& entity_id, const std::string& folder_id,
                            const std::string& workspace_id) const {
    return SnapshotMemo::Entry{file, entity_type, entity_id, folder_id, workspace_id,
                               root, {},   generation, identity_generation};
  }

  // True when the entry's row is as it was when the entry was made.
  bool row_unchanged(const SnapshotMemo::Entry& held) {
    if (touched) {
      if (!touched->contains(SyncRepository::touch_key(held.entity_type, held.entity_id))) {
        return true;
      }
      auto row = load_row_state(engine, workspace_id, held.entity_type, held.entity_id);
      return row.ok() && *row && **row == held.row;
    }
    const auto row = rows.find(row_key(held.entity_type, held.entity_id));
    return row != rows.end() && row->second == held.row;
  }

  // True when the memo's entry for `path` (see known()) was made for this note of this folder
  // and workspace and the note's row is as it was: nothing to read.
  bool unchanged_note(SnapshotMemo::Entry& held, const std::string& folder_id,
                      const std::string& workspace_id) {
    if (held.entity_type != kNoteEntity || held.folder_id != folder_id ||
        held.workspace_id != workspace_id || held.root != root) {
      return false;
    }
    if (!row_unchanged(held)) return false;
    held.generation = generation;
    return true;
  }

  // The entry of `path` when its file is as remembered and its identifiers are known still to
  // be the path's: the caller then needs no identity look-up to compare it.
  SnapshotMemo::Entry* known(const std::string& path, const SnapshotMemo::FileState& file) {
    const auto it = memo.entries.find(path);
    if (it == memo.entries.end() || it->second.file != file ||
        it->second.identity_generation != identity_generation) {
      return nullptr;
    }
    return &it->second;
  }

  // True when the memo holds `wanted` (its row aside) for `path` and the row is as it was.
  bool unchanged(const std::string& path, const SnapshotMemo::Entry& wanted) {
    const auto it = memo.entries.find(path);
    if (it == memo.entries.end()) return false;
    SnapshotMemo::Entry& held = it->second;
    if (held.file != wanted.file || held.entity_type != wanted.entity_type ||
        held.entity_id != wanted.entity_id || held.folder_id != wanted.folder_id ||
        held.workspace_id != wanted.workspace_id || held.root != wanted.root) {
      return false;
    }
    if (!row_unchanged(held)) return false;
    held.generation = generation;
    return true;
  }
};

// A note read during a snapshot, captured with the other notes of its folder in one batch.
struct ReadNote {
  fs::path path;
  std::string content;
  std::string note_id;
};

// The note's text, or why it cannot be: the system's text, kNotUtf8, or kFileTooLarge for a
// note larger than the editor can hold, which is then not read.
Result<std::string> note_text(const fs::path& file) {
  auto content = read_file_bytes(file, kMaxEditableNoteBytes);
  if (content.ok() && !is_valid_utf8(*content)) return fail(kNotUtf8);
  return content;
}

// The notes of one folder share its folder id and its workspace (a root is a folder, so the
// deepest root holding a note holds its folder too); one transaction records them all.
Status capture_folder_notes(SyncEngine& engine, const LibraryContext& library,
                            const std::string& folder_id,
                            const std::optional<std::string>& workspace,
                            const std::vector<ReadNote>& notes) {
  if (notes.empty()) return {};
  // Every text was checked to be UTF-8 on reading; outside a workspace none is needed.
  std::vector<std::string> texts;
  texts.reserve(notes.size());
  for (const ReadNote& note : notes) {
    texts.emplace_back();
    if (workspace) append_json_string(texts.back(), note.content);
  }
  std::vector<NoteChange> changes;
  changes.reserve(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    changes.push_back({notes[i].note_id, workspace, folder_id, notes[i].path, texts[i]});
  }
  for (Status& s : record_note_changes(engine, library, changes)) {
    if (!s.ok()) return s;
  }
  return {};
}

Status snapshot_asset(SyncEngine& engine, const LibraryContext& library, const fs::path& file,
                      Walk* walk) {
  std::optional<SnapshotMemo::FileState> state;
  if (walk != nullptr) state = walk->file_state(file);  // before the file is read
  auto asset_id = identity_for_path(library, IdentityKind::kAsset, file);
  if (!asset_id.ok()) return asset_id.status();
  auto workspace = synced_workspace_id_for_path(library, file);
  if (!workspace.ok()) return workspace.status();
  std::optional<SnapshotMemo::Entry> entry;
  if (state && *workspace) {
    entry = walk->entry(*state, kAssetEntity, *asset_id, std::string(), **workspace);
    if (walk->unchanged(file.native(), *entry)) return {};
  }
  if (Status s = record_asset_change(engine, library, *asset_id, *workspace, file); !s.ok()) {
    return s;
  }
  if (entry) walk->captured.emplace_back(file.native(), std::move(*entry));
  return {};
}

Status snapshot_folder(SyncEngine& engine, const LibraryContext& library, const fs::path& folder,
                       Walk* walk);

// An entry's type as the directory listing gives it, without following a link; the file system
// is asked only when the listing does not say (symlink_status would ask it for every entry).
Result<fs::file_type> listed_type(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fail(error_text(ec));
  // Not a link, so what follows it is the entry itself.
  const bool regular = entry.is_regular_file(ec);
  if (ec) return fail(error_text(ec));
  if (regular) return fs::file_type::regular;
  const bool directory = entry.is_directory(ec);
  if (ec) return fail(error_text(ec));
  return directory ? fs::file_type::directory : fs::file_type::unknown;
}

}  // namespace

Status snapshot_folder(SyncEngine& engine, const LibraryContext& library, const fs::path& folder) {
  return snapshot_folder(engine, library, folder, nullptr);
}

namespace {

Status snapshot_folder(SyncEngine& engine, const LibraryContext& library, const fs::path& folder,
                       Walk* walk) {
  auto folder_id = identity_for_path(library, IdentityKind::kFolder, folder);
  if (!folder_id.ok()) return folder_id.status();
  auto workspace = synced_workspace_id_for_path(library, folder);
  if (!workspace.ok()) return workspace.status();
  if (Status s = record_folder_change(engine, library, *folder_id, *workspace, folder); !s.ok())
    return s;

  std::vector<ReadNote> notes;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(error_text(ec));
  // For the metadata of its files (Walk::file_state); without it they are asked by path.
  struct FolderFd {
    int fd;
    ~FolderFd() {
      if (fd >= 0) ::close(fd);
    }
  } folder_fd{walk != nullptr ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().native();
    if (name == ".git" || name == ".DS_Store") continue;
    // What a save cut short by a crash left behind: the note itself holds its old content.
    if (is_atomic_write_temp_name(name)) continue;
    auto listed = listed_type(*it);
    if (!listed.ok()) return listed.status();
    const fs::file_status type(*listed);
    Status s;
    if (fs::is_regular_file(type) && is_markdown_path(entry)) {
      std::optional<SnapshotMemo::Entry> remembered;
      if (walk != nullptr && *workspace) {
        if (auto state = walk->file_state(entry, folder_fd.fd)) {  // before the file is read
          std::string note_id;
          if (auto* held = walk->known(entry.native(), *state)) {
            if (walk->unchanged_note(*held, *folder_id, **workspace)) continue;
            note_id = held->entity_id;
          } else {
            auto looked_up = identity_for_path(library, IdentityKind::kNote, entry);
            if (!looked_up.ok()) return looked_up.status();
            note_id = std::move(*looked_up);
          }
          remembered = walk->entry(*state, kNoteEntity, note_id, *folder_id, **workspace);
          if (walk->unchanged(entry.native(), *remembered)) continue;
        }
      }
      auto text = note_text(entry);
      if (!text.ok()) {
        if (walk == nullptr) return text.status();
        // One note that cannot go up must not hold back every other: it is left as it is and
        // shown as not synced until it can be read. A note of a root inside this one is shown
        // by the snapshot of that root, the one whose workspace would carry it.
        if (*workspace == walk->workspace_id) walk->not_taken_up(entry, text.message());
        continue;
      }
      auto note_id = identity_for_path(library, IdentityKind::kNote, entry);
      if (!note_id.ok()) return note_id.status();
      if (remembered && *note_id != remembered->entity_id) remembered.reset();
      notes.push_back({entry, std::move(*text), std::move(*note_id)});
      if (remembered) walk->captured.emplace_back(entry.native(), std::move(*remembered));
    } else if (fs::is_regular_file(type)) {
      s = snapshot_asset(engine, library, entry, walk);
    } else if (fs::is_directory(type)) {
      s = snapshot_folder(engine, library, entry, walk);
    }  // anything else, symbolic links included, is never recorded or followed
    if (!s.ok()) return s;
  }
  if (ec) return fail(error_text(ec));  // reading the next entry failed
  return capture_folder_notes(engine, library, *folder_id, *workspace, notes);
}

// snapshot_folder of a linked root, skipping what the memo knows unchanged, then remembering
// what it captured.
Status snapshot_root(SyncEngine& engine, const LibraryContext& library, const fs::path& root,
                     const std::string& workspace_id) {
  SnapshotMemo& memo = engine.snapshot_memo();
  // Where the store's touch log stands before any row is compared: what changes after this is
  // seen by the next snapshot.
  const std::string root_text = path_text(root);
  std::optional<uint64_t> since;
  if (const auto it = memo.touch_positions.find(root_text); it != memo.touch_positions.end()) {
    since = it->second;
    memo.touch_positions.erase(it);  // set again once this snapshot has compared every entry
  }
  auto log = engine.repository().touched_since(since);
  if (!log.ok()) return log.status();
  const uint64_t started_at = log->first;
  // Many rows changed (a first capture, a large download): one read of them all costs less than
  // one per entry.
  constexpr size_t kFewTouched = 1024;
  if (log->second && log->second->size() > kFewTouched) log->second.reset();
  RowStates rows;
  if (!log->second) {
    auto all = load_row_states(engine, workspace_id);
    if (!all.ok()) return all.status();
    rows = std::move(*all);
  }
  Walk walk{memo,
            engine,
            workspace_id,
            std::move(log->second),
            std::move(rows),
            root_text,
            ++memo.generation,
            library.identity_store->generation(),
            now_unix_ms() - memo.settled_after_ms,
            {}};
  if (Status s = snapshot_folder(engine, library, root, &walk); !s.ok()) return s;
  for (const SyncProblem& problem :
       engine.problems().replace_local(workspace_id, std::move(walk.not_taken))) {
    log_icloud_error(library, kNotSyncedLabel, problem.item + ": " + problem.reason);
  }
  // The rows the captures left, for what they read: one by one while they are few.
  constexpr size_t kFewCaptured = 256;
  std::optional<RowStates> after;
  if (walk.captured.size() > kFewCaptured) {
    auto all = load_row_states(engine, workspace_id);
    if (!all.ok()) return all.status();
    after = std::move(*all);
  }
  for (auto& [path, entry] : walk.captured) {
    std::optional<SnapshotMemo::RowState> row;
    if (after) {
      const auto found = after->find(row_key(entry.entity_type, entry.entity_id));
      if (found != after->end()) row = found->second;
    } else {
      auto one = load_row_state(engine, workspace_id, entry.entity_type, entry.entity_id);
      if (!one.ok()) return one.status();
      row = std::move(*one);
    }
    if (!row) {
      memo.entries.erase(path);
      continue;
    }
    entry.row = std::move(*row);
    memo.entries.insert_or_assign(path, std::move(entry));
  }
  // Files of this root that the walk no longer met.
  std::erase_if(memo.entries, [&](const auto& item) {
    return item.second.root == walk.root && item.second.generation != walk.generation;
  });
  memo.touch_positions[root_text] = started_at;
  return {};
}

}  // namespace

Status record_all_workspace_snapshots(SyncEngine& engine, const LibraryContext& library) {
  SyncRepository& repository = engine.repository();
  std::lock_guard memo_lock(engine.snapshot_memo().mutex);
  bool any_linked = false;
  for (const fs::path& root : load_folder_roots(library.data_dir)) {
    auto linked = synced_workspace_id_for_path(library, root);
    if (!linked.ok()) return linked.status();
    if (!*linked) continue;  // roots not linked to iCloud are not captured
    auto workspace = synced_workspace_id_for_path(library, root);
    if (!workspace.ok()) return workspace.status();
    if (!*workspace) return fail("This local root is not linked to iCloud.");
    any_linked = true;
    const std::string& id = **workspace;
    if (Status s = repository.record_entity_change(kWorkspaceEntity, id, id, root,
                                                   workspace_payload(id, root));
        !s.ok()) {
      return s;
    }
    if (Status s = snapshot_root(engine, library, root, id); !s.ok()) return s;
    // Unlinked meanwhile: its entities are no longer this computer's to delete.
    auto still_linked = synced_workspace_id_for_path(library, root);
    if (!still_linked.ok()) return still_linked.status();
    if (!*still_linked) continue;
    if (Status s = record_vanished_entities(engine, root, **still_linked, engine.snapshot_memo(),
                                            engine.snapshot_memo().generation);
        !s.ok()) {
      return s;
    }
  }
  if (!any_linked) return {};
  auto metadata = load_notes_metadata(library);
  if (!metadata.ok()) return metadata.status();
  return record_metadata_changes(engine, library, *metadata);
}

}  // namespace kestova
