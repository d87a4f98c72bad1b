// The sync engine's commands as the page calls them, in a process without iCloud.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.h"
#include "sync/sync_log.h"

namespace kestova {
namespace {

using testing::CommandRunner;

TEST(SyncCommands, StatusNamesTheUnconfiguredProvider) {
  CommandRunner run;
  EXPECT_EQ(run.invoke("get_sync_status").text(),
            R"(resolve {"provider":"cloudkit","configured":false,"pendingChanges":0})");
}

TEST(SyncCommands, AFailedManualSyncIsLoggedShownAndAnswered) {
  CommandRunner run;
  EXPECT_EQ(run.invoke("sync_now").text(),
            "reject CloudKit sync is not configured for this build.");
  const auto lines = run.app().payloads(kSyncDebugEvent);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back().get<std::string>(),
              ::testing::EndsWith("] ERROR: CloudKit sync is not configured for this build."));
  EXPECT_THAT(run.dir().read(run.data_dir() / kICloudDebugLogFile),
              ::testing::EndsWith(
                  "] Manual iCloud sync: CloudKit sync is not configured for this build.\n"));
}

TEST(SyncCommands, TheDebugLogIsSavedWhereTheUserChose) {
  CommandRunner run;
  const auto file = run.dir() / "panel.txt";
  EXPECT_EQ(run.invoke("save_sync_debug_log",
                       {{"request", {{"filePath", file.native()}, {"content", "[10:00:00] x"}}}})
                .text(),
            "resolve true");
  EXPECT_EQ(run.dir().read(file), "[10:00:00] x");
}

}  // namespace
}  // namespace kestova
