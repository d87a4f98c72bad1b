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
// Threads: any; refreshes of one set of mirrors are serialised.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/app_paths.h"
#include "sync/sync_provider.h"

namespace kestova {

namespace fs = std::filesystem;

// The record types a workspace download reads, one list each, in the remote store's order.
struct WorkspaceRecords {
  std::vector<CloudRecord> folders;           // "Folder"
  std::vector<CloudRecord> notes;             // "Note"
  std::vector<CloudRecord> assets;            // "Asset"
  std::vector<CloudRecord> folder_metadata;   // "FolderMetadata"
  std::vector<CloudRecord> note_metadata;     // "NoteMetadata"

  // The list of `record_type`, or nothing for a type not kept here.
  const std::vector<CloudRecord>* of_type(const std::string& record_type) const;
};

// What the refreshes of one mirror read so far, for tests and the benchmark.
struct MirrorReads {
  size_t full = 0;     // refreshes that read every record
  size_t records = 0;  // records received, all refreshes together
  size_t removed = 0;  // names of records gone, all refreshes together
};

class RecordMirrors {
 public:
  // The records of `workspace_id` as the remote store holds them now, for a download into
  // `root`. Nothing (and no error) when the provider cannot answer by change: the caller then
  // reads each type itself. Errors: the provider's.
  Result<std::optional<WorkspaceRecords>> refresh(const SyncProvider& provider,
                                                  const AppPaths& paths,
                                                  const std::string& workspace_id,
                                                  const fs::path& root);

  // Forgets the mirrors of every (workspace, root) not in `linked`: a workspace linked again
  // later starts with a full read.
  void keep_only(const std::set<std::pair<std::string, std::string>>& linked);

  // What the mirror of the workspace read since it was made, when there is one.
  std::optional<MirrorReads> reads(const std::string& workspace_id) const;

 private:
  struct Mirror {
    std::string root;  // the root's path text
    std::string change_token;
    // By record type: the records in order, and where each name stands.
    std::map<std::string, std::vector<CloudRecord>> records;
    std::map<std::string, std::unordered_map<std::string, size_t>> positions;
    MirrorReads reads;
  };

  static void replace_all(Mirror& mirror, RecordChanges changes);
  static void fold_in(Mirror& mirror, RecordChanges changes);
  static WorkspaceRecords copy_of(const Mirror& mirror);

  mutable std::mutex mutex_;
  std::map<std::string, Mirror> mirrors_;  // by workspace id
};

}  // namespace kestova
