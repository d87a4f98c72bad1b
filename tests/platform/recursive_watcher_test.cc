/*
 * Checks a recursive folder watcher against real folders on disk. A scene holds a temporary root,
 * the running watcher and what it delivered; a test changes files, waits, and compares the
 * rendered lines. Deliveries arrive on the watcher's own thread and are stored under a mutex,
 * while the test thread reads copies or waits on a condition variable. Changes made before start()
 * are set-up and must not show up. Because delivery is asynchronous, an exact comparison of lines
 * needs settle() first.
 */
#include "platform/recursive_watcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/paths.h"
#include "support/no_new_threads.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A root folder under a temporary folder, its watcher, and what the watcher delivered, each
// event rendered as one line with paths relative to the root ("renamed folder x -> z").
class WatchScene {
 public:
  WatchScene() : root_(tmp_.mkdir("root")) {}
  // A handler parked in record() is let go first; otherwise destroying the watcher could wait for
  // it forever.
  ~WatchScene() {
    release();
    watcher_.reset();  // before the members its handler writes to
  }

  const fs::path& root() const { return root_; }
  fs::path operator/(const fs::path& rest) const { return root_ / rest; }
  // A sibling of the root in the same temporary folder, so a rename between the two does not cross
  // file systems. Nothing creates it here: write() or create_directories must do so first.
  fs::path outside(const fs::path& rest) const { return tmp_.path() / "outside" / rest; }
  // Valid only between a successful start() and stop(), since it dereferences the pointer.
  RecursiveWatcher& watcher() { return *watcher_; }

  // A failed assertion here returns from this helper only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to end the test as well. A log function set by the caller is replaced.
  void start(WatcherOptions options = {}) {
    options.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    // The handler may run before watcher_ is assigned below; record() does not use watcher_, so
    // that order does no harm.
    auto started = RecursiveWatcher::start(
        root_, [this](const WatchDelivery& d) { record(d); }, std::move(options));
    ASSERT_TRUE(started.ok()) << started.message();
    watcher_ = std::move(*started);
  }
  void stop() { watcher_.reset(); }

  // Writes a file with parent folders (a create, a change and a close).
  static void write(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the close has happened when
    // write() returns. Opening truncates: an existing file is changed, not created again.
    std::ofstream(path) << content;
  }

  // Waits until `line` has been delivered (or 20 s passed); true when it was.
  bool saw(const std::string& line) {
    // Searches everything since the start, so a line that came before this call counts too.
    return wait([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Every change made before this call has been delivered when it returns: the kernel queues
  // events in order, and this waits for the event of a fresh marker file.
  void settle() {
    // The number makes each marker new: a second call waits for .marker-2 and cannot be satisfied
    // by the line for .marker-1.
    const std::string name = ".marker-" + std::to_string(++markers_);
    std::ofstream(root_ / name).close();
    ASSERT_TRUE(saw("created file " + name));
  }
  bool wait_for_count(size_t count) {
    return wait([&] { return watcher_->watched_folder_count() == count; });
  }

  // The delivered lines except markers, consecutive repeats collapsed.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.find(".marker-") != std::string::npos) continue;
      // One write can give several change events, and how many is not fixed; two "changed file
      // new.md" in a row become one. Markers are skipped before this test, so repeats on both
      // sides of a marker collapse as well.
      if (out.empty() || out.back() != line) out.push_back(line);
    }
    return out;
  }
  bool has_line_with(const std::string& text) {
    // lines() takes the mutex itself, so it must not be held here.
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<WatchEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Counts the raw lines, markers and repeats included, so that even a delivery which lines()
  // would hide changes the number.
  size_t delivered() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // Makes the handler wait inside its next call until release(), so the kernel queue fills.
  void block_next_delivery() {
    // blocked_ stays true once a delivery has parked, so wait_until_blocked() tells of the first
    // block in a scene only.
    std::lock_guard lock(mutex_);
    block_ = true;
  }
  bool wait_until_blocked() {
    return wait([&] { return blocked_; });
  }
  void release() {
    {
      // The flag changes under the mutex so that a handler between testing it and falling asleep
      // cannot miss the notification.
      std::lock_guard lock(mutex_);
      block_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::string relative(const fs::path& path) const {
    // No result means the path is not under the root; an empty one is the root itself, which gives
    // lines such as "removed folder .".
    const auto rest = path_strip_prefix(path, root_);
    if (!rest) return "outside:" + path.string();
    return rest->empty() ? "." : rest->string();
  }

  void record(const WatchDelivery& delivery) {
    // A unique_lock, because the wait at the end must give the mutex up: while the handler is
    // parked the test still needs it for release() and for reading the lines.
    std::unique_lock lock(mutex_);
    if (const auto* error = std::get_if<WatchError>(&delivery)) {
      lines_.push_back("error " + error->message);
    } else {
      const auto& event = std::get<WatchEvent>(delivery);
      // The names stand in the order of WatchEventKind, whose value is the index.
      static const char* const kKinds[] = {"created", "removed", "renamed", "changed", "overflow"};
      std::string line = kKinds[static_cast<int>(event.kind)];
      // An overflow concerns no single file or folder, so it is rendered without either word, as
      // "overflow .".
      if (event.kind != WatchEventKind::Overflow) line += event.is_folder ? " folder" : " file";
      for (size_t i = 0; i < event.paths.size(); ++i) {
        line += (i == 0 ? " " : " -> ") + relative(event.paths[i]);
      }
      lines_.push_back(line);
      events_.push_back(event);
    }
    changed_.notify_all();
    // The delivery is stored before the handler parks, so saw() finds its line even while it is
    // blocked.
    if (block_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !block_; });
    }
  }

  // The watched folder count changes on the watcher's thread without a delivery, so the
  // condition is looked at every few milliseconds as well as after each delivery.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    const auto end = std::chrono::steady_clock::now() + 20s;
    // `done` runs with the mutex held, so it may read the members directly but must not call
    // lines() or another method that locks. It is tested before the time limit, so a condition
    // that already holds succeeds at once.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      changed_.wait_for(lock, 10ms);
    }
    return true;
  }

  // Declared before root_, which the constructor makes inside it, and therefore destroyed after
  // it.
  TempDir tmp_;
  fs::path root_;
  std::unique_ptr<RecursiveWatcher> watcher_;
  int markers_ = 0;

  // Guards the lines, events, log and both block flags below, which the watcher's thread and the
  // test share.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<WatchEvent> events_;
  std::vector<std::string> log_;
  bool block_ = false;
  bool blocked_ = false;
};

using Lines = std::vector<std::string>;

TEST(RecursiveWatcher, ReportsOutsideChangesWithAbsolutePaths) {
  WatchScene s;
  // Made before the start, so the first line expected is a change and not a creation.
  WatchScene::write(s / "note.md");
  ASSERT_NO_FATAL_FAILURE(s.start());
  WatchScene::write(s / "note.md", "changed");
  fs::remove(s / "note.md");
  WatchScene::write(s / "new.md");
  fs::create_directory(s / "d");
  fs::remove(s / "d");
  ASSERT_NO_FATAL_FAILURE(s.settle());

  EXPECT_EQ(s.lines(), (Lines{"changed file note.md", "removed file note.md", "created file new.md",
                              "changed file new.md", "created folder d", "removed folder d"}));
  ASSERT_FALSE(s.events().empty());
  // The lines hold relative paths, so the full path is checked on the event itself.
  EXPECT_EQ(s.events().front().paths, std::vector<fs::path>{s / "note.md"});
}

TEST(RecursiveWatcher, RenamesCarryBothPathsAndMovesAcrossTheRootAreCreatesOrRemovals) {
  struct Case {
    std::string from, to;  // "out:" names a path outside the root
    std::string line;
    bool tree_changed;
  };
  const Case cases[] = {
      {"a.md", "b.md", "renamed file a.md -> b.md", false},
      {"x/a.md", "y/a.md", "renamed file x/a.md -> y/a.md", false},
      // An editor's atomic save: a temporary file renamed over the note.
      {".a.md.tmp", "a.md", "renamed file .a.md.tmp -> a.md", false},
      {"x", "z", "renamed folder x -> z", true},
      {"out:a.md", "a.md", "created file a.md", false},
      {"a.md", "out:a.md", "removed file a.md", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // A new scene for each case, since the cases move the same names about.
    WatchScene s;
    const auto place = [&](const std::string& p) {
      // rfind with position 0 tests for a prefix; "out:a.md" loses its first four characters and
      // becomes a.md in the outside folder.
      return p.rfind("out:", 0) == 0 ? s.outside(p.substr(4)) : s / p;
    };
    WatchScene::write(s / "a.md");
    WatchScene::write(s / ".a.md.tmp");
    WatchScene::write(s / "x/a.md");
    WatchScene::write(s.outside("a.md"));
    // A rename does not create the target's parent folder.
    fs::create_directories(s / "y");
    ASSERT_NO_FATAL_FAILURE(s.start());
    fs::rename(place(c.from), place(c.to));
    ASSERT_NO_FATAL_FAILURE(s.settle());
    // Sources and targets were set up before the start, so the rename is the only change and must
    // give exactly one line, even when it replaces an existing a.md.
    EXPECT_EQ(s.lines(), Lines{c.line});
    ASSERT_FALSE(s.events().empty());
    EXPECT_EQ(changes_folder_tree(s.events().front()), c.tree_changed);
  }
}

TEST(RecursiveWatcher, RenamedFolderKeepsItsWatchesUnderTheNewPath) {
  WatchScene s;
  fs::create_directories(s / "x/y");
  ASSERT_NO_FATAL_FAILURE(s.start());
  fs::rename(s / "x", s / "z");
  // y was watched as x/y; its events must now carry z/y.
  WatchScene::write(s / "z/y/n.md");
  ASSERT_NO_FATAL_FAILURE(s.settle());
  EXPECT_EQ(s.lines(),
            (Lines{"renamed folder x -> z", "created file z/y/n.md", "changed file z/y/n.md"}));
  // The root, z and z/y.
  EXPECT_EQ(s.watcher().watched_folder_count(), 3u);
}

TEST(RecursiveWatcher, FilesWrittenIntoANewFolderRightAwayAreAllReported) {
  WatchScene s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  std::vector<std::string> expected;
  for (int d = 0; d < 20; ++d) {
    const std::string folder = "d" + std::to_string(d);
    fs::create_directories(s / folder / "e");  // the inner folder exists before any watch
    expected.push_back("created folder " + folder);
    expected.push_back("created folder " + folder + "/e");
    for (int f = 0; f < 20; ++f) {
      const std::string file = folder + "/e/n" + std::to_string(f) + ".md";
      WatchScene::write(s / file);
      expected.push_back("created file " + file);
    }
  }
  ASSERT_NO_FATAL_FAILURE(s.settle());
  const auto lines = s.lines();
  // A set, because a file may be found while a new folder is being scanned or through its own
  // event, so order and repeats are not fixed.
  const std::set<std::string> seen(lines.begin(), lines.end());
  for (const auto& line : expected) EXPECT_TRUE(seen.count(line)) << line;
  // The root and 20 times two folders: 1 + 40.
  EXPECT_EQ(s.watcher().watched_folder_count(), 41u);
}

TEST(RecursiveWatcher, FolderTreeMovedInIsReportedAndWatchedRecursively) {
  WatchScene s;
  WatchScene::write(s.outside("t/a/b/x.md"));
  WatchScene::write(s.outside("t/c.md"));
  ASSERT_NO_FATAL_FAILURE(s.start());
  // A single rename brings in the whole tree, so the lines for what lies inside can only come from
  // the watcher walking it.
  fs::rename(s.outside("t"), s / "t");
  ASSERT_NO_FATAL_FAILURE(s.settle());
  const auto lines = s.lines();
  const std::set<std::string> seen(lines.begin(), lines.end());
  EXPECT_EQ(seen,
            (std::set<std::string>{"created folder t", "created folder t/a", "created folder t/a/b",
                                   "created file t/a/b/x.md", "created file t/c.md"}));
  // The folder must come before its contents.
  EXPECT_EQ(lines.front(), "created folder t");

  WatchScene::write(s / "t/a/b/y.md");
  EXPECT_TRUE(s.saw("created file t/a/b/y.md"));
  // The root, t, t/a and t/a/b.
  EXPECT_EQ(s.watcher().watched_folder_count(), 4u);
}

TEST(RecursiveWatcher, FolderMovedOutIsARemovalAndIsNoLongerWatched) {
  WatchScene s;
  fs::create_directories(s / "x/y");
  fs::create_directories(s.outside(""));
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_EQ(s.watcher().watched_folder_count(), 3u);
  fs::rename(s / "x", s.outside("x"));
  EXPECT_TRUE(s.saw("removed folder x"));
  // The kernel's watches follow a folder that moves, so the test waits until they are gone; a
  // write made earlier could still be reported.
  EXPECT_TRUE(s.wait_for_count(1));
  WatchScene::write(s.outside("x/y/n.md"));
  ASSERT_NO_FATAL_FAILURE(s.settle());
  EXPECT_EQ(s.lines(), Lines{"removed folder x"});
}

TEST(RecursiveWatcher, DeletedSubfolderLosesItsWatch) {
  WatchScene s;
  WatchScene::write(s / "s/t/n.md");
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_EQ(s.watcher().watched_folder_count(), 3u);
  fs::remove_all(s / "s");
  // remove_all deletes contents first, so s goes last.
  EXPECT_TRUE(s.saw("removed folder s"));
  EXPECT_TRUE(s.wait_for_count(1));
}

TEST(RecursiveWatcher, SymlinkedFolderIsNotFollowed) {
  WatchScene s;
  fs::create_directories(s.outside("d"));
  fs::create_directory_symlink(s.outside("d"), s / "link");
  ASSERT_NO_FATAL_FAILURE(s.start());
  // Only the root counts; the link gets no watch although its target is a folder.
  EXPECT_EQ(s.watcher().watched_folder_count(), 1u);
  WatchScene::write(s.outside("d/n.md"));
  ASSERT_NO_FATAL_FAILURE(s.settle());
  EXPECT_EQ(s.lines(), Lines{});
}

TEST(RecursiveWatcher, OverflowIsReportedAndFoldersCreatedMeanwhileGetWatches) {
  size_t queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  // Zero means the limit could not be read; a very large one would need too many files to exceed.
  if (queue_limit == 0 || queue_limit > 100000) GTEST_SKIP() << "queue limit " << queue_limit;

  WatchScene s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  s.block_next_delivery();
  // One event to park the handler on; the queue is filled only after that.
  std::ofstream(s / "first").close();
  ASSERT_TRUE(s.wait_until_blocked());
  // Every new file queues at least one event; the queue holds queue_limit of them.
  for (size_t i = 0; i <= queue_limit; ++i) std::ofstream(s / ("f" + std::to_string(i))).close();
  fs::create_directories(s / "late/inner");  // its events cannot be queued any more
  s.release();

  EXPECT_TRUE(s.saw("overflow ."));
  // The events for these folders were lost, so this line has to come from looking at the disk
  // again after the overflow.
  EXPECT_TRUE(s.saw("created folder late/inner"));
  WatchScene::write(s / "late/inner/n.md");
  EXPECT_TRUE(s.saw("created file late/inner/n.md"));
  EXPECT_EQ(s.watcher().watched_folder_count(), 3u);
}

TEST(RecursiveWatcher, FolderPastTheWatchLimitIsSkippedAndLoggedOnce) {
  WatchScene s;
  fs::create_directories(s / "a");
  WatcherOptions options;
  // The root and a use up both watches at the start, so nothing is logged yet and b is the first
  // folder refused.
  options.test_watch_limit = 2;
  ASSERT_NO_FATAL_FAILURE(s.start(options));
  EXPECT_EQ(s.log(), Lines{});
  fs::create_directories(s / "b/inner");
  fs::create_directories(s / "c");
  WatchScene::write(s / "b/n.md");
  WatchScene::write(s / "a/n.md");
  ASSERT_NO_FATAL_FAILURE(s.settle());

  const auto lines = s.lines();
  const std::set<std::string> seen(lines.begin(), lines.end());
  // b and c are still reported, through the root's watch; only changes inside them are lost.
  EXPECT_TRUE(seen.count("created folder b"));
  EXPECT_TRUE(seen.count("created folder c"));
  EXPECT_TRUE(seen.count("created file a/n.md"));
  EXPECT_FALSE(s.has_line_with("b/n.md"));
  // Both b and c go without a watch, yet there is one log line, and it names the first.
  ASSERT_EQ(s.log().size(), 1u);
  EXPECT_NE(s.log()[0].find("watcher: cannot watch " + (s / "b").string()), std::string::npos);
  EXPECT_NE(s.log()[0].find("max_user_watches"), std::string::npos);
  EXPECT_EQ(s.watcher().watched_folder_count(), 2u);
}

TEST(RecursiveWatcher, UnreadableFolderIsSkippedAndLoggedOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
  WatchScene s;
  fs::create_directories(s / "locked/inner");
  fs::create_directories(s / "open");
  fs::permissions(s / "locked", fs::perms::none);
  ASSERT_NO_FATAL_FAILURE(s.start());
  // The root and open; locked has no watch and what is inside it cannot be reached.
  EXPECT_EQ(s.watcher().watched_folder_count(), 2u);
  WatchScene::write(s / "open/n.md");
  fs::create_directories(s / "later");
  // A folder made after the start shows that the failure did not stop new watches.
  WatchScene::write(s / "later/n.md");
  ASSERT_NO_FATAL_FAILURE(s.settle());
  EXPECT_TRUE(s.saw("created file later/n.md"));
  EXPECT_TRUE(s.saw("created file open/n.md"));
  EXPECT_EQ(s.log(), Lines{"watcher: cannot watch " + (s / "locked").string() +
                           ": Permission denied; changes in it are not reported"});
}

TEST(RecursiveWatcher, RootThatCannotBeWatchedIsAnError) {
  TempDir tmp;
  const struct {
    fs::path root;
    bool threads;        // false: the system gives no thread
    std::string reason;  // the start of the reason
  } cases[] = {
      {tmp / "missing", true, ""},
      {tmp.write("file.md", "x"), true, ""},
      {tmp.mkdir("folder"), false, "no thread could be started for it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    std::optional<testing::NoNewThreads> no_threads;
    // Held in an optional so that it lasts for this case only and is destroyed before the next
    // one.
    if (!c.threads) no_threads.emplace();
    auto started = RecursiveWatcher::start(c.root, [](const WatchDelivery&) {});
    ASSERT_FALSE(started.ok());
    // A prefix test: an empty reason accepts whatever follows the colon, such as a system message.
    EXPECT_EQ(started.message().rfind("Could not watch " + c.root.string() + ": " + c.reason, 0),
              0u)
        << started.message();
  }
}

TEST(RecursiveWatcher, RootRemovedOrMovedAwayIsReportedAndEndsWatching) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "removed");
    WatchScene s;
    WatchScene::write(s / "sub/n.md");
    ASSERT_NO_FATAL_FAILURE(s.start());
    if (move) {
      fs::rename(s.root(), s.root().string() + "-moved");
    } else {
      fs::remove_all(s.root());
    }
    EXPECT_TRUE(s.saw("removed folder ."));
    EXPECT_TRUE(s.wait_for_count(0));
    // Removing the tree may report its contents first, but nothing may follow the root's own line.
    EXPECT_EQ(s.lines().back(), "removed folder .");
  }
}

TEST(RecursiveWatcher, StopJoinsAndNothingIsDeliveredAfterwards) {
  WatchScene s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  for (int i = 0; i < 500; ++i) WatchScene::write(s / ("n" + std::to_string(i) + ".md"));
  s.watcher().stop();  // with most of those events still queued
  // Read after stop() has returned, so a later delivery would make the final comparison fail.
  const size_t delivered = s.delivered();
  // A second stop, and then destroying a stopped watcher, must both be allowed.
  s.watcher().stop();
  WatchScene::write(s / "after.md");
  s.stop();
  EXPECT_EQ(s.delivered(), delivered);
}

TEST(RecursiveWatcher, BurstOfFilesInManyFoldersWatchesEveryNewFolder) {
  WatchScene s;
  std::vector<std::string> folders;
  for (int top = 0; top < 50; ++top) {
    for (int sub = 0; sub < 10; ++sub) {
      // 50 top folders, each with 9 subfolders: 500 folders of 10 files.
      std::string folder = "t" + std::to_string(top);
      if (sub > 0) folder += "/s" + std::to_string(sub);
      // Records the path the folder will have in the copy, while the files are written to src
      // outside the root.
      folders.push_back("copy/" + folder);
      for (int f = 0; f < 10; ++f) {
        WatchScene::write(s.outside("src/" + folder + "/n" + std::to_string(f) + ".md"));
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(s.start());
  fs::copy(s.outside("src"), s / "copy", fs::copy_options::recursive);

  // The root, copy and the 500 folders: 502. Waiting here means that each late.md below is written
  // into a folder already watched.
  EXPECT_TRUE(s.wait_for_count(1 + 1 + folders.size()));
  for (const auto& folder : folders) WatchScene::write(s / folder / "late.md");
  ASSERT_NO_FATAL_FAILURE(s.settle());
  const auto lines = s.lines();
  const std::set<std::string> seen(lines.begin(), lines.end());
  // The copy may outrun the kernel queue; the lines for new folders may then be missing, but the
  // watches and the late files are still required.
  const bool overflowed = seen.count("overflow .") != 0;
  for (const auto& folder : folders) {
    EXPECT_TRUE(seen.count("created file " + folder + "/late.md")) << folder;
    if (!overflowed) {
      EXPECT_TRUE(seen.count("created folder " + folder)) << folder;
    }
  }
}

}  // namespace
}  // namespace kestova
