// The capture of the screenshot launch mode: once the page has drawn the staged note it calls
// capture_screenshot, which hands the capture to the main thread; there the main window's page
// is snapshotted, scaled to 1100 pixels wide, written as an 8-bit RGBA PNG to the output path of
// the launch options, and the application ends: exit code 0 with "Screenshot written to {}" on
// standard output, or 1 with "Screenshot capture failed: {}" on standard error.
//
// Threads: capture_screenshot may be called from any thread (commands call it on the main
// thread); the rest runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "base/scheduler.h"
#include "library/library_context.h"

namespace kestova {

inline constexpr uint32_t kScreenshotWidth = 1100;

// Starts the one capture of a screenshot run. Errors, after which nothing else happens:
// "Screenshot capture is only available with --screenshot-note." outside the screenshot mode and
// "Screenshot capture has already started." for every call after the first. Succeeds once the
// capture is handed to the main thread; when there is no main window it succeeds too, after
// writing "Screenshot capture failed: Main window is unavailable for screenshot capture." to
// standard error and asking the application to end with exit code 1.
Status capture_screenshot(const std::shared_ptr<AppHandle>& app, const LibraryContext& library);

// How long a screenshot run waits for the page to ask for its capture. The page's own waits
// (fonts, images, diagrams) end within about 75 s; a page that never asks (its start-up failed,
// or the staged note never showed) would otherwise leave a one-shot command running forever.
inline constexpr std::chrono::seconds kScreenshotPageLimit{180};

// After `limit` on `scheduler`, unless the capture has started by then: marks it started (a late
// call is refused), writes "Screenshot capture failed: The page did not ask for a capture within
// {} seconds." with the limit to standard error and ends the application with exit code 1.
void limit_screenshot_wait(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                           Scheduler& scheduler, std::chrono::seconds limit);

// Takes the picture (capture_window_png) and ends the application: 0 when the PNG was written,
// 1 when it was not, with the line described above. Main thread.
void capture_screenshot_on_main_thread(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<WindowHandle>& window,
                                       const std::filesystem::path& output);

// Snapshots the window's page and writes it to `output` with write_screenshot_png; `done` gets
// the outcome on the main thread (the snapshot's own error text when there is no picture).
void capture_window_png(WindowHandle& window, const std::filesystem::path& output,
                        std::function<void(Status)> done);

// Writes the snapshot (PNG bytes) to `output`, creating or replacing the file: unchanged in size
// when it is kScreenshotWidth pixels wide, else resampled with Lanczos-3 to that width and
// height × 1100 ÷ width pixels (rounded down, at least 1); always as 8-bit RGBA. Errors: "Could
// not decode the webview snapshot: {}" and "Could not write screenshot PNG: {}".
Status write_screenshot_png(std::string_view snapshot_png, const std::filesystem::path& output);

}  // namespace kestova
