/*
 * Checks what manual, delayed and polling sync passes report and what they leave queued. Tests put
 * changes in the repository, script which uploads the remote refuses and what happens during a
 * download, run a pass, then compare the emitted texts in order. A change queued during the second
 * download plays a remote merge, which makes the pass upload once more and, if that saved
 * something, download again to verify. The last tests call the reporting functions directly,
 * without a pass.
 */
#include "sync/sync_passes.h"

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/background_sync.h"
#include "sync/pass_fixture.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

class SyncPassTest : public testing::PassTest {
 protected:
  // Schedules with no delay and then advances by zero, so the pass has already run when the helper
  // returns and its output can be read at once.
  void delayed_pass(bool scan) {
    schedule_background_sync_after(*engine_, app_, slot_, scan, 0ms, "queued");
    advance(0ms);
  }
  // Numbering from 100 keeps the ids equally long, so they sort the same as text and as numbers.
  // With 85 changes they run from f100 to f184, and the eightieth is f179.
  void queue_many(int count) {
    for (int i = 0; i < count; ++i) queue("f" + std::to_string(100 + i));
  }
  // The lines of `text` from the one that equals `first`, up to `count` of them.
  static std::string lines_from(const std::string& text, const std::string& first, int count) {
    // Takes the first occurrence, so the opening words of a line are enough to find it: "Upload
    // queue contains" also brings back the count that follows.
    const size_t at = text.find(first);
    if (at == std::string::npos) return "(no line " + first + ")";
    size_t end = at;
    // Each round moves on to the next line break, so a count of 2 ends at the second one. If the
    // text runs out first, everything to its end is returned.
    for (int i = 0; i < count && end != std::string::npos; ++i) {
      end = text.find('\n', end + 1);
    }
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

TEST_F(SyncPassTest, TheDelayedQueueListingShowsEightyRowsThenCountsTheRest) {
  queue_many(85);
  // Without a scan the pass adds no records of its own, so the total stays at 85: eighty rows are
  // listed and five are only counted.
  delayed_pass(false);
  const std::string lines = debug();
  EXPECT_EQ(lines_from(lines, "Upload queue contains", 2),
            "Upload queue contains 85 record(s) ready to upload.\n"
            "Waiting to upload: folder f100");
  EXPECT_EQ(lines_from(lines, "Waiting to upload: folder f179", 3),
            "Waiting to upload: folder f179\n"
            "Waiting to upload: 5 additional record(s) omitted from this panel.\n"
            "Upload completed: 85 record(s) saved to iCloud.");
}

TEST_F(SyncPassTest, TheManualQueueListingStopsAtEightyRows) {
  queue_many(85);
  ASSERT_TRUE(run_manual_sync(*app_, *engine_, library_).ok());
  const std::string lines = debug();
  // A manual pass also records the workspace, its root folder and the metadata definitions, which
  // makes 85 + 3 = 88.
  EXPECT_EQ(lines_from(lines, "Upload queue contains", 1), "Upload queue contains 88 record(s).");
  // The eight records past the limit are not mentioned in the listing, but they are uploaded with
  // the rest.
  EXPECT_EQ(lines_from(lines, "Waiting to upload: folder f179", 2),
            "Waiting to upload: folder f179\n"
            "Upload completed: 88 record(s) saved to iCloud.");
}

TEST_F(SyncPassTest, AManualPassReportsEveryStepOnItsChannel) {
  queue("solo", {{"relativePath", "Solo"}});
  int downloads = 0;
  remote_->on_download = [&] {
    // The second download merges a remote change into a note: a new revision to upload.
    if (++downloads == 2) queue("merged", {{"name", "Merged"}});
    return Status();
  };
  ASSERT_TRUE(run_manual_sync(*app_, *engine_, library_).ok());
  // Progress for 4 changes shows only 1 and 4, because 2 and 3 are neither the first, a fifth nor
  // the last. Debug, progress and activity events are compared in one sequence, so moving a step
  // between channels or reordering it fails the test.
  EXPECT_EQ(events(),
            "notes:sync-debug: Manual iCloud sync started.\n"
            "notes:sync-progress: Preparing local changes…\n"
            "notes:sync-progress: Checking for newer iCloud changes…\n"
            "notes:sync-debug: Upload queue contains 4 record(s).\n"
            "notes:sync-debug: Waiting to upload: folder Solo\n"
            "notes:sync-debug: Waiting to upload: workspace Root\n"
            "notes:sync-debug: Waiting to upload: folder Root\n"
            "notes:sync-debug: Waiting to upload: metadata-definitions global\n"
            "notes:sync-progress: Uploading 4 queued changes…\n"
            "notes:sync-progress: Uploading 1 of 4 changes…\n"
            "notes:sync-progress: Uploading 4 of 4 changes…\n"
            "notes:sync-debug: Upload completed: 4 record(s) saved to iCloud.\n"
            "notes:sync-activity: Uploaded 4 iCloud changes.\n"
            "notes:sync-progress: Downloading changes from iCloud…\n"
            "notes:sync-debug: Downloading mapped iCloud folders.\n"
            "notes:sync-debug: Download completed.\n"
            "notes:sync-activity: Downloaded the latest iCloud changes.\n"
            "notes:sync-debug: Uploading 1 revision created while applying iCloud changes.\n"
            "notes:sync-progress: Uploading merged iCloud changes…\n"
            "notes:sync-progress: Uploading 1 of 1 merged changes…\n"
            "notes:sync-activity: Uploaded 1 merged iCloud change.\n"
            "notes:sync-debug: Verifying revisions uploaded after download.\n"
            "notes:sync-progress: Finishing iCloud sync…");
  // One download checks for newer changes before the upload, one fetches changes after it, and one
  // verifies the merged revision that went up.
  EXPECT_EQ(downloads, 3);
}

TEST_F(SyncPassTest, AManualPassWithRefusedUploadsEndsIncomplete) {
  queue("a");
  queue("b");
  // Five records are waiting: these two and the three the pass records itself. Three are saved,
  // and the two refused ones turn the result into an error.
  remote_->refuse = {"a", "b"};
  const Status s = run_manual_sync(*app_, *engine_, library_);
  EXPECT_EQ(s.message(), "iCloud sync is incomplete: 2 local changes still waiting to upload.");
  const std::string lines = debug();
  EXPECT_EQ(lines_from(lines, "Upload partially completed", 3),
            "Upload partially completed: refused a\n"
            "Upload partially completed: refused b\n"
            "Upload completed: 3 record(s) saved to iCloud.");
  // The leading line break makes sure the message is a line of its own and the last one.
  EXPECT_THAT(lines, ::testing::EndsWith(
                         "\niCloud sync is incomplete: 2 local changes still waiting to upload."));
  const std::string log = log_file();
  EXPECT_THAT(log, ::testing::HasSubstr("] Partial upload: refused a\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("] Partial upload: refused b\n"));
  // Earlier failures no longer hold the rows back at the next manual pass.
  remote_->refuse.clear();
  EXPECT_TRUE(run_manual_sync(*app_, *engine_, library_).ok());
}

TEST_F(SyncPassTest, ADelayedPassWhoseMergedUploadLeavesAChangeFailsAndRetries) {
  int downloads = 0;
  remote_->on_download = [&] {
    if (++downloads == 2) queue("merged");
    return Status();
  };
  // The merged change is the only thing in its upload, so refusing it means that nothing is saved.
  remote_->refuse = {"merged"};
  ::testing::internal::CaptureStderr();
  delayed_pass(false);
  ::testing::internal::GetCapturedStderr();
  const std::string lines = debug();
  EXPECT_EQ(lines_from(lines, "Download completed.", 5),
            "Download completed.\n"
            "Uploading 1 revision created while applying iCloud changes.\n"
            "Upload partially completed: refused merged\n"
            "ERROR: iCloud sync partially completed: 1 changes remain queued; automatic retry is "
            "scheduled.\n"
            "iCloud sync will retry queued changes after the configured delay.");
  // No verifying download when nothing went up.
  EXPECT_EQ(downloads, 2);
  // The download itself completed, but a pass that leaves a change behind counts as failed and
  // announces no activity.
  EXPECT_EQ(activity(), "");
  // The retry announced in the last debug line is waiting in the slot as a request.
  ASSERT_TRUE(slot_->request.has_value());
}

// Quitting waits, up to its limit, for the pass holding the sync lock, and no pass of any kind
// starts after it: the process must not end in the middle of writing a note and recording it.
TEST_F(SyncPassTest, QuittingWaitsForTheRunningPassAndStartsNoneAfterIt) {
  // Gives the later passes something to upload, so an unchanged queue length shows that they did
  // not run.
  queue("late");
  const auto queued = repo().pending_change_count();
  ASSERT_TRUE(queued.ok());
  // The lock is taken and let go on the pass's own thread: a mutex is unlocked by its holder.
  std::mutex& lock = engine_->sync_lock();
  std::promise<void> holding;
  std::thread pass([&] {
    std::lock_guard held(lock);
    holding.set_value();
    std::this_thread::sleep_for(300ms);
  });
  // Without this wait, close could take the lock before the thread does and return true at once.
  holding.get_future().wait();
  // 10 ms is far shorter than the 300 ms hold, so this call gives up while the pass still has the
  // lock.
  EXPECT_FALSE(engine_->close(10ms));
  const auto waited_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine_->close(10s));
  // Shows that close returns soon after the lock is released instead of sitting out its 10 s
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 5s);
  pass.join();
  const std::vector<std::pair<std::string, std::function<void()>>> passes = {
      {"manual",
       [&] {
         // Only the manual pass hands its refusal back here; the other two are judged by the
         // download count and the queue alone.
         EXPECT_EQ(run_manual_sync(*app_, *engine_, library_).message(),
                   "Could not start iCloud sync.");
       }},
      {"delayed", [&] { delayed_pass(false); }},
      {"polling", [&] { run_polling_check(*app_, *engine_, library_, *slot_, false); }},
  };
  for (const auto& [name, run] : passes) {
    SCOPED_TRACE(name);
    const int downloads = remote_->downloads;
    run();
    EXPECT_EQ(remote_->downloads, downloads);
    const auto left = repo().pending_change_count();
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, *queued);
  }
}

TEST_F(SyncPassTest, UploadResultsReportDeferredConflictsAndEachFailure) {
  // The failure contains a line break. The debug event keeps it, while the log file gets a space
  // instead, so that one failure stays on one log line.
  emit_upload_result(*app_, library_, UploadSummary{{"one\nline"}, 0, 1});
  // With no failures nothing is added to the log, and the 3 does not appear in the debug text.
  emit_upload_result(*app_, library_, UploadSummary{{}, 3, 2});
  EXPECT_EQ(debug(),
            "Deferred 1 iCloud conflict while downloading the current remote version.\n"
            "Upload partially completed: one\nline\n"
            "Deferred 2 iCloud conflicts while downloading the current remote version.");
  EXPECT_THAT(log_file(), ::testing::EndsWith("] Partial upload: one line\n"));
}

TEST_F(SyncPassTest, ProgressIsSentForTheFirstEveryFifthAndTheLast) {
  // Of the thirteen calls, those for 0, 1, 5, 10 and 12 are sent. In the merged variant, 3 of 3 is
  // sent because it is the last.
  for (uint64_t done = 0; done <= 12; ++done) report_upload_progress(*app_, done, 12);
  report_merged_upload_progress(*app_, 3, 3);
  EXPECT_EQ(progress(),
            "Uploading 0 of 12 changes…\n"
            "Uploading 1 of 12 changes…\n"
            "Uploading 5 of 12 changes…\n"
            "Uploading 10 of 12 changes…\n"
            "Uploading 12 of 12 changes…\n"
            "Uploading 3 of 3 merged changes…");
}

TEST(SyncChangeLabel, PrefersTheRelativePathThenTheNameThenTheId) {
  // An empty relative path falls through to the name, but an empty name is used as it is, giving
  // "note " with nothing after it. Values that are not strings are passed over, and a payload that
  // is an array or not JSON at all leaves only the id.
  const struct {
    const char* payload;
    const char* label;
  } cases[] = {
      {R"({"relativePath":"a/b.md","name":"b.md"})", "note a/b.md"},
      {R"({"relativePath":"","name":"Ideas"})", "note Ideas"},
      {R"({"relativePath":"","name":""})", "note "},
      {R"({"relativePath":7,"name":"Ideas"})", "note Ideas"},
      {R"({"name":null})", "note N1"},
      {R"(["relativePath"])", "note N1"},
      {"not json", "note N1"},
  };
  for (const auto& c : cases) {
    PendingSyncChange change;
    change.entity_type = "note";
    change.entity_id = "N1";
    change.payload_json = c.payload;
    EXPECT_EQ(sync_change_label(change), c.label) << c.payload;
  }
}

}  // namespace
}  // namespace kestova
