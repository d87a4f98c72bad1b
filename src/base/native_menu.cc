/*
 * Builds menu descriptions as plain value trees and looks entries up by id. The factory functions
 * each set the kind and the fields that go with it, leaving the rest at their defaults. The
 * default bar is assembled from them: submenus at the top level, holding predefined entries and
 * separators.
 */
#include "base/native_menu.h"

#include <algorithm>
#include <utility>

namespace kestova {

// The strings are taken by value and moved in, so a caller passing temporaries pays for no extra
// copy.
MenuItem MenuItem::plain(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::kPlain;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

// The new entry owns its children; changing the vector the caller passed in has no effect on them
// afterwards.
MenuItem MenuItem::submenu(std::string id, std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::kSubmenu;
  item.id = std::move(id);
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

// No id is set here, so `predefined`, not an id, tells these entries apart.
MenuItem MenuItem::standard(PredefinedItem which, std::string label) {
  MenuItem item;
  item.kind = Kind::kPredefined;
  item.predefined = which;
  item.label = std::move(label);
  return item;
}

// Searches just the given level: to reach an entry inside a submenu, call it again with that
// submenu's `items`. With duplicate ids the first match wins. The pointer refers into the vector,
// so adding or removing entries can invalidate it.
MenuItem* find_menu_item(std::vector<MenuItem>& items, const std::string& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem& m) { return m.id == id; });
  return it == items.end() ? nullptr : &*it;
}

const MenuItem* find_menu_item(const std::vector<MenuItem>& items, const std::string& id) {
  // Casting const away is sound because the other overload only reads the vector, and the result
  // becomes const again on return.
  return find_menu_item(const_cast<std::vector<MenuItem>&>(items), id);
}

MenuBar default_menu_bar(const std::string& product_name) {
  using P = PredefinedItem;
  MenuBar bar;
  // The product name is both the title and part of two labels: "Notes" gives "Hide Notes" and
  // "Quit Notes". All the top-level menus here have an empty id, so looking up "" in `bar.menus`
  // finds this one.
  bar.menus.push_back(MenuItem::submenu("", product_name,
                                        {
                                            MenuItem::standard(P::kServices, "Services"),
                                            MenuItem::separator(),
                                            MenuItem::standard(P::kHide, "Hide " + product_name),
                                            MenuItem::standard(P::kHideOthers, "Hide Others"),
                                            MenuItem::standard(P::kShowAll, "Show All"),
                                            MenuItem::separator(),
                                            MenuItem::standard(P::kQuit, "Quit " + product_name),
                                        }));
  bar.menus.push_back(
      MenuItem::submenu("", "File", {MenuItem::standard(P::kCloseWindow, "Close Window")}));
  bar.menus.push_back(MenuItem::submenu("", "Edit",
                                        {
                                            MenuItem::standard(P::kUndo, "Undo"),
                                            MenuItem::standard(P::kRedo, "Redo"),
                                            MenuItem::separator(),
                                            MenuItem::standard(P::kCut, "Cut"),
                                            MenuItem::standard(P::kCopy, "Copy"),
                                            MenuItem::standard(P::kPaste, "Paste"),
                                            MenuItem::standard(P::kSelectAll, "Select All"),
                                        }));
  bar.menus.push_back(
      MenuItem::submenu("", "View", {MenuItem::standard(P::kFullscreen, "Toggle Full Screen")}));
  bar.menus.push_back(MenuItem::submenu("", "Window",
                                        {
                                            MenuItem::standard(P::kMinimize, "Minimize"),
                                            MenuItem::standard(P::kMaximize, "Zoom"),
                                        }));
  return bar;
}

}  // namespace kestova
