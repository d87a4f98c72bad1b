/*
 * Runs the provider returned by choose_sync_provider() against a real SQLite sync repository in a
 * temporary directory. The provider calls itself cloudkit, reports that it is not configured, and
 * answers uploads, downloads and deletions with an error text. Each test gets a fresh repository,
 * so counts of queued changes start at zero.
 */
#include "provider/unconfigured_provider.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sync/sync_repository.h"

namespace kestova {
namespace {

class UnconfiguredProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto repo = SyncRepository::open(tmp_ / "s.sqlite3");
    ASSERT_TRUE(repo.ok()) << repo.message();
    repo_ = *repo;
  }

  // Folds the outcome into one string, the error text or "uploaded", and also fails the test if
  // the progress callback ran.
  std::string synchronize() {
    bool progressed = false;
    auto result = provider_->synchronize(*repo_, std::chrono::seconds(60),
                                         [&](uint64_t, uint64_t) { progressed = true; });
    EXPECT_FALSE(progressed);
    return result.ok() ? "uploaded" : result.message();
  }

  testing::TempDir tmp_;
  std::shared_ptr<SyncRepository> repo_;
  std::unique_ptr<const SyncProvider> provider_ = choose_sync_provider();
};

TEST_F(UnconfiguredProviderTest, IsChosenWhileNoContainerIsAvailable) {
  EXPECT_EQ(std::string(provider_->provider_name()), "cloudkit");
  EXPECT_FALSE(provider_->is_configured());
}

TEST_F(UnconfiguredProviderTest, SynchronizeKeepsEveryChangeQueued) {
  EXPECT_EQ(synchronize(),
            "CloudKit sync is not configured for this build. 0 local change(s) are safely queued.");
  // Three different ids make three separate changes, so the count in the message goes from 0 to 3.
  for (const char* id : {"A", "B", "C"}) {
    ASSERT_TRUE(repo_->record_entity_change("note", id, "W", std::nullopt, {{"id", id}}).ok());
  }
  EXPECT_EQ(synchronize(),
            "CloudKit sync is not configured for this build. 3 local change(s) are safely queued.");
  // Nothing was marked: every change is still ready, never attempted.
  auto ready = repo_->upload_ready_changes_after(std::chrono::hours(1));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->size(), 3u);

  // The injected failure hits the repository while the changes are being counted, so the read
  // error is returned in place of a count.
  repo_->TEST_fail_next_operation();
  EXPECT_EQ(synchronize(), SyncRepository::kReadMessage);
}

TEST_F(UnconfiguredProviderTest, RemoteOperationsAreRefused) {
  for (const char* type : {"Workspace", "Note", "MetadataDefinitions"}) {
    EXPECT_EQ(provider_->fetch_records(tmp_.path(), type, std::nullopt).message(),
              kCloudKitNotConfigured);
  }
  EXPECT_EQ(provider_->fetch_records(tmp_.path(), "Folder", "W").message(), kCloudKitNotConfigured);
  EXPECT_EQ(provider_->delete_records({}).message(), kCloudKitNotConfigured);
}

}  // namespace
}  // namespace kestova
