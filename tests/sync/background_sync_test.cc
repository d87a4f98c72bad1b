/*
 * Checks when background sync passes run and what they report: the retry delay read from the app
 * state, delayed passes after local changes, rechecks of copied folders, and periodic polling. The
 * fixture tests move the clock by hand with advance(), then look at debug(), activity() and the
 * download count. debug() hands out its lines once, so a call whose result is unused just clears
 * them for the next check. slot_->request holds the waiting pass: requests and rechecks fill it,
 * success empties it, and a failed delayed pass keeps it for the retry. The last test uses a real
 * scheduler and real threads instead.
 */
#include "sync/background_sync.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/own_writes.h"
#include "sync/pass_fixture.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

// Non-negative integers are clamped, so 0 gives 15 and 5000 gives 900. Everything else falls back
// to 60: -5 is not raised to 15, and 30.0 is refused because JSON holds it as a float.
TEST(RetryDelay, KeepsWholeSecondsWithinFifteenToNineHundred) {
  const struct {
    json value;
    int64_t seconds;
  } cases[] = {
      {0, 15},    {15, 15},   {16, 16},   {900, 900},    {5000, 900}, {-5, 60},
      {30.5, 60}, {30.0, 60}, {"30", 60}, {nullptr, 60}, {true, 60},  {json::array({30}), 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay_from_app_state({{"icloudRetryDelaySeconds", c.value}}).count(), c.seconds)
        << c.value.dump();
  }
  EXPECT_EQ(retry_delay_from_app_state(json::object()).count(), 60);
  // Only the top level counts, not a wrapping "state".
  EXPECT_EQ(retry_delay_from_app_state({{"state", {{"icloudRetryDelaySeconds", 20}}}}).count(), 60);
}

// The file is rewritten between calls on the same library, so a cached value would fail here. A
// missing file and broken JSON both give the default of 60, and neither keeps the 20 read before.
TEST(RetryDelay, ReadsTheAppStateFileAfresh) {
  testing::TempDir tmp;
  LibraryContext library{.data_dir = tmp.path()};
  EXPECT_EQ(icloud_upload_retry_delay(library).count(), 60);
  tmp.write("app-state.json", R"({"icloudRetryDelaySeconds": 20})");
  EXPECT_EQ(icloud_upload_retry_delay(library).count(), 20);
  tmp.write("app-state.json", "{not json");
  EXPECT_EQ(icloud_upload_retry_delay(library).count(), 60);
}

// Sends each request the way a local change does, with the 5 second delay and its message, so the
// tests differ only in the rescan flag and the timing.
class BackgroundSyncTest : public testing::PassTest {
 protected:
  void request(bool scan) {
    schedule_background_sync_after(*engine_, app_, slot_, scan, kLocalChangeDelay,
                                   kLocalChangeQueued);
  }
};

// Requests come at 0, 1 and 2 s, and each one restarts the wait. The checks due at 5 and 6 s do
// nothing, and the single pass runs at 7 s.
TEST_F(BackgroundSyncTest, ABurstOfRequestsRunsOnePassAfterTheLast) {
  request(false);
  advance(1s);
  request(false);
  advance(1s);
  request(false);
  EXPECT_EQ(debug(),
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Local change queued; waiting 5 seconds for more changes.");

  // The first two checks find a newer request and end without a word.
  advance(4999ms);
  EXPECT_EQ(debug(), "");
  EXPECT_EQ(remote_->downloads, 0);
  advance(1ms);
  // One successful pass calls the remote's download twice, so a count of 2 means one pass
  // throughout these tests.
  EXPECT_EQ(remote_->downloads, 2);
  EXPECT_EQ(debug(),
            "Background sync started.\n"
            "Upload queue contains 0 record(s) ready to upload.\n"
            "Upload completed: 0 record(s) saved to iCloud.\n"
            "Downloading mapped iCloud folders.\n"
            "Download completed.");
  EXPECT_EQ(activity(), "Downloaded the latest iCloud changes.");
  EXPECT_FALSE(slot_->request.has_value());

  advance(1h);
  EXPECT_EQ(remote_->downloads, 2);
}

// The rescan flag is merged over the burst, not overwritten by the last request. The request at 2
// s asks for no scan, yet the pass at 7 s scans because the one at 0 s did. The scan is what finds
// the 3 records; without it the queue is empty.
TEST_F(BackgroundSyncTest, ARescanAskedByAnyRequestOfTheBurstIsKept) {
  request(true);  // a watcher event
  advance(2s);
  request(false);  // then a save
  advance(5s);
  EXPECT_EQ(debug(),
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Background sync started.\n"
            "Scanning local synced folders for changes.\n"
            "Upload queue contains 3 record(s) ready to upload.\n"
            "Waiting to upload: workspace Root\n"
            "Waiting to upload: folder Root\n"
            "Waiting to upload: metadata-definitions global\n"
            "Upload completed: 3 record(s) saved to iCloud.\n"
            "Downloading mapped iCloud folders.\n"
            "Download completed.");
  EXPECT_EQ(activity(),
            "Uploaded 3 iCloud changes.\n"
            "Downloaded the latest iCloud changes.");
}

TEST_F(BackgroundSyncTest, APassWithoutRescanStartsWithTheDownload) {
  // Runs inside the pass, at the first download, when no upload line may have been written yet.
  // The hook then removes itself, because the second download would find debug() already emptied
  // and fail the comparison.
  remote_->on_download = [this] {
    EXPECT_EQ(debug(),
              "Local change queued; waiting 5 seconds for more changes.\n"
              "Background sync started.");
    remote_->on_download = nullptr;
    return Status();
  };
  request(false);
  advance(5s);
  EXPECT_EQ(remote_->downloads, 2);
}

// A download that fails counts 1, as the pass stops there. The failures at 5 s and 25 s and the
// success at 45 s therefore add up to 1 + 1 + 2 = 4 downloads.
TEST_F(BackgroundSyncTest, AFailedPassIsReportedAndRetriedAfterTheRetryDelay) {
  set_retry_delay(20);
  remote_->on_download = [] { return Status(fail("remote\r\ndown")); };
  ::testing::internal::CaptureStderr();
  request(false);
  advance(5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Background iCloud sync failed: remote\r\ndown\n");
  EXPECT_EQ(debug(),
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Background sync started.\n"
            "ERROR: remote\r\ndown\n"
            "iCloud sync will retry queued changes after the configured delay.");
  EXPECT_EQ(activity(), "");
  EXPECT_THAT(log_file(), ::testing::StartsWith("["));
  // The log file keeps one line per error: the carriage return and the newline each become a
  // space, hence the two spaces. stderr and debug() show the message unchanged.
  EXPECT_THAT(log_file(), ::testing::EndsWith("+00:00] Background iCloud sync: remote  down\n"));
  ASSERT_TRUE(slot_->request.has_value());
  EXPECT_FALSE(slot_->request->scan_local_folders);

  // The retry comes after the retry delay, and again until a pass succeeds.
  ::testing::internal::CaptureStderr();
  advance(19s);
  EXPECT_EQ(remote_->downloads, 1);
  advance(1s);
  EXPECT_EQ(remote_->downloads, 2);
  remote_->on_download = nullptr;
  advance(20s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(remote_->downloads, 4);
  EXPECT_FALSE(slot_->request.has_value());
  advance(1h);
  EXPECT_EQ(remote_->downloads, 4);
}

// The first request wants no scan and the one made during the pass does. The failure must keep
// that flag while replacing the 5 second wait with the retry delay, here the default 60 s.
TEST_F(BackgroundSyncTest, ARequestMadeDuringAFailingPassRidesOnItsRetry) {
  remote_->on_download = [this] {
    request(true);  // a watcher event while the pass runs
    remote_->on_download = nullptr;
    return Status(fail("offline"));
  };
  ::testing::internal::CaptureStderr();
  request(false);
  advance(5s);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(slot_->request.has_value());
  EXPECT_TRUE(slot_->request->scan_local_folders);
  // Drops the lines of the failed pass, so that the comparison below sees the retry alone.
  debug();

  // Not 5 s after the watcher event: only after the retry delay.
  advance(59s);
  EXPECT_EQ(remote_->downloads, 1);
  advance(1s);
  EXPECT_EQ(debug(),
            "Background sync started.\n"
            "Scanning local synced folders for changes.\n"
            "Upload queue contains 3 record(s) ready to upload.\n"
            "Waiting to upload: workspace Root\n"
            "Waiting to upload: folder Root\n"
            "Waiting to upload: metadata-definitions global\n"
            "Upload completed: 3 record(s) saved to iCloud.\n"
            "Downloading mapped iCloud folders.\n"
            "Download completed.");
}

// Emptying the slot under its mutex is enough to cancel: nothing runs in the following hour, and
// nothing is reported either.
TEST_F(BackgroundSyncTest, RestartedWatchersCancelTheWaitingPass) {
  request(true);
  advance(2s);
  {
    std::lock_guard lock(slot_->mutex);  // as stop_note_watchers does
    slot_->request.reset();
  }
  advance(1h);
  EXPECT_EQ(remote_->downloads, 0);
  EXPECT_EQ(debug(), "Local change queued; waiting 5 seconds for more changes.");
}

// The two checks come 15 s and 60 s after the copy. The first runs at 14 + 1 s and asks for a
// scanning pass, which ends at 20 s; 39 s more lead to 59 s, just before the second.
TEST_F(BackgroundSyncTest, RechecksACopiedFolderTwiceWhileItStaysInALinkedWorkspace) {
  const auto folder = tmp_.mkdir("Root/Copied");
  schedule_workspace_import_rechecks(*engine_, app_, slot_, folder);
  advance(14s);
  EXPECT_EQ(debug(), "");
  advance(1s);
  EXPECT_EQ(debug(), "Rechecking copied folder " + folder.native() +
                         " for remaining files.\n"
                         "Local change queued; waiting 5 seconds for more changes.");
  ASSERT_TRUE(slot_->request.has_value());
  EXPECT_TRUE(slot_->request->scan_local_folders);
  advance(5s);  // the pass it asked for
  debug();
  activity();

  // The program's own write of the folder 1 s before the second check suppresses it.
  advance(39s);
  // The suppression names root_, yet it must also cover the copied folder below it. The download
  // count stays at the 2 made by the first recheck's pass.
  suppress_watch_events(library_, root_, scheduler_->now());
  advance(1s);
  EXPECT_EQ(debug(), "");
  EXPECT_EQ(remote_->downloads, 2);
}

// Other is saved as a folder root but not linked to a workspace, so being a known root does not
// suffice. Gone is removed before its first check, and 61 s takes both folders past the checks at
// 15 s and 60 s.
TEST_F(BackgroundSyncTest, RechecksWriteNothingForAGoneOrUnlinkedFolder) {
  const auto gone = tmp_.mkdir("Root/Gone");
  const auto unlinked_root = tmp_.mkdir("Other");
  ASSERT_TRUE(save_folder_roots(data_, {root_, unlinked_root}).ok());
  const auto unlinked = tmp_.mkdir("Other/Copied");
  schedule_workspace_import_rechecks(*engine_, app_, slot_, gone);
  schedule_workspace_import_rechecks(*engine_, app_, slot_, unlinked);
  std::filesystem::remove(gone);
  advance(61s);
  EXPECT_EQ(debug(), "");
  EXPECT_FALSE(slot_->request.has_value());
}

class PollingTest : public BackgroundSyncTest {
 protected:
  void start() { start_background_sync_polling(app_, *engine_, slot_); }
};

// The interval is the retry delay, read again while waiting. After the check at 5 s, a delay of 15
// would put the next at 20 s; raising it to 20 at 15 s moves it to 25 s. Polling finds the 3
// unsent records without any request asking for a scan.
TEST_F(PollingTest, TheFirstCheckComesAfterFiveSecondsThenEveryInterval) {
  set_retry_delay(15);
  start();
  advance(4999ms);
  EXPECT_EQ(debug(), "");
  advance(1ms);
  EXPECT_EQ(debug(),
            "Automatic iCloud sync started.\n"
            "Automatic upload queue contains 3 record(s) ready to upload.\n"
            "Waiting for automatic upload: workspace Root\n"
            "Waiting for automatic upload: folder Root\n"
            "Waiting for automatic upload: metadata-definitions global\n"
            "Automatic startup iCloud sync completed.");
  EXPECT_EQ(activity(), "Uploaded 3 iCloud changes.");
  EXPECT_EQ(remote_->downloads, 2);

  // A change of the setting counts during the wait.
  advance(10s);
  set_retry_delay(20);
  advance(9s);
  EXPECT_EQ(debug(), "");
  advance(1s);
  EXPECT_EQ(debug(),
            "Scheduled iCloud sync started (checking uploads and remote changes).\n"
            "Automatic upload queue contains 0 record(s) ready to upload.\n"
            "iCloud recovery reconciliation completed.");
  EXPECT_EQ(activity(), "");
}

TEST_F(PollingTest, AnUnconfiguredProviderIsNeverPolled) {
  remote_->configured = false;
  start();
  advance(10min);
  EXPECT_EQ(debug(), "");
  EXPECT_EQ(remote_->downloads, 0);
}

// The request at 4 s is due at 9 s, so the check at 5 s finds it waiting and leaves the remote
// alone. The deferred check still uses up its turn: the next comes at 5 + 60 = 65 s. It finds the
// 3 records because the pass at 9 s did not scan.
TEST_F(PollingTest, AWaitingDelayedPassDefersTheCheck) {
  start();
  advance(4s);
  request(false);
  debug();
  advance(1s);
  EXPECT_EQ(debug(),
            "Deferring remote download until the local save is uploaded.\n"
            "Automatic startup iCloud sync completed.");
  EXPECT_EQ(remote_->downloads, 0);
  // The delayed pass, then the next check a full interval after the deferral.
  advance(4s);
  EXPECT_EQ(remote_->downloads, 2);
  debug();
  advance(55s);
  EXPECT_EQ(debug(), "");
  advance(1s);
  EXPECT_EQ(debug(),
            "Scheduled iCloud sync started (checking uploads and remote changes).\n"
            "Automatic upload queue contains 3 record(s) ready to upload.\n"
            "Waiting for automatic upload: workspace Root\n"
            "Waiting for automatic upload: folder Root\n"
            "Waiting for automatic upload: metadata-definitions global\n"
            "iCloud recovery reconciliation completed.");
}

// The lock is held on another thread for the whole first check: locked tells that it is taken, and
// release is set only after advance(5s). The skipped turn is silent and is not made up for early;
// the next check comes 60 s later.
TEST_F(PollingTest, ACheckSkipsItsTurnWhileAnotherPassHoldsTheLock) {
  std::promise<void> locked, release;
  std::thread other([&] {
    std::lock_guard lock(engine_->sync_lock());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  start();
  advance(5s);
  release.set_value();
  other.join();
  EXPECT_EQ(debug(), "");
  EXPECT_EQ(remote_->downloads, 0);
  advance(60s);
  EXPECT_EQ(remote_->downloads, 2);
}

// Unlike a failed delayed pass, this one leaves the slot empty and writes no line about a retry.
TEST_F(PollingTest, AFailedPollingPassIsReportedWithoutARetry) {
  remote_->on_download = [] { return Status(fail("offline")); };
  start();
  ::testing::internal::CaptureStderr();
  advance(5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Automatic iCloud sync failed: offline\n");
  EXPECT_EQ(debug(),
            "Automatic iCloud sync started.\n"
            "ERROR: offline");
  EXPECT_THAT(log_file(), ::testing::HasSubstr("] Automatic iCloud sync: offline\n"));
  EXPECT_FALSE(slot_->request.has_value());
}

// The engine as the application runs it: a real scheduler and worker threads.
TEST(BackgroundSyncThreads, APassRunsOnAWorkerNeverOnTheSchedulerThread) {
  // Tells when the failed pass has asked for its retry, its last step.
  struct App : testing::RecordingApp {
    // Records the event before waking the test. A promise can be set only once, which holds
    // because the retry waits at least 15 s, long after the test has ended.
    void emit(const std::string& event, const nlohmann::json& payload) override {
      RecordingApp::emit(event, payload);
      if (payload.get<std::string>().ends_with("after the configured delay.")) retried.set_value();
    }
    std::promise<void> retried;
  };
  testing::TempDir tmp;
  auto scheduler = std::make_shared<Scheduler>();
  std::promise<std::thread::id> scheduler_thread;
  scheduler->post_after(0ms, [&] { scheduler_thread.set_value(std::this_thread::get_id()); });
  std::promise<std::thread::id> pass_thread;
  SyncEngineOptions options;
  options.scheduler = scheduler;
  // Stands in for the download step, so the pass reports its thread and then fails without needing
  // a remote.
  options.download = [&](SyncEngine&, const LibraryContext&, AppHandle*) -> Status {
    pass_thread.set_value(std::this_thread::get_id());
    return fail("stop here");
  };
  auto opened = open_library(tmp / "data", LaunchMode{},
                             std::make_unique<testing::OfflineProvider>(), std::move(options));
  ASSERT_TRUE(opened.ok());
  auto app = std::make_shared<App>();
  auto slot = std::make_shared<BackgroundSyncSlot>();
  ::testing::internal::CaptureStderr();
  schedule_background_sync_after(*opened->engine, app, slot, false, 0ms, "queued");
  const auto ran_on = pass_thread.get_future().get();
  // Waiting for both ids also makes sure that the posted job has used its reference to
  // scheduler_thread before that local goes away.
  EXPECT_NE(ran_on, scheduler_thread.get_future().get());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The pass goes on after its thread id is known. Only once the retry is announced is its stderr
  // line sure to be written.
  app->retried.get_future().wait();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Background iCloud sync failed: stop here\n");
}

}  // namespace
}  // namespace kestova
