/*
 * Checks that a webview snapshot is written as a PNG 1100 pixels wide, and that a screenshot run
 * captures once and then ends the app with an exit code. The writer tests feed generated images
 * through write_screenshot_png() and decode the result. The capture tests put the library in
 * screenshot mode and give the fake main window a snapshot, then look at the output, the exit
 * codes and the started flag. The capture and the time limit exclude each other: whichever comes
 * first decides how the run ends.
 */
#include "app/screenshot.h"

#include <gtest/gtest.h>

#include "appcore/png_image.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::RecordingWindow;
using testing::TempDir;

// A PNG of the given size whose pixels all differ, so that any resampling shows.
std::string snapshot_of(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) {
    // Red and green hold the low two bytes of the index, so neighbouring pixels differ: pixel 300
    // is (44, 1, 52, 255).
    image.pixels.insert(image.pixels.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7), 255});
  }
  return *encode_png(image);
}

RgbaImage read_png(const TempDir& dir, const fs::path& path) { return *decode_png(dir.read(path)); }

TEST(WriteScreenshotPng, ScalesToTheFixedWidthKeepingProportions) {
  TempDir dir;
  // The height is scaled by 1100 / width: 1418 becomes 709, 300 grows to 600 and 709 * 1100 / 1101
  // = 708.4 gives 708. For 3000 x 1 the result would be 0.37, but the height stays at least 1.
  const struct {
    uint32_t width, height, expected_height;
  } cases[] = {{2200, 1418, 709}, {550, 300, 600}, {3000, 1, 1}, {1101, 709, 708}};
  for (const auto& c : cases) {
    // The cases share one path, so later ones also show that an existing file is replaced.
    const fs::path out = dir / "shot.png";
    ASSERT_TRUE(write_screenshot_png(snapshot_of(c.width, c.height), out).ok()) << c.width;
    const std::string png = dir.read(out);
    EXPECT_EQ(static_cast<uint8_t>(png[24]), 8) << c.width;  // bit depth
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 6) << c.width;  // colour type RGBA
    const RgbaImage written = read_png(dir, out);
    EXPECT_EQ(written.width, 1100u) << c.width;
    EXPECT_EQ(written.height, c.expected_height) << c.width;
  }
}

TEST(WriteScreenshotPng, AnImageOfTheRightWidthIsNotResampled) {
  TempDir dir;
  const std::string snapshot = snapshot_of(1100, 684);
  ASSERT_TRUE(write_screenshot_png(snapshot, dir / "shot.png").ok());
  // Pixels are compared rather than file bytes, as the same image can be compressed in different
  // ways.
  EXPECT_EQ(read_png(dir, "shot.png").pixels, decode_png(snapshot)->pixels);
}

TEST(WriteScreenshotPng, Failures) {
  TempDir dir;
  // rfind() from position 0 tests for a prefix; the decoder's own reason follows it and is left
  // open.
  EXPECT_EQ(write_screenshot_png("no png", dir / "a.png")
                .message()
                .rfind("Could not decode the webview snapshot: ", 0),
            0u);
  // This image decodes, so the error comes from the missing folder, which the writer does not
  // create.
  EXPECT_EQ(write_screenshot_png(snapshot_of(1100, 2), dir / "missing/a.png").message(),
            "Could not write screenshot PNG: No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "a.png"));
}

class CaptureScreenshot : public ::testing::Test {
 protected:
  // The failure test calls this again between cases to restore the mode, the output path and the
  // snapshot. 2200 x 1368 halves to 1100 x 684.
  void SetUp() override {
    library_.launch_mode.kind = LaunchMode::Kind::kScreenshot;
    library_.launch_mode.output_path = dir_ / "out.png";
    window_->snapshot = snapshot_of(2200, 1368);
  }

  // Runs one capture with both output streams held back. GoogleTest allows one capture per stream
  // at a time, so a caller must have closed its own before calling this.
  Status capture(std::string* out = nullptr, std::string* err = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status status = capture_screenshot(app_, library_);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (out) *out = printed;
    if (err) *err = logged;
    return status;
  }

  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  // Built from app_, so it has to be declared after it.
  std::shared_ptr<RecordingWindow> window_ = app_->add_window("main");
  LibraryContext library_;
};

TEST_F(CaptureScreenshot, WritesThePictureOnceAndEndsWithZero) {
  std::string out, err;
  ASSERT_TRUE(capture(&out, &err).ok());
  EXPECT_EQ(out, "Screenshot written to " + (dir_ / "out.png").native() + "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(app_->exit_codes, std::vector<int>{0});
  const RgbaImage written = read_png(dir_, "out.png");
  EXPECT_EQ(written.width, 1100u);
  EXPECT_EQ(written.height, 684u);

  // The refused second call takes no snapshot and adds no exit code.
  EXPECT_EQ(capture().message(), "Screenshot capture has already started.");
  EXPECT_EQ(window_->snapshots, 1);
  EXPECT_EQ(app_->exit_codes, std::vector<int>{0});
}

TEST_F(CaptureScreenshot, OnlyInTheScreenshotMode) {
  library_.launch_mode = LaunchMode{};
  EXPECT_EQ(capture().message(), "Screenshot capture is only available with --screenshot-note.");
  // The mode is checked before the flag is taken, so a refused call does not use up the single
  // capture.
  EXPECT_FALSE(library_.screenshot_capture_started->load());
  EXPECT_EQ(window_->snapshots, 0);
  EXPECT_TRUE(app_->exit_codes.empty());
}

TEST_F(CaptureScreenshot, FailuresEndTheRunWithOne) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string logged;
    bool flag_after;
  };
  // The window is looked up before the flag is set, so a missing window leaves it false; the other
  // failures happen after that point.
  const Case cases[] = {
      {"no main window", [this] { app_->windows.clear(); },
       "Screenshot capture failed: Main window is unavailable for screenshot capture.\n", false},
      {"snapshot refused", [this] { window_->snapshot_error = "The window is closed."; },
       "Screenshot capture failed: The window is closed.\n", true},
      {"snapshot not a PNG", [this] { window_->snapshot = "garbage"; },
       "Screenshot capture failed: Could not decode the webview snapshot: ", true},
      {"output folder gone", [this] { library_.launch_mode.output_path = dir_ / "gone/out.png"; },
       "Screenshot capture failed: Could not write screenshot PNG: No such file or directory\n",
       true},
  };
  for (const Case& c : cases) {
    // SetUp() does not touch the error text, the exit codes or the flag, so they are reset here by
    // hand.
    window_->snapshot_error.clear();
    SetUp();
    app_->exit_codes.clear();
    library_.screenshot_capture_started->store(false);
    c.arrange();
    std::string out, err;
    // A failed capture still returns ok: the failure shows in the log line and in exit code 1.
    ASSERT_TRUE(capture(&out, &err).ok()) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(err.rfind(c.logged, 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(app_->exit_codes, std::vector<int>{1}) << c.name;
    EXPECT_EQ(library_.screenshot_capture_started->load(), c.flag_after) << c.name;
    // Puts back the window that the first case took from the app; window_ kept it alive.
    app_->windows["main"] = window_;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

TEST_F(CaptureScreenshot, ARunWhosePageNeverAsksEndsWithOneAfterTheLimit) {
  Scheduler scheduler{Scheduler::TestManualClock{}};
  limit_screenshot_wait(app_, library_, scheduler, std::chrono::seconds(180));
  ::testing::internal::CaptureStderr();
  // The clock moves just by these calls: 179 seconds is one short of the limit, and the next step
  // reaches 180 exactly.
  scheduler.TEST_advance(std::chrono::seconds(179));
  EXPECT_TRUE(app_->exit_codes.empty());
  scheduler.TEST_advance(std::chrono::seconds(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Screenshot capture failed: The page did not ask for a capture within 180 seconds.\n");
  EXPECT_EQ(app_->exit_codes, std::vector<int>{1});
  // A page that asks after all is refused: the run is already ending.
  EXPECT_EQ(capture().message(), "Screenshot capture has already started.");
}

TEST_F(CaptureScreenshot, TheLimitDoesNothingOnceTheCaptureStarted) {
  Scheduler scheduler{Scheduler::TestManualClock{}};
  limit_screenshot_wait(app_, library_, scheduler, std::chrono::seconds(180));
  ASSERT_TRUE(capture().ok());
  // Holds the code left by the capture, so the comparison fails if the limit adds a second one.
  const auto exits = app_->exit_codes;
  scheduler.TEST_advance(std::chrono::seconds(180));
  EXPECT_EQ(app_->exit_codes, exits);
}

}  // namespace
}  // namespace kestova
