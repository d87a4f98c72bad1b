/*
 * Assembles the constant description the shell starts from: names, window sizes, permissions,
 * embedded page and default icon. The grant list is flattened into permission strings, which
 * become part of the capability and then of the whole context. The threaded variant runs the same
 * builder on a thread with a larger stack and passes the result back through local variables,
 * which is sound only because it joins before reading them.
 */
#include "app/app_config.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>

#include "app/app_icons.h"
#include "app/data_folder.h"
#include "base/threads.h"

namespace kestova {
namespace {

// One module and the operations opened on it; application_capability joins the two into a single
// permission string per operation.
struct Grant {
  const char* module;
  std::vector<const char*> commands;
};

// The module operations granted to the application's windows: every module's default set, five
// window operations the page needs for its own title strips and bounds, reading (never writing)
// the clipboard, and opening paths.
const std::vector<Grant>& grants() {
  // Built on the first call and kept until the process ends, so the returned reference and the
  // pointers to literals inside stay valid.
  static const std::vector<Grant> list = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
        // beyond the default set
        "maximize", "unmaximize", "set_position", "set_size", "start_dragging",
        // closing a window with edits its page has not written writes them first, and asks
        // when they could not be
        "set_document_edited", "written_for_close"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir", "open_path"}},
      {"clipboard-manager", {"read_text", "read_image"}},
  };
  return list;
}

}  // namespace

Capability application_capability() {
  Capability capability;
  // Windows are matched by label: the main window by its exact label, the note windows by the
  // prefix "note-". A window with a label outside both patterns is not covered by these grants.
  capability.windows = {kMainWindowLabel, "note-*"};
  for (const Grant& grant : grants()) {
    for (const char* command : grant.commands) {
      // The module "event" with the command "emit" gives "plugin:event|emit".
      capability.granted.push_back(std::string("plugin:") + grant.module + "|" + command);
    }
  }
  capability.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return capability;
}

ShellContext generated_context(const AssetTable& assets) {
  ShellContext context;
  context.product_name = kProductName;
  context.version = kAppVersion;
  context.identifier = kAppIdentifier;
  context.main_window.label = kMainWindowLabel;
  context.main_window.url = "index.html";
  context.main_window.title = kProductName;
  context.main_window.width = 1155;
  context.main_window.height = 709;
  context.main_window.min_width = 980;
  context.main_window.min_height = 620;
  context.capability = application_capability();
  context.assets = assets;
  // An icon that cannot be produced becomes an empty string, so the context is still built.
  context.default_window_icon_png = app_icon_png("gray").value_or("");
  return context;
}

ShellContext generated_context_on_its_own_thread(const AssetTable& assets) {
  std::optional<ShellContext> context;
  bool panicked = false;
  auto thread = try_start_thread(
      [&] {
        // Linux limits a thread name to 15 characters and its terminator; this one has 14.
        pthread_setname_np(pthread_self(), "create-context");
        try {
          // An exception that left the thread's function would end the process through
          // std::terminate, so it is caught here and reported by flag to the waiting thread.
          context = generated_context(assets);
        } catch (...) {
          panicked = true;
        }
      },
      StackSize{kContextThreadStackBytes});
  // The text below spells out 8MiB by hand, so it has to change together with
  // kContextThreadStackBytes, which is 8 << 20 = 8388608 bytes.
  if (!thread.ok()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.message().c_str());
    std::abort();
  }
  // The thread writes to locals of this function by reference. Joining keeps them alive long
  // enough and makes its writes visible before they are read below.
  thread->join();
  if (panicked || !context) {
    std::fprintf(stderr, "Kestova: creating the generated context panicked\n");
    std::exit(101);
  }
  return std::move(*context);
}

}  // namespace kestova
