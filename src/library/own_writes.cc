#include "library/own_writes.h"

#include <iterator>

#include "base/paths.h"
#include "library/library_context.h"

namespace kestova {

void OwnWrites::mark(const fs::path& path, Kind kind, Instant now) {
  const auto lifetime = kind == Kind::kNote ? kRecentAppWriteLifetime : kWatchSuppressionLifetime;
  std::lock_guard lock(mutex_);
  deadlines_[{path.native(), kind}] = now + lifetime;
}

bool OwnWrites::covers(const fs::path& path, Kind kind, Instant now) {
  std::lock_guard lock(mutex_);
  std::erase_if(deadlines_, [now](const auto& entry) { return entry.second <= now; });
  for (const auto& [key, deadline] : deadlines_) {
    if (key.second != kind) continue;
    const fs::path marked(key.first);
    if (kind == Kind::kNote ? paths_equal(marked, path) : path_starts_with(path, marked)) {
      return true;
    }
  }
  return false;
}

size_t OwnWrites::size() {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

void remember_app_write(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now) {
  if (!is_markdown_path(path)) return;
  context.own_writes->mark(path, OwnWrites::Kind::kNote, now);
}

bool was_recently_written_by_app(const LibraryContext& context, const fs::path& path,
                                 OwnWrites::Instant now) {
  return context.own_writes->covers(path, OwnWrites::Kind::kNote, now);
}

void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           OwnWrites::Instant now) {
  context.own_writes->mark(path, OwnWrites::Kind::kTree, now);
}

bool is_watch_event_suppressed(const LibraryContext& context, const fs::path& path,
                               OwnWrites::Instant now) {
  return context.own_writes->covers(path, OwnWrites::Kind::kTree, now);
}

}  // namespace kestova
