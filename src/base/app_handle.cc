/*
 * Gives the window and application interfaces their default bodies, used where an implementation
 * does not override them. Apart from edit_menu_bar, which runs its callback, operations returning
 * a Status fail with a text naming what was asked; lookups find nothing, and exit, the About panel
 * and spell checking do nothing.
 */
#include "base/app_handle.h"

namespace kestova {
namespace {

Error unavailable(const char* what) { return fail(std::string(what) + " is not available here."); }

}  // namespace

std::shared_ptr<AppHandle> WindowHandle::app() { return nullptr; }
Status WindowHandle::set_size(double, double) { return unavailable("Resizing a window"); }
Status WindowHandle::activate() { return unavailable("Activating a window"); }
Status WindowHandle::evaluate_script(const std::string&) {
  return unavailable("Running a script in a window");
}
Status WindowHandle::set_icon(const std::string&) { return unavailable("Setting a window icon"); }
Status WindowHandle::start_file_drag(const std::filesystem::path&) {
  return unavailable("Dragging a file out of a window");
}
void WindowHandle::snapshot_png(std::function<void(Result<std::string>)> done) {
  // Runs before snapshot_png returns, on the caller's thread, so a caller waiting for done still
  // gets its one answer.
  done(unavailable("Taking a window snapshot"));
}

void AppHandle::emit_or_hold(const std::string& event, const nlohmann::json& payload) {
  emit(event, payload);
}
bool AppHandle::is_main_thread() const { return true; }
void AppHandle::exit(int) {}
std::shared_ptr<WindowHandle> AppHandle::find_window(const std::string&) { return nullptr; }
Status AppHandle::open_window(const WindowOptions&) { return unavailable("Opening a window"); }
Status AppHandle::open_url(const std::string&) { return unavailable("Opening a URL"); }
Status AppHandle::set_default_window_icon(const std::string&) {
  return unavailable("Setting the application icon");
}
void AppHandle::show_about_panel(const AboutPanel&) {}
void AppHandle::enable_spell_checking() {}
// The callback still runs, with no menu bar, so it must accept nullptr; its status is returned
// unchanged.
Status AppHandle::edit_menu_bar(const std::function<Status(MenuBar*)>& edit) {
  return edit(nullptr);
}

}  // namespace kestova
