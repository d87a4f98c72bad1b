/*
 * Shapes the native menu bar, translates its labels and reacts to clicks. Building replaces the
 * application submenu and the last Edit entry with items that carry the ids below; relabelling
 * later finds them by those ids, and handle_menu_event compares clicked ids with the same
 * constants. Building therefore has to come before relabelling for the item labels to change. A
 * language click only emits an event with the locale, while the labels change through
 * set_native_menu_locale.
 */
#include "app/menu.h"

#include <array>
#include <utility>

#include "app/app_config.h"
#include "app/app_icons.h"

namespace kestova {
namespace {

constexpr char kAbout[] = "notes-about";
constexpr char kSettings[] = "notes-settings";
constexpr char kLanguage[] = "notes-language";
constexpr char kReportBug[] = "notes-report-bug";
constexpr char kSelectAll[] = "notes-select-all";

struct LanguageItem {
  const char* id;
  const char* label;
  const char* locale;
};

// Each language is labelled in its own script, and relabelling leaves these entries alone. Adding
// a row extends both the submenu and the click handling, but its menu texts also need a branch in
// the two functions for locale labels and titles.
constexpr std::array<LanguageItem, 5> kLanguages{{
    {"notes-language-en", "🇺🇸 English", "en"},
    {"notes-language-de", "🇩🇪 Deutsch", "de"},
    {"notes-language-zh-cn", "🇨🇳 简体中文", "zh-CN"},
    {"notes-language-zh-hk", "🇭🇰 繁體中文（香港）", "zh-HK"},
    {"notes-language-ja", "🇯🇵 日本語", "ja"},
}};

Error not_found(const std::string& what) { return fail("asset not found: " + what); }

// Changes a label only if the item exists and has the expected kind; otherwise it does nothing and
// reports no error, so a partly built menu can still be relabelled.
void relabel(std::vector<MenuItem>& items, const char* id, MenuItem::Kind kind,
             const std::string& label) {
  if (MenuItem* item = find_menu_item(items, id); item != nullptr && item->kind == kind) {
    item->label = label;
  }
}

}  // namespace

// The locale is compared exactly, and other values get English: "de" is German, but "de-AT" or
// "DE" is not. The braces fill the fields by position, so the order has to follow MenuLabels.
MenuLabels menu_labels_for_locale(const std::string& locale) {
  if (locale == "de") {
    return {"Über Kestova", "Einstellungen", "Sprache", "Fehler melden", "Alles auswählen"};
  }
  if (locale == "ja") return {"Kestova について", "設定", "言語", "問題を報告", "すべてを選択"};
  if (locale == "zh-CN") return {"关于 Kestova", "设置", "语言", "报告问题", "全选"};
  if (locale == "zh-HK") return {"關於 Kestova", "設定", "語言", "回報問題", "全選"};
  return {"About Kestova", "Settings", "Language", "Report bug", "Select All"};
}

MenuTitles menu_titles_for_locale(const std::string& locale) {
  if (locale == "de") return {"Datei", "Bearbeiten", "Ansicht", "Fenster"};
  if (locale == "ja") return {"ファイル", "編集", "表示", "ウインドウ"};
  if (locale == "zh-CN") return {"文件", "编辑", "显示", "窗口"};
  if (locale == "zh-HK") return {"檔案", "編輯", "顯示", "視窗"};
  return {"File", "Edit", "View", "Window"};
}

Status rebuild_application_menu(MenuBar* bar) {
  if (bar == nullptr) return not_found("Application menu");
  // A bar without a leading submenu is left untouched and counts as success, not as an error.
  if (bar->menus.empty() || !bar->menus[0].is_submenu()) return Status::Ok();

  const MenuLabels labels = menu_labels_for_locale("en");
  std::vector<MenuItem> languages;
  for (const LanguageItem& language : kLanguages) {
    languages.push_back(MenuItem::plain(language.id, language.label));
  }
  const std::string product = kProductName;
  // The order is significant: Services is the sixth entry, and the label assignment after this
  // list reaches it as items[5]. An entry inserted before it shifts that index.
  bar->menus[0].items = {
      MenuItem::plain(kAbout, labels.about),
      MenuItem::plain(kSettings, labels.settings),
      MenuItem::submenu(kLanguage, labels.language, std::move(languages)),
      MenuItem::plain(kReportBug, labels.report_bug),
      MenuItem::separator(),
      MenuItem::standard(PredefinedItem::kServices),
      MenuItem::separator(),
      MenuItem::standard(PredefinedItem::kHide, "Hide " + product),
      MenuItem::standard(PredefinedItem::kHideOthers, "Hide Others"),
      MenuItem::standard(PredefinedItem::kShowAll, "Show All"),
      MenuItem::separator(),
      MenuItem::standard(PredefinedItem::kQuit, "Quit " + product),
  };
  // The facility's own label for Services, as when no label is passed.
  bar->menus[0].items[5].label = "Services";

  // The Edit menu is expected at index 2. The application submenu has already been replaced by
  // this point, and an error here does not undo that.
  if (bar->menus.size() < 3 || !bar->menus[2].is_submenu()) return not_found("Default Edit menu");
  std::vector<MenuItem>& edit = bar->menus[2].items;
  if (edit.empty()) return not_found("Default Select All menu item");
  // The last Edit entry is taken to be Select All, whatever its id. Its replacement carries an id
  // that handle_menu_event knows, and it is last again, so a repeated build swaps it for an equal
  // one.
  edit.pop_back();
  edit.push_back(MenuItem::plain(kSelectAll, labels.select_all, "CmdOrCtrl+A"));
  return Status::Ok();
}

Status relabel_application_menu(MenuBar* bar, const std::string& locale) {
  if (bar == nullptr) return not_found("Application menu");
  if (bar->menus.empty() || !bar->menus[0].is_submenu()) return Status::Ok();
  const MenuLabels labels = menu_labels_for_locale(locale);
  std::vector<MenuItem>& app_menu = bar->menus[0].items;
  relabel(app_menu, kAbout, MenuItem::Kind::kPlain, labels.about);
  relabel(app_menu, kSettings, MenuItem::Kind::kPlain, labels.settings);
  relabel(app_menu, kReportBug, MenuItem::Kind::kPlain, labels.report_bug);
  relabel(app_menu, kLanguage, MenuItem::Kind::kSubmenu, labels.language);
  if (bar->menus.size() > 2 && bar->menus[2].is_submenu()) {
    relabel(bar->menus[2].items, kSelectAll, MenuItem::Kind::kPlain, labels.select_all);
  }
  const MenuTitles titles = menu_titles_for_locale(locale);
  const std::array<const std::string*, 4> shown{&titles.file, &titles.edit, &titles.view, &titles.window};
  // Titles start one place later than the array because menu 0 is the application's own. With
  // three menus, File and Edit are set on menus 1 and 2, and the loop ends before View.
  for (std::size_t index = 0; index < shown.size() && index + 1 < bar->menus.size(); ++index) {
    if (bar->menus[index + 1].is_submenu()) bar->menus[index + 1].label = *shown[index];
  }
  return Status::Ok();
}

Status build_native_menu(AppHandle& app) { return app.edit_menu_bar(rebuild_application_menu); }

Status set_native_menu_locale(AppHandle& app, const std::string& locale) {
  return app.edit_menu_bar([&](MenuBar* bar) { return relabel_application_menu(bar, locale); });
}

void handle_menu_event(AppHandle& app, const std::string& id) {
  if (id == kAbout) {
    show_about_panel(app);
  } else if (id == kSettings) {
    app.emit("notes:open-settings", nullptr);
  } else if (id == kSelectAll) {
    // The main window may be absent, and the click then has no effect.
    if (auto main_window = app.find_window(kMainWindowLabel)) {
      (void)main_window->evaluate_script(kSelectAllScript);
    }
  } else if (id == kReportBug) {
    (void)app.open_url(kBugReportUrl);
  } else {
    // An id that matches no language falls through the loop and is ignored.
    for (const LanguageItem& language : kLanguages) {
      if (id == language.id) app.emit("notes:set-app-locale", language.locale);
    }
  }
}

void show_about_panel(AppHandle& app) {
  AboutPanel about{kProductName, kAppVersion, app_icon_png("gray").value_or("")};
  AppHandle* handle = &app;  // the shell's handle outlives its event loop
  // The panel data moves into the task, so it remains valid after this function returns. The
  // handle is captured as a plain pointer and has to be alive when the task runs.
  app.run_on_main_thread([handle, about = std::move(about)] {
    // An icon that could not be loaded was stored as empty text, and in that case no panel is
    // shown.
    if (!handle->is_main_thread() || about.icon_png.empty()) return;
    handle->show_about_panel(about);
  });
}

}  // namespace kestova
