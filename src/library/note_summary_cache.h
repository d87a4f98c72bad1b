// The note summary cache: what building a note's summary derives from its file (modification
// time, preview title, attachment counts and previews), its identifier, and what the sync
// capture last compared,
// kept between listings so that a note whose file did not change costs a stat and a lookup
// instead of a read.
//
// An entry is keyed by the note's path and valid only for the exact file it was derived from:
// device, inode, size, and modification and status-change times with nanoseconds. The
// status-change time moves on every write and no tool can set it back, so a file rewritten in
// place with its old size and modification time restored still misses. A file changed again
// within the file system's clock tick after it was read could keep its stamp; entries are
// therefore taken only from files whose times both lie a few seconds in the past.
// Correctness never depends on the cache: a miss reads the file.
//
// Memory is bounded: beyond its capacity the least recently used entry is dropped.
//
// Threads: any thread; one mutex guards the entries and is never held while calling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/links.h"

struct stat;

namespace kestova {

// Which version of a file a cached entry was derived from.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
  int64_t ctime_seconds = 0;
  int64_t ctime_nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp_of(const struct stat& st);

// What a capture of the note's text found or wrote, under these identifiers and at this
// epoch of the sync state store (SyncServices::note_capture_epoch).
struct CapturedNote {
  std::string note_id;
  std::string folder_id;
  std::string workspace_id;
  uint64_t epoch = 0;

  bool operator==(const CapturedNote&) const = default;
};

// A note's identifier as the identity store gave it at this generation of the store
// (IdentityStore::generation).
struct RememberedIdentity {
  std::string note_id;
  uint64_t generation = 0;

  bool operator==(const RememberedIdentity&) const = default;
};

// What a summary takes from a note's file, its identifier, and the capture of that same text.
struct NoteDerivation {
  FileStamp stamp;
  double mtime_ms = 0;
  std::string preview_title;
  AttachmentCounts attachment_counts;
  std::vector<AttachmentPreview> attachment_previews;
  std::optional<CapturedNote> captured;
  std::optional<RememberedIdentity> identity;
};

class NoteSummaryCache {
 public:
  // Room for this many notes: more than a large library lists in a session.
  static constexpr size_t kDefaultCapacity = 100'000;

  explicit NoteSummaryCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  NoteSummaryCache(const NoteSummaryCache&) = delete;
  NoteSummaryCache& operator=(const NoteSummaryCache&) = delete;

  // The entry of `path` when it was derived from a file with exactly `stamp`, marked most
  // recently used; null otherwise. An entry with another stamp is dropped. An entry is never
  // changed once stored, so the caller may keep it.
  std::shared_ptr<const NoteDerivation> find(const std::string& path, const FileStamp& stamp);

  // Keeps `derivation` as the entry of `path`, replacing an earlier one, and drops the least
  // recently used entry beyond the capacity. A file changed within the last kSettledSeconds is
  // not kept (and an earlier entry of its path dropped): a change within the same clock tick
  // could leave its stamp as it is. Times in the future are never settled.
  void store(const std::string& path, NoteDerivation derivation);

  size_t size() const;

  static constexpr int64_t kSettledSeconds = 2;
  // Test hook: keep entries of files changed `seconds` or more ago (negative: every file), so
  // that a test need not wait for its files to settle.
  void TEST_settle_after(int64_t seconds);

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const NoteDerivation>>;

  const size_t capacity_;
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  int64_t settled_seconds_ = kSettledSeconds;
  // Most recently used first.
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace kestova
