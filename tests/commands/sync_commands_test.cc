// The sync engine's commands as the page calls them, in a process without iCloud.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_runner.h"
#include "sync/sync_log.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// Asking for the status resolves even though nothing is configured; only the attempt to sync is
// rejected, as the next test shows.
TEST(SyncCommands, StatusNamesTheUnconfiguredProvider) {
  CommandRunner run;
  EXPECT_EQ(run.invoke("get_sync_status").text(),
            R"(resolve {"provider":"cloudkit","configured":false,"pendingChanges":0})");
}

// One failure has to surface in three places: the command's answer, the event sent to the page and
// the log file on disk.
TEST(SyncCommands, AFailedManualSyncIsLoggedShownAndAnswered) {
  CommandRunner run;
  EXPECT_EQ(run.invoke("sync_now").text(),
            "reject CloudKit sync is not configured for this build.");
  const auto lines = run.app().payloads(kSyncDebugEvent);
  ASSERT_FALSE(lines.empty());
  // Only the end is compared because the text up to the bracket is not fixed here. The event's
  // line says ERROR and has no line break, while the file's line names the manual sync and ends
  // with one.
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

// Each request gets one check further than the one before: path present, ending allowed, content
// present, and then the write itself, which fails with the system's own text because the folder
// "missing" does not exist.
TEST(SyncCommands, TheDebugLogRequestIsCheckedPathFirst) {
  CommandRunner run;
  const auto save = [&](const json& request) {
    return run.invoke("save_sync_debug_log", {{"request", request}}).text();
  };
  EXPECT_EQ(save({{"content", "x"}}), "reject Missing filePath request value.");
  EXPECT_EQ(save({{"filePath", (run.dir() / "a.md").native()}}),
            "reject Debug log path must end in .log or .txt.");
  EXPECT_EQ(save({{"filePath", (run.dir() / "a.log").native()}}),
            "reject Missing content request value.");
  EXPECT_EQ(
      save({{"args", {{"filePath", (run.dir() / "missing/a.log").native()}, {"content", "x"}}}}),
      "reject No such file or directory");
}

TEST(SyncCommands, PortabilityNeedsAWorkspacePath) {
  EXPECT_EQ(
      CommandRunner().invoke("inspect_workspace_portability", {{"request", json::object()}}).text(),
      "reject Missing workspacePath request value.");
}

}  // namespace
}  // namespace kestova
