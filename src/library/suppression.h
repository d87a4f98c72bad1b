// Echo suppression for writes the program makes outside the note commands: a download from
// iCloud writing or removing files, a note rewritten when its conflict markers are split out.
// For two seconds after such a write the file watcher reports nothing, and nothing asks for a
// sync or rechecks a folder, for the path or anything below it.
//
// Threads: both functions may be called from any thread. The map's mutex is held only inside
// them, and nothing else is locked meanwhile.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace kestova {

namespace fs = std::filesystem;

struct AppPaths;

inline constexpr std::chrono::seconds kWatchSuppressionLifetime{2};

// The suppressed paths of the process, shared by every copy of AppPaths.
struct SuppressedPaths {
  using Instant = std::chrono::steady_clock::time_point;
  std::mutex mutex;
  std::map<std::string, Instant> deadlines;  // path (as given) -> end of its suppression
};

// Suppresses `path` until `now` + 2 s, replacing an earlier deadline of the same path.
void suppress_watch_events(const AppPaths& paths, const fs::path& path,
                           SuppressedPaths::Instant now = std::chrono::steady_clock::now());

// True when `path` equals or lies below (by components) a path whose deadline is after `now`.
// Drops the entries whose deadline is `now` or earlier.
bool is_watch_event_suppressed(const AppPaths& paths, const fs::path& path,
                               SuppressedPaths::Instant now = std::chrono::steady_clock::now());

}  // namespace kestova
