/*
 * Checks where the application's data lives: the base folder taken from the environment, and the
 * subfolder added for a launch mode, with symbolic links in the path resolved.
 */
#include "app/data_folder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(DataFolder, ModeSubfoldersThroughASymbolicLinkedHome) {
  TempDir tmp;
  tmp.mkdir("real/share");
  fs::create_directory_symlink(tmp / "real", tmp / "home");
  const fs::path app = tmp / "home/share/com.orvanto.kestova";

  LaunchMode mode;
  // The test has not created the application folder at this point, yet the "home" link in front of
  // it must already come back as "real".
  EXPECT_EQ(data_folder_for_mode(app, mode).value(), tmp / "real/share/com.orvanto.kestova");
  mode.kind = LaunchMode::Kind::kDemoZhCn;
  EXPECT_EQ(data_folder_for_mode(app, mode).value(),
            tmp / "real/share/com.orvanto.kestova/demo-zh-cn");
  // Now the mode's folder exists beforehand; the answer must have the same resolved form.
  fs::create_directories(app / "screenshot");
  mode.kind = LaunchMode::Kind::kScreenshot;
  EXPECT_EQ(data_folder_for_mode(app, mode).value(),
            tmp / "real/share/com.orvanto.kestova/screenshot");
}

TEST(DataFolder, FollowsXdgDataHome) {
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(application_data_folder().value(), fs::path("/xdg/data/com.orvanto.kestova"));
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the basedir rules say
  ::setenv("HOME", "/home/u", 1);
  // With the relative value ignored, the path is built from HOME.
  EXPECT_EQ(application_data_folder().value(),
            fs::path("/home/u/.local/share/com.orvanto.kestova"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kestova
