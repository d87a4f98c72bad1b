// What the last workspace snapshot found at each note and attachment, so that the next one reads
// (and hashes) only the files that changed. A snapshot reads every file of a linked root because
// it cannot know what changed; most passes change nothing local, and reading the whole workspace
// made each pass cost what the workspace holds.
//
// A file counts as unchanged when all of these are as the snapshot that captured it left them:
// - its metadata (device, inode, size, mode, modification and status-change times: a write of
//   any kind moves the status-change time, which no program can set back);
// - the identifiers its capture used (the item's, its folder's, its workspace's) and its root;
// - the item's row in the sync state store (row id, revision, update time, workspace, path).
//   Every operation that changes what a capture compares against moves the revision or the update
//   time, and a row deleted and made again gets another row id; a missing or deleted row is never
//   unchanged.
// The metadata is read before the file, so a write during the read is seen by the next snapshot.
// File times move in coarse steps (a few milliseconds, whole seconds on some file systems), so two
// writes of the same size close together can leave the same metadata: a file whose times are
// not clearly older than the snapshot that read it is not remembered, and is read again next time.
//
// Held only in memory by the sync engine; guarded by its mutex, held for a whole snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/stat.h>

namespace kestova {

struct SnapshotMemo {
  struct FileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    uint32_t mode = 0;
    int64_t modified_s = 0, modified_ns = 0;
    int64_t changed_s = 0, changed_ns = 0;
    bool operator==(const FileState&) const = default;

    static FileState of(const struct stat& st) {
      return FileState{static_cast<uint64_t>(st.st_dev),  static_cast<uint64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_size),  static_cast<uint32_t>(st.st_mode),
                       st.st_mtim.tv_sec,                 st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec,                 st.st_ctim.tv_nsec};
    }
  };
  struct RowState {
    int64_t row_id = 0;
    int64_t revision = 0;
    int64_t updated_at_ms = 0;
    std::optional<std::string> workspace_id;
    std::optional<std::string> local_path;
    bool operator==(const RowState&) const = default;
  };
  struct Entry {
    FileState file;
    std::string entity_type;
    std::string entity_id;
    std::string folder_id;  // notes only
    std::string workspace_id;
    std::string root;
    RowState row;
    uint64_t generation = 0;  // of the snapshot that last met the file
    // The identity store's generation before the identifiers were looked up: while the store
    // still has it, they are still those of the paths (IdentityStore::generation).
    uint64_t identity_generation = 0;
  };

  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;  // by the file's path (its bytes)
  uint64_t generation = 0;
  // By root: the sync state store's touch log position (SyncRepository::touched_since) from
  // which the rows of the root's entries are known unchanged: where the last snapshot of the
  // root that compared them all began. None: the rows are loaded and compared.
  std::map<std::string, uint64_t> touch_positions;
  // How much older than the snapshot's start a file's times must be for it to be remembered.
  // Tests shorten it.
  int64_t settled_after_ms = 3000;
};

}  // namespace kestova
