// Subscriptions, change notifications and the rules between two processes on one container.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "icloud/container_fixture.h"
#include "support/no_new_threads.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::atomic<int> g_notifications{0};
void count_notification() { ++g_notifications; }

// Runs main-thread jobs at once on the posting thread, counting them.
class ImmediateDelegate final : public cloudkit::CloudKitApplicationDelegate {
 public:
  bool is_main_thread() const override { return false; }
  void run_on_main_thread(std::function<void()> job) override {
    ++posted;
    job();
  }
  std::atomic<int> posted{0};
};

// A main thread whose loop has ended: posted jobs are kept and run only when the test says.
class HeldDelegate final : public cloudkit::CloudKitApplicationDelegate {
 public:
  bool is_main_thread() const override { return false; }
  void run_on_main_thread(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    posted_.notify_all();
  }
  void wait_for_a_job() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return !jobs_.empty(); });
  }
  void run_jobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> jobs_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class NotificationTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    // These read the folder container's own database file and its change feed.
    if (container_tests_on_server()) GTEST_SKIP() << "the folder container's own notifications";
    g_notifications = 0;
  }

  // Rows of one query on the container's database, columns joined by "|".
  std::vector<std::string> sql_rows(const char* sql) const {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open((container_ / "container.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_exec(
        db, sql,
        [](void* out, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }
  int64_t feed_head() const {
    return std::stoll(sql_rows("SELECT coalesce(max(seq),0) FROM change_feed")[0]);
  }
  // True once the watcher has read the whole feed.
  bool watcher_caught_up() const {
    return cloudkit::test_notification_feed_position() == feed_head();
  }

  std::shared_ptr<ImmediateDelegate> register_handler() {
    auto delegate = std::make_shared<ImmediateDelegate>();
    cloudkit::set_cloudkit_application_delegate(delegate);
    std::vector<char> buffer(4096, '\0');
    EXPECT_EQ(notes_cloudkit_register_for_remote_notifications(&count_notification, buffer.data(),
                                                               buffer.size()),
              0)
        << buffer.data();
    return delegate;
  }
};

TEST_F(NotificationTest, SubscriptionsAreMadeOnceAndOnlyWhenMissing) {
  std::vector<char> buffer(4096, '\0');
  EXPECT_EQ(notes_cloudkit_ensure_subscriptions("", buffer.data(), buffer.size()), 1);
  EXPECT_STREQ(buffer.data(), "CloudKit received an empty container identifier for subscriptions.");

  EXPECT_EQ(ensure_subscriptions(), (Answer{0, ""}));
  const std::vector<std::string> expected = {
      "kestova-sync-v1-Asset|Asset|7|1",
      "kestova-sync-v1-Folder|Folder|7|1",
      "kestova-sync-v1-FolderMetadata|FolderMetadata|7|1",
      "kestova-sync-v1-MetadataDefinitions|MetadataDefinitions|7|1",
      "kestova-sync-v1-Note|Note|7|1",
      "kestova-sync-v1-NoteMetadata|NoteMetadata|7|1",
      "kestova-sync-v1-Workspace|Workspace|7|1",
  };
  const char* list =
      "SELECT subscription_id, record_type, options, content_available FROM subscriptions "
      "ORDER BY subscription_id";
  EXPECT_EQ(sql_rows(list), expected);

  // All present: no second request (a save would fail here).
  write_faults({{"errors", {{"count", 5}, {"operations", {"saveSubscriptions"}}}}});
  EXPECT_EQ(ensure_subscriptions(), (Answer{0, ""}));

  // Two missing and one of another program: exactly the two are saved, in one save.
  sql_rows("DELETE FROM subscriptions WHERE record_type IN ('Note', 'Asset')");
  sql_rows("UPDATE subscriptions SET options = 1 WHERE record_type = 'Folder'");
  sql_rows("INSERT INTO subscriptions VALUES ('other', 'Note', 'x', 2, 0, 0)");
  write_faults({{"errors", {{"count", 1}, {"operations", {"saveSubscriptions"}}}}});
  EXPECT_EQ(ensure_subscriptions().code, 1) << "the one save failed";
  EXPECT_EQ(ensure_subscriptions(), (Answer{0, ""}));
  auto after = sql_rows(list);
  EXPECT_EQ(after.size(), 8u);
  EXPECT_NE(std::find(after.begin(), after.end(), "kestova-sync-v1-Folder|Folder|1|1"), after.end())
      << "an existing subscription is never changed";
  EXPECT_NE(std::find(after.begin(), after.end(), "other|Note|2|0"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "kestova-sync-v1-Note|Note|7|1"), after.end());
}

TEST_F(NotificationTest, RegistrationNeedsACallbackAndTheApplicationDelegate) {
  std::vector<char> buffer(4096, '\0');
  EXPECT_EQ(notes_cloudkit_register_for_remote_notifications(nullptr, buffer.data(), buffer.size()),
            1);
  EXPECT_STREQ(buffer.data(), "CloudKit remote-notification callback is missing.");
  std::fill(buffer.begin(), buffer.end(), '\0');
  EXPECT_EQ(notes_cloudkit_register_for_remote_notifications(&count_notification, buffer.data(),
                                                             buffer.size()),
            1);
  EXPECT_STREQ(buffer.data(),
               "The macOS application delegate is unavailable for CloudKit notifications.");

  // A second registration keeps the installed handler and replaces the callback.
  static std::atomic<int> replaced{0};
  register_handler();
  ASSERT_EQ(notes_cloudkit_register_for_remote_notifications([] { ++replaced; }, buffer.data(),
                                                             buffer.size()),
            0);
  cloudkit::deliver_remote_notification(
      {cloudkit::NotificationType::kQuery, "kestova-sync-v1-Note"});
  EXPECT_EQ(replaced.load(), 1);
  EXPECT_EQ(g_notifications.load(), 0);

  cloudkit::test_reset_notifications();
  cloudkit::set_cloudkit_application_delegate(std::make_shared<ImmediateDelegate>());
  ::unsetenv(cloudkit::kContainerVariable);
  std::fill(buffer.begin(), buffer.end(), '\0');
  EXPECT_EQ(notes_cloudkit_register_for_remote_notifications(&count_notification, buffer.data(),
                                                             buffer.size()),
            1);
  EXPECT_STREQ(buffer.data(),
               "The macOS application delegate could not register the CloudKit notification "
               "handler.");
}

TEST_F(NotificationTest, WithoutAThreadToWatchOnRegistrationFailsAndALaterOneWatches) {
  cloudkit::set_cloudkit_application_delegate(std::make_shared<ImmediateDelegate>());
  std::vector<char> buffer(4096, '\0');
  {
    NoNewThreads no_threads;
    EXPECT_EQ(notes_cloudkit_register_for_remote_notifications(&count_notification, buffer.data(),
                                                               buffer.size()),
              1);
  }
  EXPECT_STREQ(buffer.data(),
               "The CloudKit notification handler could not start watching the container: no "
               "thread could be started for it.");
  EXPECT_EQ(cloudkit::test_notification_feed_position(), -1) << "nothing watches";

  register_handler();
  EXPECT_TRUE(wait_until([&] { return watcher_caught_up(); }));
}

TEST_F(NotificationTest, OnlyQueryNotificationsOfTheProgramsSubscriptionsReachTheCallback) {
  register_handler();
  using Type = cloudkit::NotificationType;
  struct Case {
    Type type;
    const char* subscription;
    int calls;
  } cases[] = {
      {Type::kQuery, "kestova-sync-v1-Note", 1},
      {Type::kQuery, "kestova-sync-v2-Folder", 1},  // a later version of the identifiers counts
      {Type::kQuery, "other-app-Note", 0},
      {Type::kQuery, "", 0},
      {Type::kRecordZone, "kestova-sync-v1-Note", 0},  // not a query notification
      {Type::kDatabase, "kestova-sync-v1-Note", 0},
  };
  for (const auto& c : cases) {
    g_notifications = 0;
    cloudkit::deliver_remote_notification({c.type, c.subscription});
    EXPECT_EQ(g_notifications.load(), c.calls) << c.subscription;
  }
}

TEST_F(NotificationTest, AnotherProcessesBurstIsAnnouncedOnceAndOwnWritesNever) {
  ASSERT_EQ(ensure_subscriptions().code, 0);
  auto delegate = register_handler();
  ASSERT_TRUE(wait_until([&] { return watcher_caught_up(); }));

  // Own writes: never announced.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(upsert("Note", ("own" + std::to_string(i)).c_str(), "{}").code, 0);
  ASSERT_EQ(remove(R"(["own0"])").code, 0);
  ASSERT_TRUE(wait_until([&] { return watcher_caught_up(); }));
  EXPECT_EQ(g_notifications.load(), 0);

  // Another process's burst: once.
  const auto lines = run_helper("burst 20 Note remote");
  ASSERT_EQ(lines.size(), 20u);
  ASSERT_TRUE(wait_until([&] { return g_notifications.load() >= 1 && watcher_caught_up(); }));
  EXPECT_EQ(g_notifications.load(), 1);
  EXPECT_EQ(delegate->posted.load(), 2) << "registration and one notification";

  // Changes of a type without a subscription are not announced.
  sql_rows("DELETE FROM subscriptions WHERE record_type = 'Folder'");
  ASSERT_EQ(run_helper("burst 3 Folder remote-folder").size(), 3u);
  ASSERT_TRUE(wait_until([&] { return watcher_caught_up(); }));
  EXPECT_EQ(g_notifications.load(), 1);
}

TEST_F(NotificationTest, StoppingEndsTheWatcherAndARegistrationWaitingForTheMainThread) {
  ASSERT_EQ(ensure_subscriptions().code, 0);
  register_handler();
  // Caught up, the watcher blocks in its wait with no time limit: the stop must wake it.
  ASSERT_TRUE(wait_until([&] { return watcher_caught_up(); }));
  cloudkit::stop_remote_notifications();
  EXPECT_EQ(cloudkit::test_notification_feed_position(), -1) << "no watcher is left";
  cloudkit::deliver_remote_notification(
      {cloudkit::NotificationType::kQuery, "kestova-sync-v1-Note"});
  EXPECT_EQ(g_notifications.load(), 0) << "one posted before the stop does nothing";

  auto held = std::make_shared<HeldDelegate>();
  cloudkit::set_cloudkit_application_delegate(held);
  std::vector<char> buffer(4096, '\0');
  std::atomic<int> answer{-1};
  std::thread registering([&] {
    answer = notes_cloudkit_register_for_remote_notifications(&count_notification, buffer.data(),
                                                              buffer.size());
  });
  held->wait_for_a_job();
  cloudkit::stop_remote_notifications();
  registering.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_STREQ(buffer.data(),
               "The CloudKit notification handler was not registered: the application is ending.");
  held->run_jobs();  // the main thread runs the installation after all
  EXPECT_EQ(cloudkit::test_notification_feed_position(), -1) << "and starts no watcher";
}

TEST_F(NotificationTest, WithoutInotifyTheWatcherPollsTheFeed) {
  ASSERT_EQ(ensure_subscriptions().code, 0);
  cloudkit::test_force_notification_polling(true);
  register_handler();
  ASSERT_EQ(run_helper("burst 2 Workspace w").size(), 2u);
  ASSERT_TRUE(wait_until([&] { return g_notifications.load() >= 1 && watcher_caught_up(); }));
}

TEST_F(NotificationTest, TheWatcherOutlivesAContainerFolderThatIsRemovedAndMadeAgain) {
  ASSERT_EQ(ensure_subscriptions().code, 0);
  register_handler();
  ASSERT_EQ(run_helper("burst 30 Note before").size(), 30u);
  // A slow machine may pause inside the burst long enough to split it in two; count from what
  // arrived rather than assume one.
  ASSERT_TRUE(wait_until([&] { return g_notifications.load() >= 1 && watcher_caught_up(); }));
  const int before = g_notifications.load();

  fs::remove_all(container_);
  ASSERT_TRUE(notes_cloudkit_is_available());
  ASSERT_EQ(ensure_subscriptions(), (Answer{0, ""}));
  ASSERT_EQ(run_helper("burst 1 Note after").size(), 1u);
  ASSERT_TRUE(wait_until([&] { return g_notifications.load() == before + 1; }))
      << "the new container's first change is announced though its feed starts again";
}

TEST_F(NotificationTest, OfConcurrentUploadsFromOneBaseExactlyOneWins) {
  const Answer made = upsert("Note", "contested", R"({"round":0})");
  ASSERT_EQ(made.code, 0);
  std::string base = made.message;
  const std::string conflict =
      "1 This Note changed in iCloud before this Mac uploaded its edit (remote workspace: W). The "
      "local edit is still preserved and requires conflict resolution.";
  for (int round = 1; round <= 3; ++round) {
    const fs::path go = tmp_ / ("go" + std::to_string(round));
    std::vector<FILE*> racers;
    for (int i = 0; i < 6; ++i) {
      const std::string payload =
          R"({"round":)" + std::to_string(round) + R"(,"racer":)" + std::to_string(i) + "}";
      racers.push_back(
          ::popen((std::string(KESTOVA_CONTAINER_HELPER) + " race " + shell_word(go.string()) +
                   " Note contested " + shell_word(payload) + " " + base)
                      .c_str(),
                  "r"));
    }
    tmp_.write(go, "");
    int winners = 0;
    std::string winning_tag;
    for (FILE* racer : racers) {
      const auto lines = read_lines(racer);
      ASSERT_EQ(lines.size(), 1u);
      if (lines[0].starts_with("0 ")) {
        ++winners;
        winning_tag = lines[0].substr(2);
      } else {
        EXPECT_EQ(lines[0], conflict);
      }
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    json records;
    ASSERT_EQ(query("Note", "", &records).code, 0);
    EXPECT_EQ(records[0]["recordChangeTag"], winning_tag);
    base = winning_tag;
  }
}

TEST_F(NotificationTest, AnAssetFileStaysAsItWasWhileAReaderHoldsItsPath) {
  const fs::path mine = tmp_.write("mine.bin", "version one");
  const Answer made = upsert_asset("asset:x", R"({"contentSha256":"1"})", mine.string());
  ASSERT_EQ(made.code, 0);
  json records;
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  const fs::path held = records[0]["assetPath"].get<std::string>();

  const fs::path theirs = tmp_.write("theirs.bin", "version two");
  const auto lines = run_helper("upsert-asset asset:x " + shell_word(R"({"contentSha256":"2"})") +
                                " " + shell_word(theirs.string()) + " " + made.message);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].starts_with("0 ")) << lines[0];

  EXPECT_EQ(tmp_.read(held), "version one");
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  const fs::path fresh = records[0]["assetPath"].get<std::string>();
  EXPECT_NE(fresh, held);
  EXPECT_EQ(tmp_.read(fresh), "version two");
  // Deleting the record leaves the file for its reader too.
  ASSERT_EQ(remove(R"(["asset:x"])").code, 0);
  EXPECT_EQ(tmp_.read(fresh), "version two");
}

}  // namespace
}  // namespace kestova::testing
