#include "library/note_search.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>  // memmem
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/threads.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "base/whitespace.h"
#include "library/folder_tree.h"
#include "library/note_summaries.h"
#include "library/roots.h"

namespace kestova {
namespace {

constexpr size_t kShortestQuery = 3;  // bytes of the lowered query
constexpr unsigned kMostWorkers = 8;
// A worker thread is started for every this many folders and notes found, up to kMostWorkers,
// so a search of a small library starts no threads it has no work for (the calling thread
// works too).
constexpr size_t kItemsPerWorker = 16;
// Notes a worker takes at once: fewer trips through the lock, and still a prefix of the walk.
constexpr size_t kNotesPerTake = 4;
// Notes the walk hands over at once.
constexpr size_t kNotesPerHandOver = 32;

// What one folder holds for the search, as the system lists it: its Markdown files and the
// folders to walk into, in the system's order. A folder has one listing however many paths lead
// to it (links): the entries do not depend on the path.
struct Listing {
  enum class State : uint8_t { kWaiting, kListing, kListed };

  struct Entry {
    std::string name;
    Listing* folder = nullptr;  // nothing for a Markdown file
  };

  // Set under the search's mutex. Once it reads kListed (acquire) the fields below are final
  // and may be read without the lock.
  std::atomic<State> state = State::kWaiting;
  // The listing that holds this folder's entries: this one, or the one made first for the same
  // folder reached by another path.
  const Listing* content = nullptr;
  bool opened = false;  // false: the folder could not be opened, and is walked as empty
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Entry> entries;
};

// A reader's space for one note's bytes, kept from one note to the next.
class ReadBuffer {
 public:
  // The whole file behind `fd`; nothing when it cannot be read.
  std::optional<std::string_view> read_all(int fd) {
    if (capacity_ == 0) grow(1 << 16);
    size_t size = 0;
    for (;;) {
      if (size == capacity_) grow(capacity_ * 2);
      const size_t wanted = capacity_ - size;
      const ssize_t n = ::read(fd, data_.get() + size, wanted);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      size += static_cast<size_t>(n);
      // A regular file reads short only at its end, which saves asking once more.
      if (static_cast<size_t>(n) < wanted) break;
    }
    return std::string_view(data_.get(), size);
  }

  // Whether the lowered text of the file behind `fd` contains `query` (lowered, not empty),
  // read in parts of the buffer's size (at least kSearchPartBytes), each cut after its last
  // line feed; nothing when the file cannot be read or is not UTF-8, which is checked to its
  // end.
  std::optional<bool> contains_in_parts(int fd, LowercaseBuffer& lowered, std::string_view query) {
    if (capacity_ < kSearchPartBytes) grow(kSearchPartBytes);
    // The end of the lowered text so far, where a match may begin that ends in the next part.
    std::string tail;
    std::string across;
    bool found = false;
    size_t carried = 0;  // the start of the buffer: the line the last part left uncut
    for (bool at_end = false; !at_end;) {
      size_t size = carried;
      while (size < capacity_) {
        const ssize_t n = ::read(fd, data_.get() + size, capacity_ - size);
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::nullopt;
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        size += static_cast<size_t>(n);
      }
      const std::string_view read(data_.get(), size);
      // The rest of a line the part cut goes with the next part; a line longer than a part is
      // cut between two characters.
      size_t cut = at_end ? size : whole_lines_end(read);
      if (cut == 0) cut = size;
      const std::string_view part = read.substr(0, cut);
      if (found) {
        if (!is_valid_utf8(part)) return std::nullopt;
      } else {
        const std::optional<std::string_view> lower = lowered.lower(part);
        if (!lower) return std::nullopt;
        const size_t keep = query.size() - 1;  // too short to hold a match, so kept for the next
        across.assign(tail);
        across.append(lower->substr(0, keep));
        found = ::memmem(across.data(), across.size(), query.data(), query.size()) != nullptr ||
                ::memmem(lower->data(), lower->size(), query.data(), query.size()) != nullptr;
        tail.append(lower->substr(lower->size() - std::min(lower->size(), keep)));
        if (tail.size() > keep) tail.erase(0, tail.size() - keep);
      }
      carried = size - cut;
      std::memmove(data_.get(), data_.get() + cut, carried);
    }
    return found;
  }

 private:
  void grow(size_t wanted) {
    auto larger = std::make_unique_for_overwrite<char[]>(wanted);
    if (capacity_ > 0) std::memcpy(larger.get(), data_.get(), capacity_);
    data_ = std::move(larger);
    capacity_ = wanted;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

// One search. The calling thread walks the roots depth first in the listings' order and hands
// the notes over in that order; worker threads list folders ahead of the walk and test the notes
// in walk order (read, lower-cased, searched), keeping the matches by their place in the walk.
// Workers take no note once enough matches are kept, and every note taken is finished, so the
// notes tested are always a prefix of the walk and its matches are the first ones of the walk.
// The calling thread lists a folder itself when the walk reaches it unlisted, and tests notes
// once its walk is done, so a search also ends when no worker thread could be started.
//
// Within one root the walk enters each folder (by device and inode) once, so symbolic links
// that lead back up cannot make it walk forever; and each folder is listed at most once for the
// whole search.
class Search {
 public:
  Search(const std::vector<fs::path>& roots, std::string query) : query_(std::move(query)) {
    std::lock_guard lock(mutex_);
    for (const auto& root : roots) roots_.push_back({root, &listings_.emplace_back()});
    // The first root's listing on top of the stack.
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) waiting_.push_back(*it);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  // The next `count` matches in walk order (fewer once the walk is over), each read once.
  std::vector<ReadNote> next_matches(size_t count) {
    bool walking;
    {
      std::lock_guard lock(mutex_);
      wanted_ = handed_out_ + count;
      walking = wants_more() && !walk_done_;
    }
    work_.notify_all();
    std::vector<fs::path> batch;
    while (walking) {
      std::optional<fs::path> note = next_note();
      if (note) {
        batch.push_back(std::move(*note));
        if (batch.size() < kNotesPerHandOver) continue;
      }
      {
        std::lock_guard lock(mutex_);
        for (auto& path : batch) notes_.push_back(std::move(path));
        if (!note) walk_done_ = true;
        walking = wants_more() && !walk_done_;
        start_workers_as_needed();
      }
      batch.clear();
      work_.notify_all();
    }

    std::unique_lock lock(mutex_);
    while (!is_settled()) {
      if (has_notes_to_test()) {
        test_next(lock, own_buffer_, own_lowered_);
      } else {
        settled_.wait(lock);
      }
    }
    std::vector<ReadNote> out;
    while (out.size() < count && !matches_.empty()) {
      out.push_back(std::move(matches_.begin()->second));
      matches_.erase(matches_.begin());
    }
    handed_out_ += out.size();
    return out;
  }

 private:
  struct Folder {
    fs::path path;
    Listing* listing;
  };
  struct Frame {
    const Listing* content;
    size_t next_entry;
    fs::path path;
  };

  // REQUIRES: mutex_ held (for the three below).
  bool wants_more() const { return matches_found_ < wanted_; }
  bool has_notes_to_test() const { return wants_more() && next_note_ < notes_.size(); }
  // No note is being tested, and either enough matches are kept or every note of a finished
  // walk has been tested.
  bool is_settled() const {
    return busy_ == 0 && (!wants_more() || (walk_done_ && next_note_ == notes_.size()));
  }

  // The walk's next note, or nothing at its end. Calling thread only; takes the lock only to
  // list a folder or wait for one.
  std::optional<fs::path> next_note() {
    for (;;) {
      if (walk_.empty()) {
        if (next_root_ == roots_.size()) return std::nullopt;
        visited_.clear();
        const Folder& root = roots_[next_root_++];
        enter(root.listing, root.path);
        continue;
      }
      Frame& top = walk_.back();
      if (top.next_entry == top.content->entries.size()) {
        walk_.pop_back();
        continue;
      }
      const Listing::Entry& entry = top.content->entries[top.next_entry++];
      fs::path path = top.path / entry.name;
      if (entry.folder == nullptr) return path;
      enter(entry.folder, std::move(path));
    }
  }

  // Walks into a folder unless it cannot be opened or was entered before for this root; lists
  // it first when no worker has.
  void enter(Listing* listing, fs::path path) {
    const auto is_listed = [](const Listing* l) {
      return l->state.load(std::memory_order_acquire) == Listing::State::kListed;
    };
    if (!is_listed(listing)) {
      std::unique_lock lock(mutex_);
      if (listing->state == Listing::State::kWaiting) list(lock, listing, path);
      listed_.wait(lock, [&] { return is_listed(listing); });
    }
    const Listing* content = listing->content;
    if (!is_listed(content)) {
      std::unique_lock lock(mutex_);
      listed_.wait(lock, [&] { return is_listed(content); });
    }
    if (!content->opened || !visited_.emplace(content->device, content->inode).second) return;
    walk_.push_back({content, 0, std::move(path)});
  }

  // Lists one folder. REQUIRES: `lock` holds mutex_ and the listing is waiting; the lock is
  // released while the folder is read.
  void list(std::unique_lock<std::mutex>& lock, Listing* listing, const fs::path& path) {
    listing->state = Listing::State::kListing;
    lock.unlock();
    struct Found {
      std::string name;
      bool folder;
    };
    std::vector<Found> found;
    struct stat st;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    const Listing* same_folder = nullptr;
    if (opened) {
      lock.lock();
      const auto [it, first] = listing_of_inode_.try_emplace({st.st_dev, st.st_ino}, listing);
      if (!first) same_folder = it->second;
      lock.unlock();
    }
    if (opened && same_folder == nullptr) {
      if (DIR* dir = ::fdopendir(fd)) {
        fd = -1;  // the folder stream owns it now
        while (const dirent* entry = ::readdir(dir)) {
          const std::string_view name = entry->d_name;
          if (name == "." || name == "..") continue;
          bool folder = entry->d_type == DT_DIR;
          bool file = entry->d_type == DT_REG;
          if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat target;  // links followed
            if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) continue;
            folder = S_ISDIR(target.st_mode);
            file = S_ISREG(target.st_mode);
          }
          if (folder && !is_hidden_entry(name)) {
            found.push_back({std::string(name), true});
          } else if (file && is_markdown_name(name)) {
            found.push_back({std::string(name), false});
          }
        }
        ::closedir(dir);
      }
    }
    if (fd >= 0) ::close(fd);

    lock.lock();
    listing->opened = opened;
    if (opened) {
      listing->device = st.st_dev;
      listing->inode = st.st_ino;
    }
    listing->content = same_folder != nullptr ? same_folder : listing;
    listing->entries.reserve(found.size());
    size_t subfolders = 0;
    for (auto& item : found) {
      Listing* folder = item.folder ? &listings_.emplace_back() : nullptr;
      subfolders += item.folder;
      listing->entries.push_back({std::move(item.name), folder});
    }
    // Pushed last to first, so that the stack gives them back in walk order.
    for (auto it = listing->entries.rbegin(); subfolders > 0 && it != listing->entries.rend();
         ++it) {
      if (it->folder != nullptr) waiting_.push_back({path / it->name, it->folder});
    }
    listing->state.store(Listing::State::kListed, std::memory_order_release);
    listed_.notify_all();
    if (subfolders > 0) work_.notify_all();
  }

  // REQUIRES: mutex_ held.
  void start_workers_as_needed() {
    const size_t found = listings_.size() + notes_.size();
    while (workers_.size() < kMostWorkers && found > kItemsPerWorker * (workers_.size() + 1)) {
      auto worker = try_start_thread([this] { work(); });
      // Without a new thread the workers already there, and the caller, do the work.
      if (!worker) return;
      workers_.push_back(std::move(*worker));
    }
  }

  void work() {
    LowercaseBuffer lowered;
    ReadBuffer buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] {
        return stopping_ || (wants_more() && !waiting_.empty()) || has_notes_to_test();
      });
      if (stopping_) return;
      // Listing first: the walk may be waiting for it.
      if (wants_more() && !waiting_.empty()) {
        const Folder folder = std::move(waiting_.back());
        waiting_.pop_back();
        // The walk may have listed it itself meanwhile.
        if (folder.listing->state == Listing::State::kWaiting)
          list(lock, folder.listing, folder.path);
        continue;
      }
      test_next(lock, buffer, lowered);
    }
  }

  // Takes the next few notes and tests them with the lock released.
  // REQUIRES: `lock` holds mutex_, and has_notes_to_test().
  void test_next(std::unique_lock<std::mutex>& lock, ReadBuffer& buffer, LowercaseBuffer& lowered) {
    const size_t first = next_note_;
    const size_t end = std::min(notes_.size(), first + kNotesPerTake);
    next_note_ = end;
    busy_ += end - first;
    fs::path paths[kNotesPerTake];
    for (size_t i = first; i < end; ++i) paths[i - first] = notes_[i];
    lock.unlock();
    std::optional<ReadNote> found[kNotesPerTake];
    for (size_t i = first; i < end; ++i) found[i - first] = test(paths[i - first], buffer, lowered);
    lock.lock();
    busy_ -= end - first;
    for (size_t i = first; i < end; ++i) {
      if (!found[i - first]) continue;
      matches_.emplace(i, std::move(*found[i - first]));
      ++matches_found_;
    }
    if (is_settled()) settled_.notify_all();
  }

  std::optional<ReadNote> test(fs::path& path, ReadBuffer& buffer, LowercaseBuffer& lowered) const {
    const auto opened = open_regular_file(path);
    if (!opened.ok()) return std::nullopt;
    const int fd = *opened;
    std::optional<ReadNote> match;
    struct stat large;
    if (::fstat(fd, &large) == 0 && static_cast<uint64_t>(large.st_size) > kSearchPartBytes) {
      // Found without keeping its text: the summary's builder reads what it needs of it.
      if (buffer.contains_in_parts(fd, lowered, query_).value_or(false)) {
        match = ReadNote{std::move(path), std::string(),
                         summary_mtime_ms(large.st_mtim.tv_sec, large.st_mtim.tv_nsec), false};
      }
      ::close(fd);
      return match;
    }
    const std::optional<std::string_view> text = buffer.read_all(fd);
    const std::optional<std::string_view> lower =
        text ? lowered.lower(*text) : std::nullopt;  // nothing: not UTF-8
    struct stat st;
    if (lower && ::memmem(lower->data(), lower->size(), query_.data(), query_.size()) != nullptr &&
        ::fstat(fd, &st) == 0) {
      match = ReadNote{std::move(path), std::string(*text),
                       summary_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
    }
    ::close(fd);
    return match;
  }

  const std::string query_;
  std::vector<Folder> roots_;  // constant after construction
  // The calling thread's alone.
  std::vector<Frame> walk_;
  std::set<std::pair<dev_t, ino_t>> visited_;  // folders entered for the current root
  size_t next_root_ = 0;
  ReadBuffer own_buffer_;
  LowercaseBuffer own_lowered_;

  std::mutex mutex_;
  std::condition_variable work_;     // workers wait here for folders and notes
  std::condition_variable listed_;   // the walk waits here for a folder being listed
  std::condition_variable settled_;  // the calling thread waits here for the workers
  // State below is guarded by mutex_; a listing's fields also become readable without it once
  // it is listed (Listing::state).
  std::deque<Listing> listings_;  // every listing of the search; a deque keeps them in place
  std::vector<Folder> waiting_;   // folders to list, the next on top
  std::map<std::pair<dev_t, ino_t>, const Listing*> listing_of_inode_;
  std::vector<fs::path> notes_;  // in walk order
  bool walk_done_ = false;
  size_t next_note_ = 0;                // notes before it are taken
  size_t busy_ = 0;                     // notes being tested
  std::map<size_t, ReadNote> matches_;  // by place in the walk, not yet handed out
  size_t matches_found_ = 0;
  size_t handed_out_ = 0;
  size_t wanted_ = 0;  // matches to find in all
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // started by the calling thread only
};

}  // namespace

std::vector<MarkdownFile> search_notes(const LibraryContext& library, const std::string& text) {
  const std::optional<std::string> query = to_lowercase(trim_whitespace(text));
  if (!query || query->size() < kShortestQuery) return {};

  Search search(load_folder_roots(library.data_dir), *query);
  std::vector<MarkdownFile> found;
  // A match whose summary cannot be built does not count: the next match takes its place.
  while (found.size() < kSearchResultLimit) {
    std::vector<ReadNote> matches = search.next_matches(kSearchResultLimit - found.size());
    if (matches.empty()) break;
    // The walk follows links; a note it reached through one that leads out of every root is
    // not shown, since read_file would not open it.
    std::erase_if(matches, [&](const ReadNote& match) {
      return !resolve_notes_path(library.data_dir, match.path.native()).ok();
    });
    for (auto& summary : build_markdown_files_from_texts(library, std::move(matches))) {
      if (summary.ok()) found.push_back(std::move(*summary));
    }
  }
  sort_summaries(found);
  return found;
}

}  // namespace kestova
