#include "library/note_watchers.h"

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "library/identity_store.h"
#include "library/own_writes.h"
#include "library/roots.h"
#include "support/fake_sync.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::FakeSync;
using testing::RecordingApp;
using testing::TempDir;

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// One watched root with real files, a manual-clock scheduler and a recording page. Outside
// programs are played by writing the files directly; flush() waits until the watcher has handled
// everything written so far, after which advance() moves the clock deterministically.
class NoteWatchersTest : public ::testing::Test {
 protected:
  explicit NoteWatchersTest(bool real_clock = false)
      : sync_(std::make_shared<FakeSync>(real_clock)), real_clock_(real_clock) {
    library_.data_dir = dir_.mkdir("data");
    library_.sync = sync_;
    root_ = dir_.mkdir("root");
    // The flush marks: hard links of one seed file, each one inotify event. Their folder is
    // suppressed when used, so they raise no sync request and no note event of their own.
    dir_.write(root_ / ".flush" / "seed", "");
  }
  ~NoteWatchersTest() override {
    EXPECT_TRUE(stop_note_watchers(*watch_).ok());
    // A job still waiting holds the context, whose engine owns the scheduler that holds the job.
    // On a slow machine a watcher event can arrive after the test's last advance; its job finds
    // nothing pending once it runs, and running it out frees that ring.
    using Clock = std::chrono::steady_clock;
    for (const auto give_up = Clock::now() + 30s;
         scheduler().pending() > 0 && Clock::now() < give_up;) {
      if (real_clock_) {
        std::this_thread::sleep_for(10ms);
      } else {
        advance(1min);
      }
    }
  }

  void start() {
    ASSERT_TRUE(save_folder_roots(library_.data_dir, {root_}).ok());
    ASSERT_TRUE(sync_note_watchers(app_, library_, *watch_).ok());
  }
  void link_root() { ASSERT_TRUE(link_workspace_root(library_, "workspace-1", root_).ok()); }

  Scheduler& scheduler() { return sync_->scheduler(); }
  WatchState::Instant now() { return scheduler().now(); }
  void advance(std::chrono::milliseconds by) { scheduler().TEST_advance(by); }

  // Waits until the watcher has handled every change made before the call: a new mark is linked
  // into the flush folder, and inotify delivers it after everything queued earlier. Should the
  // kernel's queue overflow and drop the mark, another one follows every two seconds.
  void flush() {
    using Clock = std::chrono::steady_clock;
    const fs::path flush_folder = root_ / ".flush";
    std::vector<fs::path> marks;
    for (const auto give_up = Clock::now() + 120s; Clock::now() < give_up;) {
      suppress_watch_events(library_, flush_folder, now());
      marks.push_back(flush_folder / (std::to_string(++flushes_) + ".md"));
      ASSERT_EQ(::link((flush_folder / "seed").c_str(), marks.back().c_str()), 0);
      for (const auto retry = Clock::now() + 2s; Clock::now() < retry;
           std::this_thread::sleep_for(1ms)) {
        std::lock_guard lock(watch_->pending_note_changes->mutex);
        for (const auto& mark : marks) {
          if (watch_->pending_note_changes->value.contains(mark)) return;
        }
      }
    }
    FAIL() << "the watcher reported none of the flush marks";
  }

  // The note events outside the flush folder, as "action path-below-root" lines.
  std::string note_events() const {
    std::string out;
    for (const auto& payload : app_->payloads(kNoteFileChangedEvent)) {
      const fs::path path = payload["path"].get<std::string>();
      if (path_starts_with(path, root_ / ".flush")) continue;
      out += payload["action"].get<std::string>() + " " + path.lexically_relative(root_).string() +
             "\n";
    }
    return out;
  }
  size_t tree_events() const { return app_->payloads(kFolderTreeChangedEvent).size(); }

  TempDir dir_;
  std::shared_ptr<FakeSync> sync_;
  LibraryContext library_;
  fs::path root_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  // Declared last: its watchers stop before anything above goes.
  std::unique_ptr<WatchState> watch_ = std::make_unique<WatchState>();
  int flushes_ = 0;
  bool real_clock_;
};

TEST_F(NoteWatchersTest, ABurstOfOutsideWritesGivesOneChangeAfterTheQuietPeriod) {
  start();
  const fs::path note = dir_.write(root_ / "a.md", "0");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "changed a.md\n");
  app_->clear();

  // Five writes 100 ms apart: nothing until 180 ms after the fifth.
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) advance(100ms);
    dir_.write(note, std::string(i, 'x'));
    flush();
  }
  advance(179ms);
  EXPECT_EQ(note_events(), "");
  advance(1ms);
  EXPECT_EQ(note_events(), "changed a.md\n");
  const auto payload = app_->payloads(kNoteFileChangedEvent).front();
  EXPECT_EQ(payload["path"], path_text(note));
  EXPECT_EQ(payload["folderPath"], path_text(root_));
  EXPECT_EQ(payload["size"], 5);
  EXPECT_TRUE(payload["mtimeMs"].is_number());
  EXPECT_EQ(tree_events(), 0u);
}

TEST_F(NoteWatchersTest, TheProgramsOwnWritesAreNotReportedWithinASecond) {
  start();
  const fs::path own = root_ / "own.md";
  remember_app_write(library_, own, now());
  dir_.write(own, "saved by the program");
  dir_.write(root_ / "other.md", "written by another program at the same time");
  remember_app_write(library_, own, now());
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "changed other.md\n");
  app_->clear();

  // Two seconds later another program changes the same note: that is reported.
  advance(2s);
  dir_.write(own, "changed outside");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "changed own.md\n");
}

TEST_F(NoteWatchersTest, ARecentWriteLastsOneSecondAndOnlyForMarkdownPaths) {
  const auto t = now();
  remember_app_write(library_, "/r/a.md", t);
  remember_app_write(library_, "/r/image.png", t);
  const struct {
    const char* path;
    std::chrono::milliseconds at;
    bool recent;
  } cases[] = {
      {"/r/a.md", 999ms, true},
      {"/r//a.md", 999ms, true},
      {"/r/b.md", 0ms, false},
      {"/r/image.png", 0ms, false},
      {"/r/a.md", 1000ms, false},
      {"/r/a.md", 999ms, false},  // the entry was dropped when it expired
  };
  for (const auto& c : cases) {
    EXPECT_EQ(was_recently_written_by_app(library_, c.path, t + c.at), c.recent)
        << c.path << " at " << c.at.count() << " ms";
  }
}

TEST_F(NoteWatchersTest, ARemovedNoteIsDeletedWithoutTimeOrSize) {
  const fs::path note = dir_.write(root_ / "sub" / "gone.md", "text");
  start();
  fs::remove(note);
  flush();
  advance(kWatchDebounceDelay);
  const auto payloads = app_->payloads(kNoteFileChangedEvent);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].dump(), nlohmann::json({{"action", "deleted"},
                                                {"path", path_text(note)},
                                                {"folderPath", path_text(root_ / "sub")},
                                                {"mtimeMs", nullptr},
                                                {"size", nullptr}})
                                    .dump());
}

TEST_F(NoteWatchersTest, TheNoteEventReadsTimeAndSizeWhenItCan) {
  const fs::path note = dir_.write("n.md", "four");
  const fs::path old = dir_.write("old.md", "12");
  const timespec before_1970[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before_1970, 0), 0);
  const timespec exact[2] = {{1'700'000'000, 250'000'000}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), exact, 0), 0);

  RecordingApp app;
  emit_note_file_changed(app, note, "changed");
  emit_note_file_changed(app, old, "changed");
  emit_note_file_changed(app, dir_ / "missing.md", "deleted");
  emit_note_file_changed(app, dir_ / "picture.png", "changed");  // not a note: nothing
  const auto payloads = app.payloads(kNoteFileChangedEvent);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0]["mtimeMs"], 1'700'000'000'250.0);
  EXPECT_EQ(payloads[0]["size"], 4);
  EXPECT_EQ(payloads[1]["mtimeMs"], nullptr);
  EXPECT_EQ(payloads[1]["size"], 2);
  EXPECT_EQ(payloads[2]["mtimeMs"], nullptr);
  EXPECT_EQ(payloads[2]["size"], nullptr);
}

TEST_F(NoteWatchersTest, AFolderCreatedInASyncedRootIsOneTreeChangeASyncRequestAndRechecks) {
  start();
  link_root();
  fs::create_directories(root_ / "a" / "b" / "c.md");  // a folder named like a note is no note
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(tree_events(), 1u);
  EXPECT_EQ(note_events(), "");

  const auto requests = sync_->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_TRUE(r.scan_local_folders);
    EXPECT_EQ(r.delay, 5s);
    EXPECT_EQ(r.message, "Local change queued; waiting 5 seconds for more changes.");
  }
  const auto rechecks = sync_->rechecks();
  EXPECT_EQ(std::set<fs::path>(rechecks.begin(), rechecks.end()),
            (std::set<fs::path>{root_ / "a", root_ / "a" / "b", root_ / "a" / "b" / "c.md"}));
}

TEST_F(NoteWatchersTest, AFileThatIsNoNoteOnlyAsksForASyncInASyncedRoot) {
  start();
  dir_.write(root_ / "images" / "one.png", "png");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_TRUE(sync_->requests().empty());
  app_->clear();

  link_root();
  dir_.write(root_ / "images" / "two.png", "png");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_FALSE(sync_->requests().empty());
  EXPECT_EQ(note_events(), "");
  EXPECT_EQ(tree_events(), 0u);
}

TEST_F(NoteWatchersTest, SuppressedPathsAreSilentForTwoSeconds) {
  dir_.mkdir(root_ / "downloaded");
  start();
  link_root();
  const auto marked = now();
  suppress_watch_events(library_, root_ / "downloaded", marked);
  dir_.write(root_ / "downloaded" / "deep" / "n.md", "from iCloud");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "");
  EXPECT_TRUE(sync_->requests().empty());
  // The new folder still changes the tree: folder-structure events are never suppressed.
  EXPECT_EQ(tree_events(), 1u);

  advance(2s - kWatchDebounceDelay);  // the mark ends exactly now
  dir_.write(root_ / "downloaded" / "deep" / "n.md", "edited by hand");
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "changed downloaded/deep/n.md\n");
  EXPECT_FALSE(sync_->requests().empty());
}

// A download or a save that told what it wrote: its own write is silent, and a change another
// program makes within the mark's lifetime is reported, each one, even one that puts the
// program's bytes back.
TEST_F(NoteWatchersTest, AnotherProgramsChangeRightAfterTheProgramsOwnWriteIsReported) {
  using Mark = void (*)(const LibraryContext&, const fs::path&, std::string_view,
                        OwnWrites::Instant);
  const struct {
    const char* name;
    Mark mark;
  } cases[] = {
      {"after a download",
       [](const LibraryContext& library, const fs::path& path, std::string_view bytes,
          OwnWrites::Instant now) { suppress_watch_events(library, path, bytes, now); }},
      {"after a save",
       [](const LibraryContext& library, const fs::path& path, std::string_view bytes,
          OwnWrites::Instant now) { remember_app_write(library, path, bytes, now); }},
  };
  start();
  link_root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear();
    const fs::path note = root_ / "n.md";
    c.mark(library_, note, "the program's", now());
    dir_.write(note, "the program's");
    flush();
    advance(kWatchDebounceDelay);
    EXPECT_EQ(note_events(), "");

    advance(300ms);
    dir_.write(note, "another program's");
    flush();
    advance(kWatchDebounceDelay);
    EXPECT_EQ(note_events(), "changed n.md\n");
    EXPECT_FALSE(sync_->requests().empty());

    dir_.write(note, "the program's");
    flush();
    advance(kWatchDebounceDelay);
    EXPECT_EQ(note_events(), "changed n.md\nchanged n.md\n");
    advance(2s);
  }
}

TEST_F(NoteWatchersTest, ANoteReplacedByRenamingATemporaryFileIsAChangeOfThatNote) {
  const fs::path note = dir_.write(root_ / "a.md", "old");
  start();
  const fs::path temporary = dir_.write(root_ / ".a.md.swp", "new");
  fs::rename(temporary, note);
  flush();
  advance(kWatchDebounceDelay);
  EXPECT_EQ(note_events(), "changed a.md\n");
  EXPECT_EQ(tree_events(), 0u);
}

TEST_F(NoteWatchersTest, StoppingDropsPendingChangesAndTheWaitingSyncButKeepsRecentWrites) {
  start();
  dir_.write(root_ / "a.md", "x");
  fs::create_directory(root_ / "folder");
  flush();
  remember_app_write(library_, root_ / "b.md", now());
  {
    std::lock_guard lock(watch_->background_sync_request->mutex);
    watch_->background_sync_request->request = BackgroundSyncRequest{now(), true, 1};
  }
  ASSERT_TRUE(stop_note_watchers(*watch_).ok());
  EXPECT_TRUE(watch_->note_watchers.value.empty());
  EXPECT_TRUE(watch_->pending_note_changes->value.empty());
  EXPECT_FALSE(watch_->pending_tree_change->value);
  EXPECT_FALSE(watch_->background_sync_request->request);
  EXPECT_TRUE(was_recently_written_by_app(library_, root_ / "b.md", now()));

  advance(kWatchDebounceDelay);
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(NoteWatchersTest, ARootThatCannotBeWatchedIsSkippedAndTheOthersAreWatched) {
  const fs::path first = dir_.mkdir("first");
  const fs::path broken = dir_.mkdir("broken");
  const fs::path third = dir_.mkdir("third");
  ASSERT_TRUE(save_folder_roots(library_.data_dir, {first, broken, third}).ok());
  watch_->TEST_start_watcher =
      [&](const fs::path& root, WatchHandler handler) -> Result<std::unique_ptr<RecursiveWatcher>> {
    if (root == broken) return fail("Could not watch " + path_text(root) + ": No space left");
    return RecursiveWatcher::start(root, std::move(handler));
  };
  const Status status = sync_note_watchers(app_, library_, *watch_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "Could not watch " + path_text(broken) + ": No space left");
  std::vector<fs::path> watched;
  for (const auto& [root, watcher] : watch_->note_watchers.value) watched.push_back(root);
  EXPECT_EQ(watched, (std::vector<fs::path>{first, third}));

  // Without roots there is nothing to watch, and that is no error.
  ASSERT_TRUE(save_folder_roots(library_.data_dir, {}).ok());
  EXPECT_TRUE(sync_note_watchers(app_, library_, *watch_).ok());
  EXPECT_TRUE(watch_->note_watchers.value.empty());
}

TEST_F(NoteWatchersTest, ACopyOfThousandsOfFilesUsesNoThreadPerChangeAndEndsInOneTreeEvent) {
  constexpr int kFolders = 500;
  constexpr int kFilesPerFolder = 10;
  const fs::path staging = dir_.mkdir("staging");
  for (int f = 0; f < kFolders; ++f) {
    for (int n = 0; n < kFilesPerFolder; ++n) {
      dir_.write(staging / ("folder-" + std::to_string(f)) / ("note-" + std::to_string(n) + ".md"),
                 "# note");
    }
  }
  start();
  link_root();

  const int threads_before = thread_count();
  std::atomic<bool> copying = true;
  std::atomic<int> most_threads = 0;
  std::thread sampler([&] {
    while (copying) {
      most_threads = std::max(most_threads.load(), thread_count());
      std::this_thread::sleep_for(1ms);
    }
  });
  fs::copy(staging, root_ / "copy", fs::copy_options::recursive);
  flush();
  copying = false;
  sampler.join();
  EXPECT_LE(most_threads, threads_before + 1) << "the sampler is the one thread more";

  advance(kWatchDebounceDelay);
  EXPECT_EQ(tree_events(), 1u);
  // Each copied note once. Should the kernel have dropped events of files in folders already
  // watched (its queue holds 16384 by default, and this copy makes about as many), those notes
  // are missing here; the tree event and the rescan cover them.
  std::set<std::string> copied;
  for (int f = 0; f < kFolders; ++f) {
    for (int n = 0; n < kFilesPerFolder; ++n) {
      copied.insert(path_text(root_ / "copy" / ("folder-" + std::to_string(f)) /
                              ("note-" + std::to_string(n) + ".md")));
    }
  }
  std::multiset<std::string> changed;
  for (const auto& payload : app_->payloads(kNoteFileChangedEvent)) {
    const std::string path = payload["path"];
    if (path_starts_with(path, root_ / ".flush")) continue;
    EXPECT_EQ(payload["action"], "changed") << path;
    EXPECT_TRUE(copied.contains(path)) << path;
    EXPECT_EQ(changed.count(path), 0u) << path << " twice";
    changed.insert(path);
  }
  EXPECT_FALSE(changed.empty());
  // New folders are never lost: a walk after an overflow reports those it had missed.
  const auto rechecks = sync_->rechecks();
  EXPECT_EQ(std::set<fs::path>(rechecks.begin(), rechecks.end()).size(), kFolders + 1u);
  EXPECT_FALSE(sync_->requests().empty());
}

// The same pipeline on the real scheduler thread, with real time.
class NoteWatchersRealClockTest : public NoteWatchersTest {
 protected:
  NoteWatchersRealClockTest() : NoteWatchersTest(/*real_clock=*/true) {}
};

TEST_F(NoteWatchersRealClockTest, AnOutsideWriteReachesThePage) {
  start();
  dir_.write(root_ / "a.md", "text");
  fs::create_directory(root_ / "folder");
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && (note_events().empty() || tree_events() == 0);
       std::this_thread::sleep_for(10ms)) {
  }
  // A write that the system stalled for longer than the quiet period may come as two changes.
  const std::string events = note_events();
  ASSERT_FALSE(events.empty());
  for (size_t at = 0; at < events.size(); at += std::string("changed a.md\n").size()) {
    EXPECT_EQ(events.substr(at, 13), "changed a.md\n");
  }
  EXPECT_GE(tree_events(), 1u);
}

}  // namespace
}  // namespace kestova
