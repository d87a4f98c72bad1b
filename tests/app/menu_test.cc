/*
 * Checks the native menu from building to use: the shell's default bar is rebuilt with the
 * program's items, relabelled for a locale, and its item ids are turned into actions. Structure is
 * compared as text made by outline, so one string shows order, nesting and ids together. The first
 * tests work on a bare MenuBar; the later ones go through a RecordingApp, which holds the bar and
 * records events, scripts, opened addresses and about panels. Rebuilding has to come before
 * relabelling, because relabelling looks for the items that the rebuild put in.
 */
#include "app/menu.h"

#include <string>

#include <gtest/gtest.h>

#include "support/recording_app.h"

namespace kestova {
namespace {

using testing::RecordingApp;

// One line per entry: "id label [accelerator]", "---" for a separator, "(label)" for another
// standard item; a submenu's entries follow it, indented.
std::string outline(const std::vector<MenuItem>& items, const std::string& indent = "") {
  std::string out;
  for (const MenuItem& item : items) {
    // A standard item is printed without an id, so a program item with the same label still looks
    // different: "(Select All)" against "notes-select-all Select All".
    if (item.kind == MenuItem::Kind::kPredefined) {
      out +=
          indent + (item.predefined == PredefinedItem::kSeparator ? "---" : "(" + item.label + ")");
    } else {
      out += indent + item.id + " " + item.label;
      if (!item.accelerator.empty()) out += " [" + item.accelerator + "]";
    }
    out += "\n";
    // Each level of nesting adds two spaces to the indent.
    if (item.is_submenu()) out += outline(item.items, indent + "  ");
  }
  return out;
}

// Gives each caller a fresh bar, since relabelling changes the bar it is given.
MenuBar built_bar() {
  MenuBar bar = default_menu_bar("Kestova");
  EXPECT_TRUE(rebuild_application_menu(&bar).ok());
  return bar;
}

TEST(NativeMenu, BuildsTheApplicationMenuAndSelectAll) {
  const MenuBar bar = built_bar();
  EXPECT_EQ(outline(bar.menus[0].items),
            "notes-about About Kestova\n"
            "notes-settings Settings\n"
            "notes-language Language\n"
            "  notes-language-en 🇺🇸 English\n"
            "  notes-language-de 🇩🇪 Deutsch\n"
            "  notes-language-zh-cn 🇨🇳 简体中文\n"
            "  notes-language-zh-hk 🇭🇰 繁體中文（香港）\n"
            "  notes-language-ja 🇯🇵 日本語\n"
            "notes-report-bug Report bug\n"
            "---\n"
            "(Services)\n"
            "---\n"
            "(Hide Kestova)\n"
            "(Hide Others)\n"
            "(Show All)\n"
            "---\n"
            "(Quit Kestova)\n");
  // The standard Select All is gone from the end and the program's own item, with its own
  // shortcut, stands in its place.
  EXPECT_EQ(outline(bar.menus[2].items),
            "(Undo)\n(Redo)\n---\n(Cut)\n(Copy)\n(Paste)\n"
            "notes-select-all Select All [CmdOrCtrl+A]\n");
  // The other menus are the shell's, untouched.
  EXPECT_EQ(outline(bar.menus[1].items), outline(default_menu_bar("Kestova").menus[1].items));
}

TEST(NativeMenu, RelabelsTheProgramsItemsForExactLocaleCodes) {
  struct Case {
    const char* locale;
    const char* labels;  // about, settings, language, report bug, select all
    const char* titles;  // the titles of the menus after the application menu
  };
  // The cases below keep pointers into these two strings, so they must live as long as the table.
  const std::string english = "About Kestova|Settings|Language|Report bug|Select All";
  const std::string english_titles = "File|Edit|View|Window";
  // Codes must match exactly, capitals included. "zh-CN" gives Chinese, but "zh-cn" and "de-DE"
  // fall back to English, as do an unlisted language and an empty code.
  const Case cases[] = {
      {"de", "Über Kestova|Einstellungen|Sprache|Fehler melden|Alles auswählen",
       "Datei|Bearbeiten|Ansicht|Fenster"},
      {"ja", "Kestova について|設定|言語|問題を報告|すべてを選択", "ファイル|編集|表示|ウインドウ"},
      {"zh-CN", "关于 Kestova|设置|语言|报告问题|全选", "文件|编辑|显示|窗口"},
      {"zh-HK", "關於 Kestova|設定|語言|回報問題|全選", "檔案|編輯|顯示|視窗"},
      {"en", english.c_str(), english_titles.c_str()},
      {"zh-cn", english.c_str(), english_titles.c_str()},
      {"ZH-CN", english.c_str(), english_titles.c_str()},
      {"de-DE", english.c_str(), english_titles.c_str()},
      {"en-US", english.c_str(), english_titles.c_str()},
      {"fr", english.c_str(), english_titles.c_str()},
      {"", english.c_str(), english_titles.c_str()},
  };
  for (const Case& c : cases) {
    MenuBar bar = built_bar();
    // The language names are written in their own languages, so they must read the same before and
    // after relabelling.
    const std::string languages_before = outline(bar.menus[0].items[2].items);
    ASSERT_TRUE(relabel_application_menu(&bar, c.locale).ok()) << c.locale;
    const auto& app_menu = bar.menus[0].items;
    // Joins the labels with "|" so that one comparison covers the program's items in both menus;
    // Select All is the last entry of the Edit menu.
    const std::string labels = app_menu[0].label + "|" + app_menu[1].label + "|" +
                               app_menu[2].label + "|" + app_menu[3].label + "|" +
                               bar.menus[2].items.back().label;
    EXPECT_EQ(labels, c.labels) << c.locale;
    const std::string titles = bar.menus[1].label + "|" + bar.menus[2].label + "|" +
                               bar.menus[3].label + "|" + bar.menus[4].label;
    EXPECT_EQ(titles, c.titles) << c.locale;
    // The standard items under the titles stay as the shell made them.
    EXPECT_EQ(bar.menus[2].items.front().label, "Undo") << c.locale;
    EXPECT_EQ(outline(app_menu[2].items), languages_before) << c.locale;
    // Positions 7 and 11 follow from the rebuilt order: four program items, a separator, Services,
    // a separator, then Hide Kestova at 7 and Quit Kestova at 11.
    EXPECT_EQ(app_menu[7].label, "Hide Kestova") << c.locale;
    EXPECT_EQ(app_menu[11].label, "Quit Kestova") << c.locale;
  }
}

TEST(NativeMenu, UnusualMenuBars) {
  // A null bar is an error result, not a crash, in both functions.
  EXPECT_EQ(rebuild_application_menu(nullptr).message(), "asset not found: Application menu");
  EXPECT_EQ(relabel_application_menu(nullptr, "de").message(), "asset not found: Application menu");

  // A bar whose first entry is not a submenu is left alone by both.
  MenuBar odd;
  // The second entry is a proper Edit menu, so comparing the whole bar shows that it is left alone
  // too.
  odd.menus = {MenuItem::plain("x", "X"), default_menu_bar("Kestova").menus[2]};
  const MenuBar before = odd;
  EXPECT_TRUE(rebuild_application_menu(&odd).ok());
  EXPECT_TRUE(relabel_application_menu(&odd, "de").ok());
  EXPECT_EQ(outline(odd.menus), outline(before.menus));

  // No Edit menu: the application menu is rebuilt first, then the error.
  MenuBar two = default_menu_bar("Kestova");
  // Keeps the application menu and File, and cuts off Edit and what follows.
  two.menus.resize(2);
  EXPECT_EQ(rebuild_application_menu(&two).message(), "asset not found: Default Edit menu");
  EXPECT_EQ(two.menus[0].items[0].id, "notes-about");
  // Relabelling is more lenient than rebuilding: titles and items that are not there are passed
  // over.
  EXPECT_TRUE(relabel_application_menu(&two, "de").ok());  // Select All is simply not there

  MenuBar empty_edit = default_menu_bar("Kestova");
  // An Edit menu that exists but is empty gets an error of its own, different from the one for a
  // missing menu.
  empty_edit.menus[2].items.clear();
  EXPECT_EQ(rebuild_application_menu(&empty_edit).message(),
            "asset not found: Default Select All menu item");

  // The Edit menu's last entry goes, whatever it is.
  MenuBar custom = default_menu_bar("Kestova");
  custom.menus[2].items.push_back(MenuItem::plain("mine", "Mine"));
  ASSERT_TRUE(rebuild_application_menu(&custom).ok());
  // The shell's Edit menu has 7 entries and "mine" makes 8. The rebuild drops "mine" and appends
  // its own item, so the count is 8 again.
  EXPECT_EQ(custom.menus[2].items.size(), 8u);
  EXPECT_EQ(custom.menus[2].items[6].label, "Select All");  // the shell's own stays
  EXPECT_EQ(custom.menus[2].items[7].id, "notes-select-all");
}

TEST(NativeMenu, EventsActOnTheirItemsOnly) {
  RecordingApp app;
  ASSERT_TRUE(build_native_menu(app).ok());
  const std::string menu_before = outline(app.menu_bar->menus[0].items);

  handle_menu_event(app, "notes-settings");
  handle_menu_event(app, "notes-language-zh-hk");
  handle_menu_event(app, "notes-language-de");
  // Opening the settings sends one event with a null payload.
  EXPECT_EQ(app.payloads("notes:open-settings"), std::vector<nlohmann::json>{nullptr});
  // The ids are in lower case but the payload carries the exact locale code:
  // "notes-language-zh-hk" sends "zh-HK", the form that relabelling recognises.
  EXPECT_EQ(app.payloads("notes:set-app-locale"), (std::vector<nlohmann::json>{"zh-HK", "de"}));
  EXPECT_EQ(outline(app.menu_bar->menus[0].items), menu_before);  // the page relabels later

  handle_menu_event(app, "notes-select-all");  // no main window: nothing
  auto main_window = app.add_window("main");
  handle_menu_event(app, "notes-select-all");
  // A single script shows that the earlier event, sent without a main window, was dropped and not
  // kept for later.
  ASSERT_EQ(main_window->scripts.size(), 1u);
  EXPECT_EQ(main_window->scripts[0], kSelectAllScript);

  handle_menu_event(app, "notes-report-bug");
  EXPECT_EQ(app.opened_urls, std::vector<std::string>{kBugReportUrl});

  handle_menu_event(app, "notes-about");
  ASSERT_EQ(app.about_panels.size(), 1u);
  EXPECT_EQ(app.about_panels[0].name, "Kestova");
  EXPECT_EQ(app.about_panels[0].version, "0.4.0");
  EXPECT_FALSE(app.about_panels[0].icon_png.empty());

  app.clear();
  // Ids must match in full: the language submenu's own id does nothing, and neither does
  // "notes-about-x", although it begins with a known id.
  for (const char* id : {"notes-language", "notes-about-x", "Quit", ""}) handle_menu_event(app, id);
  EXPECT_TRUE(app.events().empty());
  // The one panel is the one opened above.
  EXPECT_EQ(app.about_panels.size(), 1u);
}

TEST(NativeMenu, LocaleCommandRelabelsTheShellsMenu) {
  RecordingApp app;
  ASSERT_TRUE(build_native_menu(app).ok());
  ASSERT_TRUE(set_native_menu_locale(app, "ja").ok());
  EXPECT_EQ(app.menu_bar->menus[0].items[1].label, "設定");
  // Without a bar the command reports the same error as relabelling a null one.
  app.menu_bar.reset();
  EXPECT_EQ(set_native_menu_locale(app, "ja").message(), "asset not found: Application menu");
}

}  // namespace
}  // namespace kestova
