/*
 * Remembers which paths the program itself has just written, so that watcher events for them can
 * be told from outside changes. Writers leave a mark per path and kind, with a time window and
 * optionally the size and hash of the bytes written. Queries drop expired marks first, then go by
 * the window alone or, in is_own_change, by comparing the file with those bytes. One mutex guards
 * the marks; hashing and file reads happen outside it.
 */
#include "library/own_writes.h"

#include <iterator>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "library/library_context.h"

namespace kestova {

OwnWrites::Content OwnWrites::content_of(std::string_view bytes) {
  return {bytes.size(), sha256_hex(bytes)};
}

void OwnWrites::mark(const fs::path& path, Kind kind, Instant now,
                     std::optional<std::string_view> bytes) {
  const auto lifetime = kind == Kind::kNote ? kRecentAppWriteLifetime : kWatchSuppressionLifetime;
  std::optional<Content> content;
  if (bytes) content = content_of(*bytes);  // hashed before the lock is taken
  // Without bytes both deadlines coincide, so the mark has no life beyond its window.
  const Instant content_deadline = content ? now + kOwnBytesLifetime : now + lifetime;
  std::lock_guard lock(mutex_);
  // Marking the same path and kind again replaces the whole entry; the fresh order number lets
  // is_own_change notice that.
  marks_[{path.native(), kind}] =
      Mark{++next_order_, now + lifetime, content_deadline, std::move(content)};
}

void OwnWrites::drop_expired(Instant now) {
  std::erase_if(marks_, [now](const auto& entry) {
    // A mark past its window stays while its bytes can still be compared, hence both deadlines
    // must have passed.
    return entry.second.deadline <= now && entry.second.content_deadline <= now;
  });
}

bool OwnWrites::covers(const fs::path& path, Kind kind, Instant now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  for (const auto& [key, mark] : marks_) {
    if (key.second != kind || mark.overtaken || mark.deadline <= now) continue;
    const fs::path marked(key.first);
    // A note mark matches that path alone, while a tree mark on /a also covers /a/b.md.
    if (kind == Kind::kNote ? paths_equal(marked, path) : path_starts_with(path, marked)) {
      return true;
    }
  }
  return false;
}

bool OwnWrites::is_own_change(const fs::path& path, Instant now,
                              const std::function<bool(const Content&)>& holds) {
  std::optional<Key> newest;
  Mark decisive{};
  {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    for (const auto& [key, mark] : marks_) {
      // Every mark left has bytes to judge by or is still in its window.
      if (!paths_equal(fs::path(key.first), path)) continue;
      // A path can hold a mark of each kind; with orders 4 and 7, the one numbered 7 decides.
      if (!newest || mark.order > decisive.order) {
        newest = key;
        decisive = mark;
      }
    }
  }
  // Bytes outrank the window: differing content is an outside change even while the window is
  // open.
  if (newest && decisive.content && !decisive.overtaken) {
    if (holds(*decisive.content)) return true;
    std::lock_guard lock(mutex_);
    // Unless the program marked the path again meanwhile, its write is history now.
    const auto it = marks_.find(*newest);
    // If the order went from 5 to 6 during the unlocked read, the verdict concerns the older write
    // and must not spoil the new mark.
    if (it != marks_.end() && it->second.order == decisive.order) it->second.overtaken = true;
    return false;
  }
  // Falling through to covers could let a mark of the other kind or on a parent folder hide the
  // outside change.
  if (newest && decisive.overtaken) return false;
  return covers(path, Kind::kNote, now) || covers(path, Kind::kTree, now);
}

size_t OwnWrites::size() {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

void remember_app_write(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now) {
  if (!is_markdown_path(path)) return;
  context.own_writes->mark(path, OwnWrites::Kind::kNote, now);
}

void remember_app_write(const LibraryContext& context, const fs::path& path, std::string_view text,
                        OwnWrites::Instant now) {
  if (!is_markdown_path(path)) return;
  context.own_writes->mark(path, OwnWrites::Kind::kNote, now, text);
}

bool was_recently_written_by_app(const LibraryContext& context, const fs::path& path,
                                 OwnWrites::Instant now) {
  return context.own_writes->covers(path, OwnWrites::Kind::kNote, now);
}

void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           OwnWrites::Instant now) {
  context.own_writes->mark(path, OwnWrites::Kind::kTree, now);
}

void suppress_watch_events(const LibraryContext& context, const fs::path& path,
                           std::string_view bytes, OwnWrites::Instant now) {
  // Content is compared only for notes, so other paths get the plain timed mark.
  if (!is_markdown_path(path)) return suppress_watch_events(context, path, now);
  context.own_writes->mark(path, OwnWrites::Kind::kTree, now, bytes);
}

bool is_watch_event_suppressed(const LibraryContext& context, const fs::path& path,
                               OwnWrites::Instant now) {
  return context.own_writes->covers(path, OwnWrites::Kind::kTree, now);
}

bool is_own_note_change(const LibraryContext& context, const fs::path& path,
                        OwnWrites::Instant now) {
  return context.own_writes->is_own_change(path, now, [&path](const OwnWrites::Content& content) {
    // A file longer than the program's bytes fails the read.
    auto bytes = read_file_bytes(path, content.size);
    // A failed read, as after a deletion, counts as a mismatch.
    return bytes.ok() && OwnWrites::content_of(*bytes) == content;
  });
}

}  // namespace kestova
