// The one way the core reaches the desktop. Everything below src/shell is written against these
// interfaces and never includes a GTK, GLib or WebKit header; the shell implements them, and tests
// use a fake that records what was emitted (tests/support/recording_app.h).
//
// Threads: AppHandle's methods may be called from any thread; WindowHandle's on the main thread
// only (commands run there).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kestova {

// The window a call came from, for the commands that act on it. Implemented by the shell.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;

  // Starts dragging `file` out of the window (a copy, the file as its own drag image) and
  // returns at once; the drop is not awaited. Refused unless the shell can drag.
  virtual Status start_file_drag(const std::filesystem::path& /*file*/) {
    return fail("Dragging a file out of a window is not available here.");
  }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers the event with its JSON payload to the page of every open window, in the order of
  // the calls. Returns at once; delivery happens on the main thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Runs `job` on the main thread, after the current main-thread work. Returns at once.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
};

}  // namespace kestova
