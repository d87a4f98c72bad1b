/*
 * Decides whether a page may run a module operation or open a URL. check_module_command first
 * looks the key up in the manifest list, then needs an exact grant, a window pattern that matches
 * the label, and the caller's word that the message came from the window's own page.
 * check_opener_url compares the URL with its own pattern list and looks at neither grants nor
 * windows, so it adds to the command check and does not replace it. Nothing is remembered between
 * calls; the manifest list is built once and stays constant.
 */
#include "shell/capability.h"

#include <algorithm>

namespace kestova {
namespace {

struct ModuleCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
};

// Every operation of every module, as the modules' permission manifests list them. Most are not
// granted to this application; they are listed so that a refusal says "not allowed" rather than
// "not found".
const std::vector<ModuleCommands>& module_manifests() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe, and later
  // calls only read it. An operation missing here is answered "not found" even if the capability
  // grants it.
  static const std::vector<ModuleCommands> manifests = {
      {"app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "shell_version", "supports_multiple_windows", "version"}},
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
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
        "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_document_edited",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize",
        // ours: the page's answer to "window:close-requested"
        "written_for_close"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"clipboard-manager",
       {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}},
  };
  return manifests;
}

}  // namespace

// The whole text must match, case-sensitively, and "*" stands for any run of characters, empty or
// not, including "/". For "a*bc" against "abxbc" the star first takes nothing and b matches, but x
// fails against c; the star then takes b, then x as well, and the remaining "bc" matches to the
// end.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Gives the last star one more character and retries what follows it. Earlier stars need no
      // retry: the pattern before the last star already matched at its earliest place, which
      // leaves the most text for the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern may only be stars, skipped above. An empty
  // pattern matches only an empty text.
  return p == pattern.size();
}

bool is_known_module_command(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return false;
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  // "plugin:dialog|open" has its bar at 13, so this takes 6 characters from position 7, "dialog".
  // The bar cannot lie inside the prefix, which holds none, so the subtraction never wraps around.
  const auto module = key.substr(kPrefix.size(), bar - kPrefix.size());
  const auto command = key.substr(bar + 1);
  for (const auto& m : module_manifests()) {
    if (m.module != module) continue;
    return std::find(m.commands.begin(), m.commands.end(), command) != m.commands.end();
  }
  return false;
}

Status check_module_command(const Capability& capability, std::string_view key,
                            std::string_view window_label, bool own_page) {
  if (!is_known_module_command(key)) return fail("Command " + std::string(key) + " not found");
  // Grants are compared as whole keys; a "*" in one has no special meaning, unlike in window and
  // URL patterns.
  const bool granted = std::find(capability.granted.begin(), capability.granted.end(), key) !=
                       capability.granted.end();
  const bool window_matches =
      std::any_of(capability.windows.begin(), capability.windows.end(),
                  [&](const std::string& pattern) { return glob_match(pattern, window_label); });
  // All three conditions must hold, and the error does not say which one failed.
  if (!own_page || !granted || !window_matches) {
    return fail("Command " + std::string(key) + " not allowed by ACL");
  }
  return Status::Ok();
}

Status check_opener_url(const Capability& capability, std::string_view url) {
  // One matching pattern is enough, and with an empty list no URL may be opened. A pattern
  // "mailto:*" accepts "mailto:x" but not "MAILTO:x", as nothing is normalised first.
  for (const auto& pattern : capability.opener_urls) {
    if (glob_match(pattern, url)) return Status::Ok();
  }
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace kestova
