// Native menus: the menu bar of every window, drawn from the shell's MenuBar model, the standard
// actions of its predefined items, and the pop-up menus that pages ask for.
#include <algorithm>
#include <cctype>
#include <optional>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"

namespace kestova::gtk {
namespace {

// Turns two menu descriptions into GTK widgets and carries the user's choice back. A window's bar
// is built recursively from the shell's model; choosing an item, by pointer or shortcut, ends in
// Shell::menu_item_chosen, which posts the application's handler or acts on the window directly. A
// page's pop-up arrives as JSON and is checked in full before it is built, because the building
// code reads fields without testing them. Its state lives in a heap-allocated Popup: an item's
// handler stores the chosen id there, and a job posted when the menu closes answers the page and
// frees it.
struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// "CmdOrCtrl+Shift+Z", "Alt+F4", "F11": Cmd and CmdOrCtrl are Ctrl here.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
  // Reads modifiers from left to right up to the last part, the key. Empty text, an unknown
  // modifier or an unknown key gives nothing, and build_bar_item then keeps the item without a
  // shortcut.
  if (text.empty()) return std::nullopt;
  Accelerator accel;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string part = text.substr(start, plus == std::string::npos ? plus : plus - start);
    // A plus at the very end belongs to the key, so that plus itself can be bound: in "Ctrl++" the
    // second search starts at 5, finds the plus there, at the last position, and the key is "+".
    // In "Ctrl+" the key becomes the whole text, which the name lookup below rejects.
    if (plus == std::string::npos || plus + 1 == text.size()) {
      // The last part names the key.
      const std::string key = plus == std::string::npos ? part : text.substr(start);
      if (key.size() == 1) {
        // Upper and lower case have different key values, so "Ctrl+Z" gives that of z; Shift has
        // to be named as a part of its own.
        accel.key = gdk_unicode_to_keyval(
            static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
      } else {
        accel.key = gdk_keyval_from_name(key.c_str());
      }
      if (accel.key == 0 || accel.key == GDK_KEY_VoidSymbol) return std::nullopt;
      return accel;
    }
    int modifier = 0;
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" ||
        part == "Cmd" || part == "Command") {
      modifier = GDK_CONTROL_MASK;
    } else if (part == "Shift") {
      modifier = GDK_SHIFT_MASK;
    } else if (part == "Alt" || part == "Option") {
      modifier = GDK_MOD1_MASK;
    } else if (part == "Super") {
      modifier = GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
    accel.modifiers = static_cast<GdkModifierType>(accel.modifiers | modifier);
    start = plus + 1;
  }
}

// Replaces whatever accelerator the model gives a predefined item. The empty string makes
// parse_accelerator return nothing, so the item gets no shortcut.
const char* standard_accelerator(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::kUndo:
      return "Ctrl+Z";
    case PredefinedItem::kRedo:
      return "Ctrl+Shift+Z";
    case PredefinedItem::kCut:
      return "Ctrl+X";
    case PredefinedItem::kCopy:
      return "Ctrl+C";
    case PredefinedItem::kPaste:
      return "Ctrl+V";
    case PredefinedItem::kSelectAll:
      return "Ctrl+A";
    case PredefinedItem::kQuit:
      return "Ctrl+Q";
    case PredefinedItem::kCloseWindow:
      return "Ctrl+W";
    case PredefinedItem::kMinimize:
      return "Ctrl+M";
    case PredefinedItem::kFullscreen:
      return "F11";
    default:
      return "";
  }
}

// Items with nothing to do on this desktop (there is no Services menu, and no other
// application's windows to hide) are shown, disabled, so the menu keeps its shape.
bool standard_available(PredefinedItem which) {
  return which != PredefinedItem::kServices && which != PredefinedItem::kHideOthers;
}

// Owned by the signal connection and deleted with it. The item is a copy, so later changes to the
// model do not touch it; the window is a plain pointer and must outlive the widget.
struct Activation {
  ShellWindow* window;
  MenuItem item;
};

void on_activate(GtkMenuItem*, Activation* activation) {
  activation->window->shell().menu_item_chosen(*activation->window, activation->item);
}

// Returns a floating widget, which the caller takes over by appending it to a menu shell. The
// window's one accelerator group is passed down through all levels of submenus.
GtkWidget* build_bar_item(ShellWindow& window, const MenuItem& item, GtkAccelGroup* accel_group) {
  if (item.kind == MenuItem::Kind::kPredefined && item.predefined == PredefinedItem::kSeparator) {
    return gtk_separator_menu_item_new();
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  bool enabled = item.enabled;
  std::string accelerator = item.accelerator;
  if (item.kind == MenuItem::Kind::kSubmenu) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
    for (const MenuItem& child : item.items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_bar_item(window, child, accel_group));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
  } else {
    if (item.kind == MenuItem::Kind::kPredefined) {
      enabled = enabled && standard_available(item.predefined);
      accelerator = standard_accelerator(item.predefined);
    }
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_activate), new Activation{&window, item},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        static_cast<GConnectFlags>(0));
    if (auto accel = parse_accelerator(accelerator)) {
      gtk_widget_add_accelerator(widget, "activate", accel_group, accel->key, accel->modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
  }
  gtk_widget_set_sensitive(widget, enabled);
  return widget;
}

// Pop-up menus of the page (the bridge's menu.popup).
struct Popup {
  std::shared_ptr<Responder> responder;
  std::optional<std::string> chosen;
  GRef<GtkWidget> menu;  // held until the answer, even if its window closes first
  std::weak_ptr<ShellWindow> window;
};

// How deep submenus of a pop-up menu may nest; a deeper menu is refused as invalid.
constexpr int kMaxPopupDepth = 8;

// Checks the whole tree, nested lists included. The top list has depth 0, so a list at depth 8
// passes and one at 9 is refused, which bounds the recursion here and in fill_popup.
Status check_popup_items(const nlohmann::json& items, int depth) {
  const Error invalid = fail("The menu cannot be built: invalid item.");
  if (!items.is_array() || depth > kMaxPopupDepth) return invalid;
  for (const auto& item : items) {
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) return invalid;
    const std::string type = item["type"];
    if (type == "separator") continue;
    if (!item.contains("text") || !item["text"].is_string()) return invalid;
    // May be absent, but not of another type: fill_popup reads it with value(), which would throw
    // on a non-boolean.
    if (item.contains("enabled") && !item["enabled"].is_boolean()) return invalid;
    if (type == "submenu") {
      if (!item.contains("items")) return invalid;
      if (auto nested = check_popup_items(item["items"], depth + 1); !nested.ok()) return nested;
    } else if (type == "item" || type == "check") {
      if (!item.contains("id") || !item["id"].is_string()) return invalid;
      if (type == "check" && (!item.contains("checked") || !item["checked"].is_boolean())) {
        return invalid;
      }
    } else {
      return invalid;
    }
  }
  return Status::Ok();
}

// Deleted with its signal connection. The Popup is borrowed, and is deleted only after the menu
// has been destroyed.
struct PopupChoice {
  Popup* popup;
  std::string id;
};

// Expects items that passed check_popup_items. Submenus get the same Popup, so a choice at any
// depth lands in its one chosen field.
void fill_popup(GtkWidget* menu, const nlohmann::json& items, Popup* popup) {
  for (const auto& item : items) {
    const std::string type = item["type"];
    GtkWidget* widget = nullptr;
    if (type == "separator") {
      widget = gtk_separator_menu_item_new();
    } else {
      const std::string text = item["text"];
      if (type == "check") {
        widget = gtk_check_menu_item_new_with_label(text.c_str());
        // Set before the handler is connected, because GTK changes a check item's state by
        // activating it: connected earlier, an item that starts out checked would record itself as
        // the user's choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item["checked"].get<bool>());
      } else {
        widget = gtk_menu_item_new_with_label(text.c_str());
      }
      if (type == "submenu") {
        GtkWidget* submenu = gtk_menu_new();
        fill_popup(submenu, item["items"], popup);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, PopupChoice* choice) {
              choice->popup->chosen = choice->id;
            }),
            new PopupChoice{popup, item["id"].get<std::string>()},
            [](gpointer data, GClosure*) { delete static_cast<PopupChoice*>(data); },
            static_cast<GConnectFlags>(0));
      }
      gtk_widget_set_sensitive(widget, item.value("enabled", true));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

void popup_menu(ShellWindow& window, const nlohmann::json& args,
                std::shared_ptr<Responder> responder) {
  const nlohmann::json items = args.is_object() ? args.value("items", nlohmann::json()) : nullptr;
  if (auto valid = check_popup_items(items, 0); !valid.ok()) {
    responder->reject(valid.message());
    return;
  }
  // No smart pointer owns this: the job posted on "deactivate" deletes it, so any way out of this
  // function from here on has to lead to that signal.
  auto* popup = new Popup{std::move(responder), std::nullopt, GRef<GtkWidget>::sink(gtk_menu_new()),
                          window.weak_from_this()};
  GtkWidget* menu = popup->menu.get();
  fill_popup(menu, items, popup);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window.view()), nullptr);
  // The menu shell reports "deactivate" before the chosen item's "activate": answer, and
  // destroy the menu, only once both have run.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, Popup* p) {
                     post_to_main([p] {
                       if (auto window = p->window.lock()) window->release_press_taken_by_popup();
                       p->responder->resolve(p->chosen ? nlohmann::json(*p->chosen).dump()
                                                       : std::string("null"));
                       // Comes before the destroy, which can make the menu report "deactivate"
                       // again and so post a second job for a Popup already deleted.
                       g_signal_handlers_disconnect_by_data(p->menu.get(), p);
                       gtk_widget_destroy(p->menu.get());
                       delete p;  // and with it the menu's last reference
                     });
                   }),
                   popup);
  gtk_widget_show_all(menu);
  // At the pointer, computed here: without a current event GTK would have no window to place
  // the menu on. The page's last pointer press (normally the one that asked for the menu) is
  // the trigger that the grab needs.
  GtkWidget* view = GTK_WIDGET(window.view());
  GdkWindow* gdk_window = gtk_widget_get_window(view);
  if (gdk_window == nullptr) {
    gtk_widget_destroy(menu);  // answers null through "deactivate"
    return;
  }
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  // One pixel at the pointer, in coordinates of the view's window; the two north-west gravities
  // put the menu's top left corner on it.
  GdkRectangle at{0, 0, 1, 1};
  gdk_window_get_device_position(gdk_window, pointer, &at.x, &at.y, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, window.last_button_press());
}

}  // namespace

// Rebuilds the whole bar. Destroying the old items also frees their Activation copies and drops
// their shortcuts, so none is registered twice. GTK returns the children as a list of its own,
// which stays valid while they are destroyed.
void ShellWindow::rebuild_menu_bar() {
  const GListPtr children(gtk_container_get_children(GTK_CONTAINER(menu_bar_)));
  for (GList* child = children.get(); child != nullptr; child = child->next) {
    gtk_widget_destroy(GTK_WIDGET(child->data));
  }
  for (const MenuItem& menu : shell_.menu_bar().menus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), build_bar_item(*this, menu, accel_group_));
  }
  gtk_widget_show_all(menu_bar_);
}

// Runs inside the item's "activate" signal, and the item lives in that handler's Activation.
// Predefined items act on the window whose bar was used; a submenu does nothing.
void Shell::menu_item_chosen(ShellWindow& window, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::kPlain) {
    // The handler may change the menus; not while the chosen item is still being activated.
    post_to_main([app = app_handle_, handler = hooks_.on_menu_event, id = item.id, alive = alive_] {
      if (*alive && handler) handler(*app, id);
    });
    return;
  }
  if (item.kind != MenuItem::Kind::kPredefined) return;
  GtkWindow* gtk_window = window.gtk_window();
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(window.view(), command);
  };
  switch (item.predefined) {
    case PredefinedItem::kQuit:
      quit_when_confirmed();
      break;
    case PredefinedItem::kHide:
      // Hiding means minimising all of the shell's windows; kShowAll presents them again, which
      // also restores minimised ones.
      for (const auto& [label, w] : windows_) gtk_window_iconify(w->gtk_window());
      break;
    case PredefinedItem::kShowAll:
      for (const auto& [label, w] : windows_) gtk_window_present(w->gtk_window());
      break;
    case PredefinedItem::kCloseWindow:
      // Takes the same way as the window's close button, through its delete event, where a handler
      // can still hold the close back.
      gtk_window_close(gtk_window);
      break;
    case PredefinedItem::kMinimize:
      gtk_window_iconify(gtk_window);
      break;
    case PredefinedItem::kMaximize:
      if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
      } else {
        gtk_window_maximize(gtk_window);
      }
      break;
    case PredefinedItem::kFullscreen: {
      // The state is read from the GdkWindow instead of being remembered here, so the toggle also
      // fits a full screen entered by other means. An unrealized window counts as not full screen.
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
      const bool full = gdk_window != nullptr &&
                        (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      if (full) {
        gtk_window_unfullscreen(gtk_window);
      } else {
        gtk_window_fullscreen(gtk_window);
      }
      break;
    }
    case PredefinedItem::kUndo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::kRedo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::kCut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::kCopy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::kPaste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::kSelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::kSeparator:
    case PredefinedItem::kServices:
    case PredefinedItem::kHideOthers:
      break;
  }
}

void register_menu_operations(std::map<std::string, ModuleOperation>& operations) {
  operations["plugin:menu|popup"] = popup_menu;
}

}  // namespace kestova::gtk
