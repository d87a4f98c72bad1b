/*
 * Invokes the application's own commands through a CommandRunner and compares the replies as text,
 * "resolve ..." for an answer and "reject ..." for a refusal. A plain runner does not know these
 * commands; AppCommandRunner registers them, so both sides of the registration can be tested. Side
 * effects such as spell checking requests and exit codes are read from the recording application
 * after the call.
 */
#include "app/app_commands.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/command_runner.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// A runner with the application's rows registered, as the set-up hook registers them.
struct AppCommandRunner : CommandRunner {
  // The base is built first, so state() can already be used in the body.
  explicit AppCommandRunner(LaunchMode mode = {}) : CommandRunner(std::move(mode)) {
    state().app_commands = app_commands();
  }
};

// The table is searched first, so an application row named like a table row would never run.
TEST(AppCommands, NoRowSharesANameWithTheCommandTable) {
  std::set<std::string_view> names;
  // Table names go in unchecked. The second loop then fails on a clash with the table and on a
  // name repeated among the application's rows.
  for (const Command& c : command_table()) names.insert(c.name);
  for (const Command& c : app_commands()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
  }
}

TEST(AppCommands, UnregisteredRowsAreUnknownToTheDispatch) {
  // The plain runner is deliberate: with AppCommandRunner these names would be found.
  CommandRunner run;
  for (const Command& c : app_commands()) {
    const std::string name(c.name);
    EXPECT_EQ(run.invoke(name).text(), "reject Command " + name + " not found") << name;
  }
}

TEST(AppCommands, LocaleMustBeAString) {
  const struct {
    json locale;
    const char* detail;
  } cases[] = {
      {nullptr, "invalid type: null, expected a string"},
      {json::object(), "invalid type: map, expected a string"},
      {false, "invalid type: boolean `false`, expected a string"},
  };
  AppCommandRunner run;
  for (const auto& c : cases) {
    EXPECT_EQ(run.invoke("set_native_menu_locale", {{"locale", c.locale}}).text(),
              std::string("reject invalid args `locale` for command `set_native_menu_locale`: ") +
                  c.detail)
        << c.locale;
  }
}

TEST(AppCommands, RequestsNeedTheirValues) {
  AppCommandRunner run;
  EXPECT_EQ(run.invoke("open_note_window", {{"request", json::object()}}).text(),
            "reject Missing filePath request value.");
  EXPECT_EQ(run.invoke("set_app_icon", {{"request", json::object()}}).text(),
            "reject Missing appIcon request value.");
  // Here the value sits under "args" inside the request. Getting "Unknown" and not "Missing" shows
  // that this nested form is read too.
  EXPECT_EQ(run.invoke("set_app_icon", {{"request", {{"args", {{"appIcon", "Gray"}}}}}}).text(),
            "reject Unknown app icon.");
}

// The dictionaries load in the shell; the command only passes the request on, and answers true.
TEST(AppCommands, SpellCheckingIsTurnedOnThroughTheApplication) {
  AppCommandRunner run;
  EXPECT_EQ(run.app().spell_checking_requests, 0);
  EXPECT_EQ(run.invoke("enable_spell_checking").text(), "resolve true");
  EXPECT_EQ(run.app().spell_checking_requests, 1);
}

TEST(AppCommands, ScreenshotCaptureIsAnsweredBeforeItEndsTheRun) {
  EXPECT_EQ(AppCommandRunner().invoke("capture_screenshot").text(),
            "reject Screenshot capture is only available with --screenshot-note.");

  // The snapshot is made to fail, yet the command still resolves true: the failure shows up on
  // stderr and as exit code 1, not in the reply.
  LaunchMode mode;
  mode.kind = LaunchMode::Kind::kScreenshot;
  AppCommandRunner run(mode);
  run.library().launch_mode.output_path = run.dir() / "shot.png";
  run.app().windows["main"]->snapshot_error = "The window is closed.";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run.invoke("capture_screenshot").text(), "resolve true");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Screenshot capture failed: The window is closed.\n");
  EXPECT_EQ(run.app().exit_codes, std::vector<int>{1});
  // A failed capture still counts as started, so a second call is refused.
  EXPECT_EQ(run.invoke("capture_screenshot").text(),
            "reject Screenshot capture has already started.");
}

}  // namespace
}  // namespace kestova
