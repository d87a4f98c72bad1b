/*
 * Takes the single picture of a screenshot run and ends the application with an exit code that
 * tells the outcome. A request claims a shared atomic flag, finds the main window and queues the
 * capture; the snapshot then passes through callbacks to be decoded, scaled, encoded and written.
 * A timer competes for the same flag, so either a capture or the timeout goes ahead.
 */
#include "app/screenshot.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/app_config.h"
#include "appcore/png_image.h"
#include "base/json_file.h"
#include "base/paths.h"

namespace kestova {
namespace {

void report_failure(const std::string& text) {
  std::fprintf(stderr, "Screenshot capture failed: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

Status capture_screenshot(const std::shared_ptr<AppHandle>& app, const LibraryContext& library) {
  if (library.launch_mode.kind != LaunchMode::Kind::kScreenshot) {
    return fail("Screenshot capture is only available with --screenshot-note.");
  }
  // One atomic exchange, so that when two calls race here exactly one of them takes the
  // screenshot and the other is refused.
  if (library.screenshot_capture_started->exchange(true)) {
    return fail("Screenshot capture has already started.");
  }
  const std::filesystem::path output = library.launch_mode.output_path;

  std::shared_ptr<WindowHandle> window = app ? app->find_window(kMainWindowLabel) : nullptr;
  if (!window) {
    // The run cannot produce its picture: say so and end it rather than leave it waiting.
    library.screenshot_capture_started->store(false);
    report_failure("Main window is unavailable for screenshot capture.");
    // Without an application there is nothing to end: the line on standard error is then the only
    // sign, and the call still succeeds.
    if (app) app->exit(1);
    return Status::Ok();
  }
  // The page's call is answered before the picture is taken.
  app->run_on_main_thread(
      [app, window, output] { capture_screenshot_on_main_thread(app, window, output); });
  return Status::Ok();
}

void limit_screenshot_wait(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                           Scheduler& scheduler, std::chrono::seconds limit) {
  // The job runs long after this function has returned, so it captures the flag's pointer by value
  // and not the `library` reference.
  scheduler.post_after(limit, [app, started = library.screenshot_capture_started, limit] {
    // The exchange tests and claims in one step. If a capture came first, the timer does nothing;
    // otherwise a capture asked for from here on is refused.
    if (started->exchange(true)) return;
    report_failure("The page did not ask for a capture within " + std::to_string(limit.count()) +
                   " seconds.");
    app->exit(1);
  });
}

void capture_screenshot_on_main_thread(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<WindowHandle>& window,
                                       const std::filesystem::path& output) {
  // The window is held until the snapshot has answered.
  capture_window_png(*window, output, [app, window, output](Status written) {
    if (written.ok()) {
      std::fprintf(stdout, "Screenshot written to %s\n", path_text(output).c_str());
      std::fflush(stdout);
      app->exit(0);
    } else {
      report_failure(written.message());
      app->exit(1);
    }
  });
}

void capture_window_png(WindowHandle& window, const std::filesystem::path& output,
                        std::function<void(Status)> done) {
  // `output` and `done` are moved or copied into the callback because the snapshot may answer
  // after this call has returned.
  window.snapshot_png([output, done = std::move(done)](Result<std::string> png) {
    if (!png.ok()) {
      done(png.status());
      return;
    }
    done(write_screenshot_png(*png, output));
  });
}

Status write_screenshot_png(std::string_view snapshot_png, const std::filesystem::path& output) {
  auto image = decode_png(snapshot_png);
  if (!image.ok()) return fail("Could not decode the webview snapshot: " + image.message());
  if (image->width != kScreenshotWidth) {
    // Keeps the proportions: 2200 × 1418 becomes 1418 × 1100 ÷ 2200 = 709 rows. The product is
    // taken in 64 bits, since 32 would overflow above 3,904,515 rows.
    uint64_t height = static_cast<uint64_t>(image->height) * kScreenshotWidth / image->width;
    // A very flat picture rounds down to nothing: 4000 × 3 gives 3300 ÷ 4000 = 0, and an image
    // needs at least one row.
    if (height == 0) height = 1;
    *image = resize_lanczos3(*image, kScreenshotWidth, static_cast<uint32_t>(height));
  }
  auto png = encode_png(*image);
  if (!png.ok()) return fail("Could not write screenshot PNG: " + png.message());
  // Nothing touches `output` before this point, so a snapshot that fails to decode or encode
  // leaves an earlier file there as it was.
  if (Status written = write_file_atomically(output, *png); !written.ok()) {
    return fail("Could not write screenshot PNG: " + written.message());
  }
  return Status::Ok();
}

}  // namespace kestova
