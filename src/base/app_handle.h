// The one way the core reaches the desktop. Everything below src/shell is written against these
// interfaces and never includes a GTK, GLib or WebKit header; the shell implements them, and tests
// use a fake that records what was asked (tests/support/recording_app.h).
//
// Threads: emit, run_on_main_thread, is_main_thread and exit may be called from any thread. Every
// other operation, and every WindowHandle operation, is for the main thread only (commands and
// the set-up hook run there); call them elsewhere through run_on_main_thread.
//
// The operations beyond emit and run_on_main_thread have default bodies that refuse, so a test
// fake implements only what its test needs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/native_menu.h"
#include "base/result.h"

namespace kestova {

// A window that the shell opens at run time (the main window comes from the configuration).
struct WindowOptions {
  std::string label;
  // Page address relative to the application's origin, such as "index.html?note=%2Fa.md".
  std::string url;
  std::string title;
  // Inner size and minimum inner size in logical pixels; a minimum of 0 sets none.
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
};

// What the About panel shows.
struct AboutPanel {
  std::string name;
  std::string version;
  std::string icon_png;  // PNG bytes, shown at 64 × 64
};

class AppHandle;

// One open window. A handle may outlive its window: every operation on a closed window fails
// with "The window is closed.". Main thread only.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;

  // The application the window belongs to (nullptr when there is none, as in some tests).
  virtual std::shared_ptr<AppHandle> app();

  // Sets the inner size in logical pixels.
  virtual Status set_size(double width, double height);
  // Raises the window and gives it the keyboard focus.
  virtual Status activate();
  // Runs `script` in the window's page without waiting for it; its result is dropped.
  virtual Status evaluate_script(const std::string& script);
  // Sets the window's own icon from PNG bytes.
  virtual Status set_icon(const std::string& png);
  // Starts dragging `file` out of the window (a copy, the file as its own drag image), from the
  // pointer press the page is handling, and returns at once; the drop is not awaited.
  virtual Status start_file_drag(const std::filesystem::path& file);
  // Renders the visible page and calls `done` on the main thread with the PNG bytes or the error.
  virtual void snapshot_png(std::function<void(Result<std::string>)> done);
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers the event with its JSON payload to the page of every open window, in the order of
  // the calls. Returns at once; delivery happens on the main thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // As emit, but an event that no page listens to yet is held, and handed to the first page that
  // starts listening to it: for news that may come before any page is ready to hear it (a state
  // file kept aside at start-up). Each held event reaches one page. The default delivers it
  // like emit.
  virtual void emit_or_hold(const std::string& event, const nlohmann::json& payload);

  // Runs `job` on the main thread, after the current main-thread work. Returns at once.
  virtual void run_on_main_thread(std::function<void()> job) = 0;

  // True on the thread that runs the event loop.
  virtual bool is_main_thread() const;

  // Ends the event loop; the process then exits with `code`. Returns at once.
  virtual void exit(int code);

  // The open window with this label, or nullptr.
  virtual std::shared_ptr<WindowHandle> find_window(const std::string& label);

  // Opens a new window showing a page of the application. Fails when the label is taken.
  virtual Status open_window(const WindowOptions& options);

  // Hands the URL to the desktop's default handler without waiting for it.
  virtual Status open_url(const std::string& url);

  // Sets the application icon: every open window shows it, and so does every window opened later.
  virtual Status set_default_window_icon(const std::string& png);

  // Shows the About panel, modal to the focused window. Returns at once.
  virtual void show_about_panel(const AboutPanel& about);

  // Turns the webview's spelling check on for every window, once; later calls do nothing. Its
  // dictionaries then stay loaded, so the page asks for it only when a field it shows checks
  // spelling. Returns at once.
  virtual void enable_spell_checking();

  // Runs `edit` on the application's menu bar (nullptr when the application has none), then
  // shows the menus as they now are in every window, whether `edit` succeeded or not. Returns
  // what `edit` returned.
  virtual Status edit_menu_bar(const std::function<Status(MenuBar*)>& edit);
};

}  // namespace kestova
