/*
 * Marks paths with a deadline and answers whether a path falls under a live mark; no timer runs,
 * as expired marks are dropped by the next query.
 */
#include "library/suppression.h"

#include <iterator>

#include "base/paths.h"
#include "library/app_paths.h"

namespace kestova {

void suppress_watch_events(const AppPaths& paths, const fs::path& path,
                           SuppressedPaths::Instant now) {
  SuppressedPaths& suppressed = *paths.suppressed_paths;
  std::lock_guard lock(suppressed.mutex);
  suppressed.deadlines[path.native()] = now + kWatchSuppressionLifetime;
}

bool is_watch_event_suppressed(const AppPaths& paths, const fs::path& path,
                               SuppressedPaths::Instant now) {
  SuppressedPaths& suppressed = *paths.suppressed_paths;
  std::lock_guard lock(suppressed.mutex);
  // Sweeping first leaves only live marks to scan: one set at 10 s holds at 11.9 s and is gone at
  // 12 s.
  std::erase_if(suppressed.deadlines, [now](const auto& entry) { return entry.second <= now; });
  for (const auto& [marked, deadline] : suppressed.deadlines) {
    if (path_starts_with(path, fs::path(marked))) return true;
  }
  return false;
}

}  // namespace kestova
