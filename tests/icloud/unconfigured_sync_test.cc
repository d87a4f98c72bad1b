// The sync passes of a process that may not use iCloud: every delayed pass fails at its first
// download and asks again after the retry delay, polling never runs a pass, and local changes
// stay queued throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/identity_store.h"
#include "library/roots.h"
#include "provider/unconfigured_provider.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "sync/background_sync.h"
#include "sync/open_library.h"
#include "sync/sync_log.h"
#include "sync/sync_passes.h"
#include "sync/sync_status.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

// Opens a library with one linked root that holds one note. Its scheduler has a manual clock that
// moves through TEST_advance, so minutes of delay pass at once and in a fixed order.
class UnconfiguredSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    tmp_.write("Root/note.md", "queued text");
    // The root is saved before the library opens and linked to workspace W afterwards, because
    // linking needs the opened library context.
    ASSERT_TRUE(save_folder_roots(data, {root_}).ok());
    SyncEngineOptions options;
    options.scheduler = scheduler_;
    // The tests read logs and counts right after TEST_advance, so a pass has to be finished by the
    // time that call returns.
    options.TEST_passes_on_scheduler_thread = true;
    auto opened = open_library(data, LaunchMode{}, choose_sync_provider(), std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.message();
    library_ = opened->library;
    engine_ = opened->engine;
    ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  }

  // The debug lines since the last call, without their time.
  std::string debug() {
    std::string out;
    for (const auto& line : app_->payloads(kSyncDebugEvent)) {
      if (!out.empty()) out += '\n';
      // Drops the first 11 characters, which hold the time. A shorter line would make substr throw
      // std::out_of_range.
      out += line.get<std::string>().substr(11);
    }
    // Without this, the expectation for one step would also see the lines of the steps before it.
    app_->clear();
    return out;
  }
  int64_t pending() { return *engine_->repository().pending_change_count(); }

  testing::TempDir tmp_;
  fs::path root_;
  std::shared_ptr<Scheduler> scheduler_ = std::make_shared<Scheduler>(Scheduler::TestManualClock{});
  std::shared_ptr<testing::RecordingApp> app_ = std::make_shared<testing::RecordingApp>();
  std::shared_ptr<BackgroundSyncSlot> slot_ = std::make_shared<BackgroundSyncSlot>();
  LibraryContext library_;
  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(UnconfiguredSyncTest, ADelayedPassFailsAndIsRetriedEveryRetryDelay) {
  start_background_sync_polling(app_, *engine_, slot_);
  schedule_background_sync_after(*engine_, app_, slot_, true, kLocalChangeDelay,
                                 kLocalChangeQueued);
  ::testing::internal::CaptureStderr();
  // The queued message announces a wait of 5 seconds, so this advance just reaches the moment when
  // the pass is due.
  scheduler_->TEST_advance(5s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Background iCloud sync failed: CloudKit sync is not configured for this build.\n");
  EXPECT_EQ(debug(),
            "Local change queued; waiting 5 seconds for more changes.\n"
            "Background sync started.\n"
            "Scanning local synced folders for changes.\n"
            "ERROR: CloudKit sync is not configured for this build.\n"
            "iCloud sync will retry queued changes after the configured delay.");
  EXPECT_THAT(tmp_.read("data/icloud-sync-debug.log"),
              ::testing::EndsWith(
                  "] Background iCloud sync: CloudKit sync is not configured for this build.\n"));
  // Kept for the end of the test, to show that repeated failures neither lose queued changes nor
  // add new ones.
  const int64_t queued = pending();
  EXPECT_EQ(queued, 4);  // workspace, root folder, note, metadata definitions

  // Every retry delay again, while polling stays silent.
  ::testing::internal::CaptureStderr();
  // Going 59 seconds and then 1 more pins the retry delay at 60 seconds: nothing is logged before
  // it, and one pass runs on it. The retry logs no scanning line, unlike the first pass.
  scheduler_->TEST_advance(59s);
  EXPECT_EQ(debug(), "");
  scheduler_->TEST_advance(1s);
  EXPECT_EQ(debug(),
            "Background sync started.\n"
            "ERROR: CloudKit sync is not configured for this build.\n"
            "iCloud sync will retry queued changes after the configured delay.");
  // Long enough for ten more retry delays. The word "Automatic" serves as the mark of a polling
  // pass and must not turn up in the log.
  scheduler_->TEST_advance(10min);
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(debug(), ::testing::Not(::testing::HasSubstr("Automatic")));
  EXPECT_EQ(pending(), queued);
}

// Local changes are prepared before the first download is tried, so both progress messages are
// sent and the four changes are already queued when the pass fails.
TEST_F(UnconfiguredSyncTest, AManualPassFailsAtItsFirstDownload) {
  const Status s = run_manual_sync(*app_, *engine_, library_);
  EXPECT_EQ(s.message(), "CloudKit sync is not configured for this build.");
  EXPECT_EQ(app_->payloads(kSyncProgressEvent),
            (std::vector<nlohmann::json>{"Preparing local changes…",
                                         "Checking for newer iCloud changes…"}));
  auto status = get_sync_status(*engine_, library_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->provider, "cloudkit");
  EXPECT_FALSE(status->configured);
  EXPECT_EQ(status->pending_changes, 4);
}

}  // namespace
}  // namespace kestova
