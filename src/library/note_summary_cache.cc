/*
 * Keeps note derivations in a recency-ordered list, with a map from path to list position so that
 * lookup, refresh and eviction need no scan. Both find and store move an entry to the front, and
 * store evicts from the back. The list and the map must change together under the mutex, one map
 * entry per list node.
 */
#include "library/note_summary_cache.h"

#include <algorithm>

#include <sys/stat.h>

#include "base/clock.h"

namespace kestova {

FileStamp file_stamp_of(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec,
                   st.st_ctim.tv_nsec};
}

std::shared_ptr<const NoteDerivation> NoteSummaryCache::find(const std::string& path,
                                                             const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(path);
  if (it == index_.end()) return nullptr;
  if (it->second->second->stamp != stamp) {
    // The list node goes first, because erasing the map entry invalidates the iterator that leads
    // to it.
    entries_.erase(it->second);
    index_.erase(it);
    return nullptr;
  }
  // Splicing relinks the node without invalidating iterators, so the position held in the map
  // stays right.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

void NoteSummaryCache::store(const std::string& path, NoteDerivation derivation) {
  const int64_t latest_seconds =
      std::max(derivation.stamp.mtime_seconds, derivation.stamp.ctime_seconds);
  // With the default of 2, a file last changed in second 100 is refused at 102 and kept from 103.
  const int64_t now_seconds = now_unix_ms() / 1000;
  std::lock_guard lock(mutex_);
  // Whole seconds: a time in the current second is less than a second old.
  if (now_seconds - latest_seconds <= settled_seconds_) {
    if (const auto it = index_.find(path); it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    }
    return;
  }
  auto entry = std::make_shared<const NoteDerivation>(std::move(derivation));
  if (const auto it = index_.find(path); it != index_.end()) {
    // Only the pointer is swapped, so a caller still holding the earlier derivation sees it
    // unchanged.
    it->second->second = std::move(entry);
    entries_.splice(entries_.begin(), entries_, it->second);
    return;
  }
  entries_.emplace_front(path, std::move(entry));
  index_.emplace(path, entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

void NoteSummaryCache::TEST_settle_after(int64_t seconds) {
  std::lock_guard lock(mutex_);
  settled_seconds_ = seconds;
}

size_t NoteSummaryCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kestova
