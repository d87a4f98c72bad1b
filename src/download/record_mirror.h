// What this process knows of the records of the linked workspaces, so that a download reads only
// what changed since the one before instead of every record ever uploaded (every note revision
// included), which made a pass cost what the workspace holds rather than what changed in it.
//
// Each linked (workspace, root) keeps the records of the types a workspace download applies, in
// the order a full query answers them, and the change token of the answer they came from. A
// refresh asks the provider for the changes since that token and folds them in; without a token
// (first download of the workspace in this process, a root linked anew), with a token the remote
// store can no longer answer from (another container, a history that no longer reaches back), or
// with a provider that cannot answer by change, every record is read again. The apply itself
// stays as it was: it walks every record and skips what is settled, so nothing depends on a
// change being seen exactly once; a download that fails part-way loses nothing.
//
// Held only in memory: a new process starts with a full read.
//
// Beyond the records, a mirror keeps what the last download needs to be repeated only where
// something changed: after a download that applied every record of a workspace without a
// failure, the next one hands the apply only the records whose items may need applying: those
// of items whose records changed since, and of items whose rows in the sync state store changed
// since (SyncRepository::touched_since: a local edit, a deletion, an upload, a reset; the writes
// of that download included). Applying any other record again would meet the same store and
// change nothing: it is settled, or kept as it was decided. It falls back to the whole workspace
// whenever it cannot tell: the first download, one after a failed or partial one, a record gone
// from the remote store, a record it cannot key, the identity store changed in a way that may
// have moved an identifier to another path (IdentityStore::generation), the store's touch log
// not reaching back far enough. The metadata records are always handed whole. The note
// selection (note_revisions.h) is kept per note, so that only the notes whose records changed
// are chosen again, with the notes that compete with them for a file path.
//
// Threads: any; refreshes of one set of mirrors are serialised.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "download/note_revisions.h"
#include "library/library_context.h"
#include "sync/sync_provider.h"
#include "sync/sync_repository.h"

namespace kestova {

namespace fs = std::filesystem;

// The record types a workspace download reads, one list each, in the remote store's order.
struct WorkspaceRecords {
  std::vector<CloudRecord> folders;          // "Folder"
  std::vector<CloudRecord> notes;            // "Note"
  std::vector<CloudRecord> assets;           // "Asset"
  std::vector<CloudRecord> folder_metadata;  // "FolderMetadata"
  std::vector<CloudRecord> note_metadata;    // "NoteMetadata"

  // The list of `record_type`, or nothing for a type not kept here.
  const std::vector<CloudRecord>* of_type(const std::string& record_type) const;

  // The note list the apply works through (select_note_list), chosen by the mirror; nothing
  // when the apply is to choose it from `notes` itself.
  std::optional<NoteList> note_list;
  // True when `folders`, `notes`, `assets` and `note_list` hold only what may need applying
  // (above); the counts of the whole workspace, for the progress and debug lines, are then:
  bool partial = false;
  size_t all_folder_records = 0;
  size_t all_note_records = 0;
  size_t all_listed_notes = 0;
  // When partial: by entity type ("folder", "note", "asset"), the ids of the items handed.
  std::map<std::string, std::vector<std::string>> candidate_ids;
};

// What the refreshes of one mirror read so far, for tests and the benchmark.
struct MirrorReads {
  size_t full = 0;     // refreshes that read every record
  size_t records = 0;  // records received, all refreshes together
  size_t removed = 0;  // names of records gone, all refreshes together
  size_t partial = 0;  // refreshes that answered only what may need applying
};

class RecordMirrors {
 public:
  // The records of `workspace_id` as the remote store holds them now, for a download into
  // `root`. Nothing (and no error) when the provider cannot answer by change: the caller then
  // reads each type itself. Errors: the provider's.
  // With `store`, the records may be partial (above).
  Result<std::optional<WorkspaceRecords>> refresh(const SyncProvider& provider,
                                                  const LibraryContext& library,
                                                  const std::string& workspace_id,
                                                  const fs::path& root,
                                                  SyncRepository* store = nullptr);

  // The records that the last refresh of the workspace answered were all applied without a
  // failure: the next refresh may answer only what changed after that refresh began.
  void applied(const std::string& workspace_id);

  // Forgets the mirrors of every (workspace, root) not in `linked`: a workspace linked again
  // later starts with a full read.
  void keep_only(const std::set<std::pair<std::string, std::string>>& linked);

  // What the mirror of the workspace read since it was made, when there is one.
  std::optional<MirrorReads> reads(const std::string& workspace_id) const;

 private:
  // Where the sync state store and the identity store stood when a refresh began.
  struct Mark {
    uint64_t touch_position = 0;
    uint64_t identity_generation = 0;
  };
  // The note selection, per note (the key: the note id, or the deleted id of a tombstone).
  struct NoteChoice {
    std::vector<size_t> positions;  // of its records in the Note list, ascending
    std::optional<std::pair<std::string, std::string>> claim;  // (workspace id, relative path)
    size_t tombstones = 0;                                     // in its selection
  };
  struct NoteIndex {
    bool valid = false;
    std::unordered_map<std::string, NoteChoice> notes;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> claimants;
    size_t tombstones = 0;  // of every note's selection
    size_t claims = 0;      // notes with a claim
  };
  struct Mirror {
    std::string root;  // the root's path text
    std::string change_token;
    // By record type: the records in order, and where each name stands.
    std::map<std::string, std::vector<CloudRecord>> records;
    std::map<std::string, std::unordered_map<std::string, size_t>> positions;
    // By record type: the item each record is of (record_key), "" when it has none.
    std::map<std::string, std::vector<std::string>> keys;
    NoteIndex note_index;
    std::optional<Mark> refreshed;  // of the last refresh
    std::optional<Mark> applied;    // of the last refresh whose records were all applied
    MirrorReads reads;
  };
  // What one fold_in changed: by record type, the positions of the records received, and the
  // items they were of before.
  struct Folded {
    bool removed = false;
    std::map<std::string, std::vector<size_t>> positions;
    std::map<std::string, std::set<std::string>> old_keys;
  };

  static void replace_all(Mirror& mirror, RecordChanges changes);
  static Folded fold_in(Mirror& mirror, RecordChanges changes);
  static WorkspaceRecords copy_of(const Mirror& mirror);
  static void rebuild_keys(Mirror& mirror);
  static void rebuild_note_index(Mirror& mirror);
  // Chooses the notes of `changed` again; false when the index cannot follow.
  static bool update_note_index(Mirror& mirror, const std::set<std::string>& changed,
                                std::set<std::pair<std::string, std::string>>& affected_paths);
  static std::optional<WorkspaceRecords> partial_of(Mirror& mirror, const Folded& folded,
                                                    const std::unordered_set<std::string>& touched);

  mutable std::mutex mutex_;
  std::map<std::string, Mirror> mirrors_;  // by workspace id
};

}  // namespace kestova
