// The program's own writes, kept from coming back through the file watchers as changes made by
// another program. One store holds two kinds of mark, each with its own lifetime:
// - kNote: a note command wrote exactly this note. For 1 s a watcher event for that note is not
//   reported to the page; the command records its sync change itself.
// - kTree: a write made outside the note commands (a download writing or removing files, a note
//   rewritten when its conflict markers are split out). For 2 s nothing is reported for the path
//   or anything below it, and nothing asks for a sync or rechecks a folder.
// A new mark of the same path and kind replaces the earlier one; expired marks are dropped
// whenever the store is asked.
//
// Threads: every function may be called from any thread. The store's mutex is held only inside
// them, and nothing else is locked meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kestova {

namespace fs = std::filesystem;

struct LibraryContext;

inline constexpr std::chrono::seconds kRecentAppWriteLifetime{1};
inline constexpr std::chrono::seconds kWatchSuppressionLifetime{2};

class OwnWrites {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Kind { kNote, kTree };

  // Marks `path` until `now` plus the lifetime of `kind`.
  void mark(const fs::path& path, Kind kind, Instant now);
  // True when a live mark of `kind` covers `path`: a kNote mark of the same path (compared by
  // components), a kTree mark of the path or of a folder above it.
  bool covers(const fs::path& path, Kind kind, Instant now);
  // Number of marks kept, live or not yet dropped.
  size_t size();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, Kind>, Instant> deadlines_;  // guarded by mutex_
};

// A kNote mark, for Markdown paths only (others are ignored). The note commands call it before
// and after each change of a note, with the paths before and after a move. `now` is the
// scheduler's clock; the steady clock is the same outside tests.
void remember_app_write(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now = std::chrono::steady_clock::now());

// True when a kNote mark covers `path`.
bool was_recently_written_by_app(const LibraryContext& context, const fs::path& path,
                                 OwnWrites::Instant now = std::chrono::steady_clock::now());

// A kTree mark.
void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           OwnWrites::Instant now = std::chrono::steady_clock::now());

// True when a kTree mark covers `path`.
bool is_watch_event_suppressed(const LibraryContext& context, const fs::path& path,
                               OwnWrites::Instant now = std::chrono::steady_clock::now());

}  // namespace kestova
