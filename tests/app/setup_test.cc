/*
 * Checks what happens at start-up, from bringing over older state files to preparing the main
 * window. The migration tests call migrate_legacy_app_data() directly on temporary folders. The
 * set-up tests point XDG_DATA_HOME at a temporary folder, run setup_app() in normal, demo or
 * screenshot mode, and compare the files on disk, the library placed in the managed state and what
 * the fake window recorded. Demo and screenshot runs work in subfolders of the data folder.
 */
#include "app/setup.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::TempDir;

TEST(LegacyData, CopiesMissingStateFilesOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> in_data_folder;
    std::vector<std::string> copied;
  };
  // folder-roots.json decides for the whole set: once it exists nothing is copied, even files that
  // are missing. Another file already present is skipped by itself, and the rest still come over.
  const Case cases[] = {
      {"fresh data folder",
       {},
       {"folder-roots.json", "notes-metadata.json", "app-state.json", "telemetry.json"}},
      {"metadata already there",
       {"notes-metadata.json"},
       {"folder-roots.json", "app-state.json", "telemetry.json"}},
      {"roots already there", {"folder-roots.json"}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    LibraryContext library;
    library.data_dir = dir / "com.orvanto.kestova";
    // The old folder is "Kestova", next to the data folder, and legacy_data_folder() derives it
    // from the data folder's path.
    for (const char* name : kLegacyDataFiles) dir.write(fs::path("Kestova") / name, "legacy");
    for (const auto& name : c.in_data_folder) dir.write(library.data_dir / name, "current");
    migrate_legacy_app_data(library, legacy_data_folder(library.data_dir));
    // A copied file is known by its "legacy" text. Names are gathered in the order of
    // kLegacyDataFiles, which the expected lists follow.
    std::vector<std::string> copied;
    for (const char* name : kLegacyDataFiles) {
      if (fs::exists(library.data_dir / name) && dir.read(library.data_dir / name) == "legacy") {
        copied.push_back(name);
      }
    }
    EXPECT_EQ(copied, c.copied) << c.name;
    for (const auto& name : c.in_data_folder) {
      EXPECT_EQ(dir.read(library.data_dir / name), "current") << c.name;
    }
  }
}

TEST(LegacyData, NothingToCopyFromIsNoError) {
  TempDir dir;
  LibraryContext library;
  library.data_dir = dir / "com.orvanto.kestova";
  migrate_legacy_app_data(library, legacy_data_folder(library.data_dir));
  // An empty path stands for having no old folder at all; as with an absent one, the data folder
  // is not even created.
  migrate_legacy_app_data(library, fs::path());
  EXPECT_FALSE(fs::exists(library.data_dir));
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    // Must be set before setup_app() runs, so that the data folder and its older neighbour both
    // lie inside dir_.
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    app_->add_window("main");
  }
  fs::path data_folder() const { return dir_ / "com.orvanto.kestova"; }

  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  ManagedState state_;
};

TEST_F(SetupTest, NormalStartRebuildsTheTutorialFlagAndTheMenu) {
  // Starts as dismissed, so the false found afterwards must have been written by set-up.
  ASSERT_TRUE(write_app_json(data_folder(), "tutorial-dismissed.json", true).ok());
  // With no folder-roots.json in the data folder, the migration runs and brings this file over
  // unchanged.
  dir_.write("Kestova/app-state.json", "{\"fileListWidth\": 300}");
  ASSERT_TRUE(setup_app(app_, LaunchMode{}, state_).ok());
  EXPECT_EQ(read_app_json(data_folder(), "tutorial-dismissed.json", nullptr), false);
  EXPECT_EQ(dir_.read(data_folder() / "app-state.json"), "{\"fileListWidth\": 300}");
  ASSERT_TRUE(state_.library);
  EXPECT_EQ(state_.library->data_dir, data_folder());
  EXPECT_TRUE(state_.library->launch_mode.is_normal());
  EXPECT_TRUE(fs::is_directory(data_folder() / "tutorial"));
  EXPECT_EQ(app_->menu_bar->menus[0].items[0].id, "notes-about");
  // A normal start leaves the window's size alone, unlike screenshot mode.
  EXPECT_TRUE(app_->windows["main"]->sizes.empty());
}

TEST_F(SetupTest, TutorialCleanUpFailureIsLoggedAndStartUpGoesOn) {
  // A folder where a deleted tutorial note should be cannot be unlinked.
  const fs::path stuck = dir_.mkdir("com.orvanto.kestova/recently-deleted/stuck.md");
  // Content inside the folder also keeps it from being removed as an empty directory.
  dir_.write(stuck / "inside", "x");
  // Maps the deleted item to the folder it came from. The tutorial folder as origin makes it a
  // tutorial note, which the clean-up then tries to delete.
  ASSERT_TRUE(write_app_json(data_folder(), "recently-deleted-origins.json",
                             json{{stuck.string(), (data_folder() / "tutorial").string()}})
                  .ok());
  ::testing::internal::CaptureStderr();
  // The status is kept until stderr is released, since a failing ASSERT would return with the
  // capture still open.
  const Status status = setup_app(app_, LaunchMode{}, state_);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_NE(logged.find("Kestova: Removing deleted tutorial notes failed: "), std::string::npos)
      << logged;
  EXPECT_TRUE(fs::is_directory(data_folder() / "tutorial"));
  EXPECT_EQ(read_app_json(data_folder(), "tutorial-dismissed.json", nullptr), false);
  EXPECT_TRUE(state_.library);
}

TEST_F(SetupTest, DemoStartKeepsToItsOwnFolder) {
  // Both the old folder and the user's own have roots, so a demo that migrated or wrote in the
  // wrong place would show.
  dir_.write("Kestova/folder-roots.json", "[\"/legacy\"]");
  dir_.write("com.orvanto.kestova/folder-roots.json", "[\"/mine\"]");
  LaunchMode demo;
  demo.kind = LaunchMode::Kind::kDemo;
  ASSERT_TRUE(setup_app(app_, demo, state_).ok());
  EXPECT_EQ(state_.library->data_dir, data_folder() / "demo");
  EXPECT_EQ(dir_.read(data_folder() / "folder-roots.json"), "[\"/mine\"]");
  EXPECT_TRUE(fs::is_directory(data_folder() / "demo" / "University"));
  // The demo counts the tutorial as dismissed and does not create its folder.
  EXPECT_EQ(read_app_json(data_folder() / "demo", "tutorial-dismissed.json", nullptr), true);
  EXPECT_FALSE(fs::exists(data_folder() / "demo" / "tutorial"));
}

TEST_F(SetupTest, ScreenshotModeStagesTheNoteAndSizesAndRaisesTheMainWindow) {
  LaunchMode screenshot;
  screenshot.kind = LaunchMode::Kind::kScreenshot;
  screenshot.note_path = dir_.write("notes/Shot.md", "# Shot\n");
  screenshot.output_path = dir_ / "shot.png";
  ASSERT_TRUE(setup_app(app_, screenshot, state_).ok());
  const auto& main_window = app_->windows["main"];
  EXPECT_EQ(main_window->sizes, (std::vector<std::pair<double, double>>{{1100.0, 709.0}}));
  EXPECT_EQ(main_window->activations, 1);
  EXPECT_EQ(state_.library->data_dir, data_folder() / "screenshot");
  EXPECT_EQ(dir_.read(data_folder() / "screenshot/workspace/note/Shot.md"), "# Shot\n");

  // The note is staged before the window is looked for.
  app_->windows.clear();
  // Removed so that finding the note again proves the failing run staged it.
  fs::remove_all(data_folder() / "screenshot/workspace");
  EXPECT_EQ(setup_app(app_, screenshot, state_).message(),
            "Main window is unavailable for screenshot mode.");
  EXPECT_TRUE(fs::exists(data_folder() / "screenshot/workspace/note/Shot.md"));

  // There is still no window here, yet the error is about the note, so reading it comes first.
  screenshot.note_path = dir_ / "notes/Gone.md";
  EXPECT_EQ(setup_app(app_, screenshot, state_).message(),
            "Could not read screenshot note: No such file or directory");
}

TEST_F(SetupTest, MenuFailureEndsSetUp) {
  // Unlike the tutorial clean-up, a missing menu bar makes set-up return an error.
  app_->menu_bar.reset();
  EXPECT_EQ(setup_app(app_, LaunchMode{}, state_).message(), "asset not found: Application menu");
}

TEST(ActivateMainWindow, OnlyOnTheMainThread) {
  RecordingApp app;
  auto window = app.add_window("main");
  EXPECT_TRUE(activate_main_window(app, *window).ok());
  app.on_main_thread = false;
  EXPECT_EQ(activate_main_window(app, *window).message(),
            "Native window activation must run on the main thread.");
  // Still 1 from the first call: the refused one did not reach the window.
  EXPECT_EQ(window->activations, 1);
}

}  // namespace
}  // namespace kestova
