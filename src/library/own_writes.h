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
// A mark made with the bytes the program writes to a note knows what the program left there, and
// the note's own events are then judged by the file rather than by the clock: while the file holds
// those bytes the change is the program's own; once it holds anything else, another program has
// changed it since, and that change and every later one is reported. A time window alone would
// swallow another program's change that came soon after a download or a save. Judged by the file,
// the mark can also outlive its kind's window (kOwnBytesLifetime): on a busy machine the watcher's
// event for a write can come seconds after it, and it must not then pass for another program's.
//
// Threads: every function may be called from any thread. The store's mutex is held only inside
// them, and nothing else is locked meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestova {

namespace fs = std::filesystem;

struct LibraryContext;

inline constexpr std::chrono::seconds kRecentAppWriteLifetime{1};
inline constexpr std::chrono::seconds kWatchSuppressionLifetime{2};
inline constexpr std::chrono::seconds kOwnBytesLifetime{30};

class OwnWrites {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  enum class Kind { kNote, kTree };

  // The bytes the program left at a path, by size and SHA-256 digest.
  struct Content {
    size_t size = 0;
    std::string sha256;
    bool operator==(const Content&) const = default;
  };
  static Content content_of(std::string_view bytes);

  // Marks `path` until `now` plus the lifetime of `kind`, with the bytes the program leaves at the
  // path when they are known.
  void mark(const fs::path& path, Kind kind, Instant now,
            std::optional<std::string_view> bytes = std::nullopt);
  // True when a live mark of `kind` covers `path`: a kNote mark of the same path (compared by
  // components), a kTree mark of the path or of a folder above it. Only the kind's window counts
  // here, with or without bytes.
  bool covers(const fs::path& path, Kind kind, Instant now);
  // True when the latest change of the note at `path` is the program's own. The newest live mark
  // of exactly `path`, of either kind, decides when it knows its bytes (live for
  // kOwnBytesLifetime): by `holds`, which tells
  // whether the file holds them now (called without the store's lock held). When it does not, the
  // mark is overtaken: it covers the path no more until the program marks it again. Without such
  // a mark, any live mark of either kind that covers `path` decides.
  bool is_own_change(const fs::path& path, Instant now,
                     const std::function<bool(const Content&)>& holds);
  // Number of marks kept, live or not yet dropped.
  size_t size();

 private:
  struct Mark {
    uint64_t order;  // later marks have higher numbers
    Instant deadline;          // the end of the kind's window
    Instant content_deadline;  // the end of judging by the bytes; deadline when there are none
    std::optional<Content> content;
    bool overtaken = false;  // another program changed the file since
  };
  using Key = std::pair<std::string, Kind>;

  void drop_expired(Instant now);  // REQUIRES: mutex_ held

  std::mutex mutex_;
  std::map<Key, Mark> marks_;  // guarded by mutex_
  uint64_t next_order_ = 0;    // guarded by mutex_
};

// A kNote mark, for Markdown paths only (others are ignored). The note commands call it before
// and after each change of a note, with the paths before and after a move, and with the text
// when they write one. `now` is the scheduler's clock; the steady clock is the same outside tests.
void remember_app_write(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now = std::chrono::steady_clock::now());
void remember_app_write(const LibraryContext& context, const fs::path& path, std::string_view text,
                        OwnWrites::Instant now = std::chrono::steady_clock::now());

// True when a kNote mark covers `path`.
bool was_recently_written_by_app(const LibraryContext& context, const fs::path& path,
                                 OwnWrites::Instant now = std::chrono::steady_clock::now());

// A kTree mark, with the bytes written when the path is a note the program writes (kept for
// Markdown paths only: no other file's events are judged by their content).
void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           OwnWrites::Instant now = std::chrono::steady_clock::now());
void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           std::string_view bytes,
                           OwnWrites::Instant now = std::chrono::steady_clock::now());

// True when a kTree mark covers `path`.
bool is_watch_event_suppressed(const LibraryContext& context, const fs::path& path,
                               OwnWrites::Instant now = std::chrono::steady_clock::now());

// OwnWrites::is_own_change for the note at `path`, reading the file (at most the marked size
// and one byte more) to tell whether it still holds the program's bytes; a file that cannot be
// read does not.
bool is_own_note_change(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now = std::chrono::steady_clock::now());

}  // namespace kestova
