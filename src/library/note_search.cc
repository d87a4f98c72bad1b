#include "library/note_search.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>  // memmem
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/unicode_text.h"
#include "library/folder_tree.h"
#include "library/note_summaries.h"
#include "library/request.h"
#include "library/roots.h"

namespace kestova {
namespace {

constexpr size_t kShortestQuery = 3;  // bytes of the lowered query
constexpr unsigned kMostReaders = 8;
// A reader thread is started for every this many notes found, up to kMostReaders, so a search
// of a small library does not start threads it has no work for.
constexpr size_t kNotesPerReader = 16;

// The Markdown files of the roots in walk order: each root depth first, the entries of a folder
// in the order the system gives them, a subfolder walked before the next entry. It can stop
// after any file and go on later. Within one root every folder (by device and inode) is entered
// once, so symbolic links that lead back up cannot make it walk forever.
class NoteWalker {
 public:
  explicit NoteWalker(std::vector<fs::path> roots) : roots_(std::move(roots)) {}
  NoteWalker(const NoteWalker&) = delete;
  NoteWalker& operator=(const NoteWalker&) = delete;

  // The next file, or nothing once every root is walked.
  std::optional<fs::path> next() {
    for (;;) {
      if (stack_.empty()) {
        if (next_root_ == roots_.size()) return std::nullopt;
        visited_.clear();
        enter(roots_[next_root_++]);
        continue;
      }
      Level& top = stack_.back();
      const dirent* entry = ::readdir(top.dir.get());
      if (entry == nullptr) {  // the end, or a folder that fails part-way: what was read stands
        stack_.pop_back();
        continue;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path path = top.path / name;
      bool folder = entry->d_type == DT_DIR;
      bool file = entry->d_type == DT_REG;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;
        folder = S_ISDIR(st.st_mode);
        file = S_ISREG(st.st_mode);
      }
      if (folder) {
        if (!is_hidden_entry(name)) enter(std::move(path));
      } else if (file && is_markdown_name(name)) {
        return path;
      }
    }
  }

 private:
  struct Level {
    std::unique_ptr<DIR, int (*)(DIR*)> dir;
    fs::path path;
  };

  // Starts reading `folder` unless it cannot be opened or was entered before for this root.
  void enter(fs::path folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !visited_.emplace(st.st_dev, st.st_ino).second) {
      ::close(fd);
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    stack_.push_back({{dir, ::closedir}, std::move(folder)});
  }

  std::vector<fs::path> roots_;
  size_t next_root_ = 0;
  std::vector<Level> stack_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

// A reader's space for one note's bytes, kept from one note to the next.
class ReadBuffer {
 public:
  // The whole file behind `fd` and its modification time; nothing when it cannot be read.
  std::optional<std::string_view> read_all(int fd, double* mtime_ms) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    *mtime_ms = summary_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1);
    size_t size = 0;
    for (;;) {
      if (size == capacity_) reserve(capacity_ * 2);
      const ssize_t n = ::read(fd, data_.get() + size, capacity_ - size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      size += static_cast<size_t>(n);
    }
    return std::string_view(data_.get(), size);
  }

 private:
  void reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    auto larger = std::make_unique_for_overwrite<char[]>(wanted);
    if (capacity_ > 0) std::memcpy(larger.get(), data_.get(), capacity_);
    data_ = std::move(larger);
    capacity_ = wanted;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

// One search: the calling thread walks the roots and queues the files in walk order; reader
// threads take them in that order, read and test each, and keep the matches by their place in
// the walk. Readers take no new file once enough matches are kept, and every file taken is
// finished, so the files tested are always a prefix of the walk and its matches are the first
// ones of the walk.
class Search {
 public:
  Search(std::vector<fs::path> roots, std::string query)
      : walker_(std::move(roots)), query_(std::move(query)) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& reader : readers_) reader.join();
  }

  // The next `count` matches in walk order (fewer once the walk is over), each read once.
  std::vector<ReadNote> next_matches(size_t count) {
    {
      std::lock_guard lock(mutex_);
      wanted_ = handed_out_ + count;
    }
    work_.notify_all();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (matches_found_ >= wanted_ || walk_done_) break;
      }
      std::optional<fs::path> file = walker_.next();
      std::lock_guard lock(mutex_);
      if (!file) {
        walk_done_ = true;
        break;
      }
      files_.push_back(std::move(*file));
      if (readers_.size() < kMostReaders && files_.size() > kNotesPerReader * readers_.size()) {
        readers_.emplace_back([this] { read_files(); });
      }
      work_.notify_one();
    }
    work_.notify_all();

    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return is_settled(); });
    std::vector<ReadNote> out;
    while (out.size() < count && !matches_.empty()) {
      out.push_back(std::move(matches_.begin()->second));
      matches_.erase(matches_.begin());
    }
    handed_out_ += out.size();
    return out;
  }

 private:
  // REQUIRES: mutex_ held. No reader is busy, and either enough matches are kept or every file
  // of a finished walk has been tested.
  bool is_settled() const {
    return busy_ == 0 && (matches_found_ >= wanted_ || (walk_done_ && next_file_ == files_.size()));
  }

  void read_files() {
    LowercaseBuffer lowered;
    ReadBuffer buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] {
        return stopping_ || (matches_found_ < wanted_ && next_file_ < files_.size());
      });
      if (stopping_) return;
      const size_t index = next_file_++;
      const fs::path path = files_[index];
      ++busy_;
      lock.unlock();
      std::optional<ReadNote> match = test(path, buffer, lowered);
      lock.lock();
      --busy_;
      if (match) {
        matches_.emplace(index, std::move(*match));
        ++matches_found_;
      }
      if (is_settled()) settled_.notify_all();
    }
  }

  std::optional<ReadNote> test(const fs::path& path, ReadBuffer& buffer,
                               LowercaseBuffer& lowered) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    double mtime_ms = 0;
    const std::optional<std::string_view> text = buffer.read_all(fd, &mtime_ms);
    ::close(fd);
    if (!text) return std::nullopt;
    const std::optional<std::string_view> lower = lowered.lower(*text);  // nothing: not UTF-8
    if (!lower || ::memmem(lower->data(), lower->size(), query_.data(), query_.size()) == nullptr) {
      return std::nullopt;
    }
    return ReadNote{path, std::string(*text), mtime_ms};
  }

  NoteWalker walker_;  // the calling thread's alone
  const std::string query_;

  std::mutex mutex_;
  std::condition_variable work_;     // readers wait here for files
  std::condition_variable settled_;  // the calling thread waits here for the readers
  // State below is guarded by mutex_.
  std::vector<fs::path> files_;  // in walk order
  bool walk_done_ = false;
  size_t next_file_ = 0;                // files before it are taken
  size_t busy_ = 0;                     // readers testing a file
  std::map<size_t, ReadNote> matches_;  // by place in the walk, not yet handed out
  size_t matches_found_ = 0;
  size_t handed_out_ = 0;
  size_t wanted_ = 0;  // matches to find in all
  bool stopping_ = false;
  std::vector<std::thread> readers_;  // started by the calling thread only
};

}  // namespace

std::vector<MarkdownFile> search_notes(const AppPaths& paths, const json& request) {
  auto text = request_string(request, "query");
  const std::optional<std::string> query =
      to_lowercase(trim_white_space(text.ok() ? *text : std::string()));
  if (!query || query->size() < kShortestQuery) return {};

  Search search(load_folder_roots(paths.data_dir), *query);
  std::vector<MarkdownFile> found;
  // A match whose summary cannot be built does not count: the next match takes its place.
  while (found.size() < kSearchResultLimit) {
    std::vector<ReadNote> matches = search.next_matches(kSearchResultLimit - found.size());
    if (matches.empty()) break;
    for (auto& summary : build_markdown_files_from_texts(paths, std::move(matches))) {
      if (summary.ok()) found.push_back(std::move(*summary));
    }
  }
  sort_summaries(found);
  return found;
}

}  // namespace kestova
