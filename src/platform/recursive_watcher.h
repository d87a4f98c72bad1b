// A recursive watch of one folder tree: one inotify instance watches a root folder and every
// folder below it and reports each change to a file or folder in that tree, with absolute paths,
// on a thread of its own.
//
// What it guarantees:
// - Every folder in the tree is watched: those present at start, and those created or moved in
//   later. What appeared inside such a folder before its watch existed is reported as created,
//   so files written into a new folder right after creating it are never lost.
// - A rename inside the tree is one event carrying both paths; a move out of the tree is a
//   removal, a move in a creation. `is_folder` tells a folder's rename (the tree changed) from a
//   file's (an editor replacing a note by renaming a temporary file over it). Should the two
//   halves of a rename ever reach it apart, it is reported as a removal and a creation.
// - A lost stretch of events (kernel queue overflow) is reported as an `Overflow` event; the
//   tree is then walked again, so folders created meanwhile are watched and reported as created.
// - A folder that cannot be watched (unreadable, past the system's watch limit) is logged once
//   and skipped with everything below it; the rest of the tree is still watched.
// - When the root itself is removed or moved away, that is reported as the removal of the root
//   folder and nothing more is reported afterwards.
//
// What it never does: follow symbolic links to folders, report anything from before start,
// coalesce events or delay them (callers debounce; only a move waits up to 20 ms for its other
// half), or touch the files. One change on disk may be
// reported more than once (a write is a change, then another when the file is closed).
//
// Threads: the handler runs on the watcher's own thread only, one delivery at a time. `start`,
// `stop` and the destructor may be called from any thread except that one (never from inside
// the handler). Once `stop` or the destructor has returned the handler is never called again.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kestova {

namespace fs = std::filesystem;

enum class WatchEventKind {
  Created,   // a file or folder appeared (also: moved in from outside the tree)
  Removed,   // a file or folder disappeared (also: moved out of the tree; the root itself)
  Renamed,   // moved within the tree: paths are {from, to}
  Changed,   // content or metadata changed
  Overflow,  // events were lost; paths is {root}: anything below may have changed
};

struct WatchEvent {
  WatchEventKind kind;
  bool is_folder = false;       // the paths name folders (false for files, links and the like)
  std::vector<fs::path> paths;  // absolute; one path, or {from, to} for Renamed
};

// The watcher stopped working (its inotify descriptor failed); nothing follows it.
struct WatchError {
  std::string message;
};

using WatchDelivery = std::variant<WatchEvent, WatchError>;
// REQUIRES: must not throw, and must not stop or destroy the watcher that calls it.
using WatchHandler = std::function<void(const WatchDelivery&)>;

// True for the events that change the folder tree: a folder created, removed or renamed, and
// an overflow. A file renamed over another (an atomic save) is not one of them.
bool changes_folder_tree(const WatchEvent& event);

struct WatcherOptions {
  // Receives each log line ("watcher: ..."); standard error when empty. Called on the watcher's
  // thread, and on the caller's during `start`.
  std::function<void(const std::string&)> log;
  // Test hook: the number of watches this watcher may hold before adding another fails as the
  // system's watch limit would make it fail; 0 leaves only the system's limit.
  size_t test_watch_limit = 0;
};

class RecursiveWatcher {
 public:
  // Watches `root` (made absolute) and every folder below it, then starts the thread. The whole
  // tree is watched when this returns. Fails, with nothing started, when the root itself cannot
  // be watched (missing, not a folder, unreadable, no inotify instance left) or no thread could
  // be started; a folder below it that cannot be watched is only logged.
  static Result<std::unique_ptr<RecursiveWatcher>> start(const fs::path& root, WatchHandler handler,
                                                         WatcherOptions options = {});

  // Stops and joins the thread; see stop().
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Ends watching: wakes the thread, which drops what it has not delivered yet, and waits for
  // it (and for a handler call in progress) to finish. Idempotent.
  void stop();

  const fs::path& root() const { return root_; }

  // The number of folders currently watched. Any thread; for diagnostics and tests.
  size_t watched_folder_count() const { return watch_count_.load(); }

 private:
  struct RawEvent;

  RecursiveWatcher(fs::path root, WatchHandler handler, WatcherOptions options);

  Status open();
  void run();
  bool read_events(std::vector<RawEvent>& out);
  void complete_trailing_move(std::vector<RawEvent>& events);
  void process(const std::vector<RawEvent>& events);
  void handle_move(const RawEvent& from, const RawEvent* to);

  int add_watch(const fs::path& folder);
  void forget_watch(int wd);
  void unwatch_tree(const fs::path& folder);
  void rename_watched_tree(const fs::path& from, const fs::path& to);
  bool rebuild(bool report_new_folders);
  void watch_new_tree(const fs::path& top);
  void root_gone();
  void log_unwatchable(const fs::path& folder, int err);
  void log(const std::string& line);

  void deliver(WatchDelivery delivery);
  void emit(WatchEventKind kind, bool is_folder, std::vector<fs::path> paths);
  void publish_count() { watch_count_.store(folders_.size()); }

  // Constant after construction.
  const fs::path root_;
  const WatchHandler handler_;
  const WatcherOptions options_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;  // eventfd written by stop()

  // Any thread.
  std::mutex stop_mutex_;  // one stop() joins, a concurrent one waits for it
  std::atomic<bool> stopping_ = false;
  std::atomic<size_t> watch_count_ = 0;

  // Below: the caller's thread during start(), then the watcher's thread only.
  std::unordered_map<int, fs::path> folders_;  // watch descriptor -> folder path
  std::map<fs::path, int> watches_;            // folder path -> descriptor; a subtree is a range
  int root_wd_ = -1;
  bool root_gone_ = false;
  std::unordered_set<std::string> logged_folders_;
  bool limit_logged_ = false;

  std::jthread thread_;  // started last
};

}  // namespace kestova
