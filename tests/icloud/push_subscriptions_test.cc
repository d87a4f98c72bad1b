/*
 * These tests drive the CloudKit push set-up against the fixture's container and judge it by the
 * debug lines that RecordingApp collects. A test opens a library, starts the subscriptions with
 * its engine, then waits for the line that reports how the set-up ended before it changes or
 * checks anything else. A change in the container, or a direct call of the notification handler,
 * should then show up as further lines and as a request in the shared WatchState, or as neither
 * when push is stopped or the library is in a demo mode.
 */
#include "provider/push_subscriptions.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "icloud/container_fixture.h"
#include "provider/cloudkit_provider.h"
#include "provider/unconfigured_provider.h"
#include "support/recording_app.h"
#include "sync/open_library.h"

namespace kestova::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kDebugEvent[] = "notes:sync-debug";

// The debug lines without their time stamps ("[hh:mm:ss] ").
std::vector<std::string> debug_lines(const RecordingApp& app) {
  std::vector<std::string> lines;
  for (const auto& payload : app.payloads(kDebugEvent)) {
    // The stamp is 11 characters: two brackets, eight for hh:mm:ss and one space. A payload
    // shorter than that makes substr throw.
    lines.push_back(payload.get<std::string>().substr(11));
  }
  return lines;
}

// Polls because the lines may come from another thread. It returns true once at least `count`
// lines exist, so extra ones pass here; tests that need an exact number compare the whole list
// afterwards. After 15 seconds it gives up with false, so a missing line fails the test instead of
// hanging it.
bool wait_for_lines(const RecordingApp& app, size_t count) {
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (debug_lines(app).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PushSubscriptionTest : public ContainerTest {
 protected:
  // Stops the subscriptions while app_, watch_state_ and engine_ still exist, since the fixture's
  // members are destroyed only after TearDown, and before the base class takes down its own
  // set-up.
  void TearDown() override {
    stop_cloudkit_push_subscriptions();
    ContainerTest::TearDown();
  }

  // Each call replaces engine_, so pass start_cloudkit_push_subscriptions the library and engine
  // of the same call.
  std::shared_ptr<LibraryContext> open_library_context(LaunchMode mode) {
    auto opened = open_library(tmp_ / "data", mode, choose_sync_provider());
    EXPECT_TRUE(opened.ok());
    engine_ = opened->engine;
    return std::make_shared<LibraryContext>(std::move(opened->library));
  }

  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<WatchState> watch_state_ = std::make_shared<WatchState>();
  std::shared_ptr<SyncEngine> engine_;  // of the latest open_library_context; runs the set-up
};

TEST_F(PushSubscriptionTest, TheProviderFollowsTheContainersAvailability) {
  auto chosen = choose_sync_provider();
  EXPECT_TRUE(chosen->is_configured());
  EXPECT_STREQ(chosen->provider_name(), "cloudkit");
  EXPECT_TRUE(chosen->delete_records({}).ok());

  ::unsetenv(cloudkit::kContainerVariable);
  // The choice is made afresh on each call: removing the variable is enough to change the answer
  // within one process.
  EXPECT_FALSE(choose_sync_provider()->is_configured());
}

TEST_F(PushSubscriptionTest, SetUpInstallsSubscriptionsAndAChangeSchedulesADownload) {
  // The set-up runs off the main thread (on the engine's polling worker), as in the
  // application: there registering waits until the container is watched, so the change below
  // cannot slip in before the watch.
  app_->on_main_thread = false;
  auto library = open_library_context(LaunchMode{});
  start_cloudkit_push_subscriptions(app_, library, watch_state_, *engine_);
  ASSERT_TRUE(wait_for_lines(*app_, 1));
  EXPECT_EQ(debug_lines(*app_),
            std::vector<std::string>{"CloudKit push subscriptions are active; remote changes no "
                                     "longer use frequent polling."});

  // Another data folder on the same container saves a note.
  ASSERT_EQ(run_helper("upsert Note note:1 {} ''").size(), 1u);
  // One line from the set-up plus two from the change.
  ASSERT_TRUE(wait_for_lines(*app_, 3));
  EXPECT_EQ(debug_lines(*app_), (std::vector<std::string>{
                                    "CloudKit push subscriptions are active; remote changes no "
                                    "longer use frequent polling.",
                                    "iCloud change notification received; scheduling a coalesced "
                                    "download.",
                                    "Local change queued; waiting 5 seconds for more changes.",
                                }));
  // The request is filled in by code running on other threads, so it is read under its mutex.
  std::lock_guard lock(watch_state_->background_sync_request->mutex);
  ASSERT_TRUE(watch_state_->background_sync_request->request.has_value());
  EXPECT_FALSE(watch_state_->background_sync_request->request->scan_local_folders);
}

TEST_F(PushSubscriptionTest, StoppingEndsTheWatcherAndForgetsTheApplication) {
  app_->on_main_thread = false;
  auto library = open_library_context(LaunchMode{});
  start_cloudkit_push_subscriptions(app_, library, watch_state_, *engine_);
  ASSERT_TRUE(wait_for_lines(*app_, 1));
  // The feed position is zero or more while the container is watched and -1 once the watcher is
  // gone.
  ASSERT_GE(cloudkit::test_notification_feed_position(), 0) << "the container is watched";

  stop_cloudkit_push_subscriptions();
  EXPECT_EQ(cloudkit::test_notification_feed_position(), -1);
  // Drops the set-up's own line, so the check below sees only what the late notification emits.
  app_->clear();
  on_cloudkit_remote_notification();
  EXPECT_TRUE(app_->events().empty());
  stop_cloudkit_push_subscriptions();  // a second stop finds nothing to do
}

TEST_F(PushSubscriptionTest, AStopReleasesASetUpWaitingForAMainLoopThatHasEnded) {
  app_->on_main_thread = false;
  app_->drop_main_thread_jobs = true;
  auto library = open_library_context(LaunchMode{});
  start_cloudkit_push_subscriptions(app_, library, watch_state_, *engine_);
  // Whether the set-up on the polling worker already waits for the main thread or has yet to
  // begin, it ends with push unavailable, and the engine's worker is free to be joined.
  stop_cloudkit_push_subscriptions();
  ASSERT_TRUE(wait_for_lines(*app_, 1));
  // Only the fixed beginning is compared; the reason after the colon is left open.
  EXPECT_TRUE(debug_lines(*app_)[0].starts_with(
      "CloudKit push notifications are unavailable; using recovery sync only: "))
      << debug_lines(*app_)[0];
  engine_.reset();
}

TEST_F(PushSubscriptionTest, FailuresAreReportedOnceAndChangeNothingElse) {
  // Registration refused: the subscriptions are not even checked.
  run_cloudkit_subscription_setup(app_);
  EXPECT_EQ(debug_lines(*app_),
            std::vector<std::string>{
                "CloudKit push notifications are unavailable; using recovery sync only: The macOS "
                "application delegate is unavailable for CloudKit notifications."});
  // No database file means the refused set-up ended before it touched the container.
  EXPECT_FALSE(std::filesystem::exists(container_ / "container.sqlite3"));

  app_->clear();
  write_faults({{"offline", true}});
  auto library = open_library_context(LaunchMode{});
  start_cloudkit_push_subscriptions(app_, library, watch_state_, *engine_);
  ASSERT_TRUE(wait_for_lines(*app_, 1));
  EXPECT_EQ(debug_lines(*app_),
            std::vector<std::string>{
                "CloudKit push subscriptions could not be installed; using recovery sync only: The "
                "CloudKit container is offline.; CKErrorDomain error 4; The container's test fault "
                "file marks it offline."});
}

TEST_F(PushSubscriptionTest, ANotificationOutsideTheNormalModeDoesNothing) {
  on_cloudkit_remote_notification();  // nothing stored yet
  for (auto kind : {LaunchMode::Kind::kDemo, LaunchMode::Kind::kDemoZhCn}) {
    LaunchMode mode;
    mode.kind = kind;
    auto library = open_library_context(mode);
    start_cloudkit_push_subscriptions(app_, library, watch_state_, *engine_);
    // The set-up reports in demo modes too, so waiting for its line keeps it from landing after
    // the clear and being taken for the notification's doing.
    ASSERT_TRUE(wait_for_lines(*app_, 1));
    app_->clear();
    on_cloudkit_remote_notification();
    EXPECT_TRUE(app_->events().empty());
    std::lock_guard lock(watch_state_->background_sync_request->mutex);
    EXPECT_FALSE(watch_state_->background_sync_request->request.has_value());
  }
}

}  // namespace
}  // namespace kestova::testing
