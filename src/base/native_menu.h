// The application's menu bar as plain data. The shell owns one MenuBar, shows it as the menu bar
// of every window and calls the application's menu-event handler with the id of a chosen plain
// item; predefined items (Quit, Copy, ...) perform their standard action in the shell itself.
// The application changes the menus through AppHandle::edit_menu_bar. Plain values: no thread
// rules of their own.
#pragma once

#include <string>
#include <vector>

namespace kestova {

// The standard items the shell knows how to perform.
enum class PredefinedItem {
  kSeparator,
  kServices,
  kHide,
  kHideOthers,
  kShowAll,
  kQuit,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kCloseWindow,
  kMinimize,
  kMaximize,
  kFullscreen,
};

struct MenuItem {
  enum class Kind { kPlain, kSubmenu, kPredefined };

  Kind kind = Kind::kPlain;
  std::string id;     // plain items and submenus; empty for predefined items
  std::string label;  // empty for separators
  bool enabled = true;
  // Plain items: a key such as "CmdOrCtrl+A" ("CmdOrCtrl" is Ctrl here), or empty.
  std::string accelerator;
  PredefinedItem predefined = PredefinedItem::kSeparator;  // kPredefined only
  std::vector<MenuItem> items;                             // kSubmenu only

  static MenuItem plain(std::string id, std::string label, std::string accelerator = "");
  static MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items);
  static MenuItem standard(PredefinedItem which, std::string label = "");
  static MenuItem separator() { return standard(PredefinedItem::kSeparator); }

  bool is_submenu() const { return kind == Kind::kSubmenu; }
  bool is_plain() const { return kind == Kind::kPlain; }
};

// The menus of the bar, left to right; each is a submenu.
struct MenuBar {
  std::vector<MenuItem> menus;
};

// The direct child of `items` with this id, or nullptr.
MenuItem* find_menu_item(std::vector<MenuItem>& items, const std::string& id);
const MenuItem* find_menu_item(const std::vector<MenuItem>& items, const std::string& id);

// The bar every application starts with: the application menu (About, Services, Hide, Hide
// Others, Show All, Quit), File (Close Window), Edit (Undo, Redo, Cut, Copy, Paste and Select All
// last), View (Full Screen) and Window (Minimize, Zoom).
MenuBar default_menu_bar(const std::string& product_name);

}  // namespace kestova
