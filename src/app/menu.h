// The program's own menu items: the application menu (About, Settings, Language, Report bug and
// the standard items), its Select All at the end of the Edit menu, their labels in five
// languages, and what happens when one is chosen. The menus live in the shell's menu bar
// (base/native_menu.h); the items are found again by their ids, which begin with "notes-".
//
// Threads: build_native_menu, set_native_menu_locale and handle_menu_event run on the main
// thread (set-up, a command, a menu event). The pure functions take the bar itself.
#pragma once

#include <string>

#include "base/app_handle.h"
#include "base/native_menu.h"
#include "base/result.h"

namespace kestova {

// Selects the text of a focused input or text area, else the whole rich-text editor of the note
// pane; nothing when there is neither.
inline constexpr char kSelectAllScript[] =
    "(() => { const active = document.activeElement; if (active instanceof HTMLInputElement || "
    "active instanceof HTMLTextAreaElement) { active.select(); return; } const editor = "
    "document.querySelector('.lane-editor .ProseMirror'); if (!editor) return; editor.focus(); "
    "const range = document.createRange(); range.selectNodeContents(editor); const selection = "
    "window.getSelection(); selection.removeAllRanges(); selection.addRange(range); })()";

inline constexpr char kBugReportUrl[] = "https://bugs.orvanto.com/";

struct MenuLabels {
  std::string about;
  std::string settings;
  std::string language;
  std::string report_bug;
  std::string select_all;
};

// The labels for "de", "ja", "zh-CN" or "zh-HK" (exactly, letter case included); English for
// anything else.
MenuLabels menu_labels_for_locale(const std::string& locale);

// The titles of the menus after the application menu (File, Edit, View, Window), which the
// desktop shows in the user's language as the system's own menus would be: the same choice of
// language as the labels.
struct MenuTitles {
  std::string file;
  std::string edit;
  std::string view;
  std::string window;
};
MenuTitles menu_titles_for_locale(const std::string& locale);

// Refills the first menu of `bar` with the program's items in English and replaces the last item
// of the third menu (Edit) by the program's Select All. A bar whose first entry is not a submenu
// is left alone. Errors: "asset not found: Application menu" without a bar; "asset not found:
// Default Edit menu" when there is no third submenu and "asset not found: Default Select All
// menu item" when it is empty, both after the application menu was refilled.
Status rebuild_application_menu(MenuBar* bar);

// Sets the five labels of `locale` on the program's items that are there and the titles of the
// second to fifth menus when they are submenus; other items and the language names stay. "asset not found: Application menu" without a bar.
Status relabel_application_menu(MenuBar* bar, const std::string& locale);

// The same on the shell's menu bar.
Status build_native_menu(AppHandle& app);
Status set_native_menu_locale(AppHandle& app, const std::string& locale);

// Acts on a chosen item: the About panel, "notes:open-settings", "notes:set-app-locale" with the
// locale code, selecting all in the main window, or the bug-report page. Any other id does
// nothing. Failures are dropped.
void handle_menu_event(AppHandle& app, const std::string& id);

// Hands the About panel (name, version and icon) to the main thread and returns at once.
void show_about_panel(AppHandle& app);

}  // namespace kestova
