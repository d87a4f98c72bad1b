// One window: GtkWindow, menu bar and webview, its signals, the native file drag and drop over
// the webview, the drag of a file out of it, and the WindowHandle that commands receive.
#include <cstdio>

#include <cairo.h>

#include "base/utf8.h"
#include "base/uuid.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"
#include "shell/origin.h"

namespace kestova::gtk {

namespace {

// Joins two version 4 UUIDs and drops their hyphens: in the usual 36-character form each gives 32
// hex digits, so the token has 64 characters. The constructor calls this once, so each window has
// its own token.
std::string new_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : new_uuid_v4()) {
      if (c != '-') token += c;
    }
  }
  return token;
}

// The one answer for a window that is gone. It serves as a Status and also as the Result that
// snapshot_png hands to its callback.
const Error kClosed = fail("The window is closed.");

// Refers to the window weakly, so a command that keeps its handle does not keep the window alive.
// Each method locks the reference and holds it until it returns, so the window object cannot be
// freed halfway through a call. Once the window is gone, label() still answers from its own copy,
// app() gives nullptr and the other methods report kClosed.
class ShellWindowHandle : public WindowHandle {
 public:
  ShellWindowHandle(std::weak_ptr<ShellWindow> window, std::string label)
      : window_(std::move(window)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  std::shared_ptr<AppHandle> app() override {
    auto w = window_.lock();
    return w ? w->shell().app_handle() : nullptr;
  }

  Status set_size(double width, double height) override {
    auto w = window_.lock();
    if (!w) return kClosed;
    if (width < 1 || height < 1) return fail("The window size must be positive.");
    // Adding a half before the cast rounds to the nearest pixel: 800.4 becomes 800 and 800.6
    // becomes 801.
    gtk_window_resize(w->gtk_window(), static_cast<int>(width + 0.5),
                      static_cast<int>(height + 0.5));
    return Status::Ok();
  }

  Status activate() override {
    auto w = window_.lock();
    if (!w) return kClosed;
    gtk_window_present(w->gtk_window());
    return Status::Ok();
  }

  Status evaluate_script(const std::string& script) override {
    auto w = window_.lock();
    if (!w) return kClosed;
    // No completion callback is passed, so Ok means only that the script was handed to WebKit. An
    // exception thrown by the script is not reported to the caller.
    webkit_web_view_evaluate_javascript(w->view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return Status::Ok();
  }

  Status set_icon(const std::string& png) override {
    auto w = window_.lock();
    if (!w) return kClosed;
    const auto icons = window_icon_list(png);
    if (icons.empty()) return fail("The icon is not a PNG image.");
    with_icon_list(icons, [&w](GList* list) { gtk_window_set_icon_list(w->gtk_window(), list); });
    return Status::Ok();
  }

  Status start_file_drag(const std::filesystem::path& file) override {
    auto w = window_.lock();
    if (!w) return kClosed;
    return w->start_file_drag(file.string());
  }

  void snapshot_png(std::function<void(Result<std::string>)> done) override {
    auto w = window_.lock();
    if (!w) {
      done(kClosed);
      return;
    }
    // The snapshot completes after this method has returned, so the callback moves to the heap and
    // travels as the user data of a lambda without captures, the kind that converts to a C
    // function pointer.
    auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_get_snapshot(
        w->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          // Takes the callback back into an owner, so that it is freed on every way out, the early
          // return included.
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* raw_error = nullptr;
          CairoSurfacePtr surface(
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
          GErrorPtr error(raw_error);
          if (surface == nullptr) {
            (*done)(fail(error_message(error.get(), "The snapshot failed.")));
            return;
          }
          std::string png;
          // Cairo hands over the PNG in pieces, one call of the writer for each, and `png`
          // collects them in order. The length is passed along because PNG data contains zero
          // bytes.
          const cairo_status_t status = cairo_surface_write_to_png_stream(
              surface.get(),
              [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data),
                                                           length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          if (status != CAIRO_STATUS_SUCCESS) {
            (*done)(fail(cairo_status_to_string(status)));
          } else {
            (*done)(std::move(png));
          }
        },
        pending);
  }

 private:
  std::weak_ptr<ShellWindow> window_;
  std::string label_;
};

}  // namespace

// The signal handlers of a window, all with the ShellWindow as user data. They are disconnected
// in the window's destructor.
struct WindowSignals {
  // Reached when GTK destroys the window after an allowed delete-event and when the page closes
  // itself. The window's destructor disconnects this handler before it destroys the widget, so
  // that path does not report back to the shell.
  static void destroy(GtkWidget*, ShellWindow* w) { w->shell().window_destroyed(w->label()); }

  // A window whose page holds unsaved edits closes once they are written (or the user said so).
  static gboolean delete_event(GtkWidget*, GdkEvent*, ShellWindow* w) {
    // The answer is inverted for GTK: FALSE lets the default handler destroy the window, TRUE
    // keeps it open.
    return w->shell().close_requested(*w) ? FALSE : TRUE;
  }

  // The page gets every key first, so that editing keys work in it even when a menu item has the
  // same accelerator; keys it leaves alone come back here from WebKit and reach the menus.
  static gboolean key_press(GtkWidget* widget, GdkEventKey* event, ShellWindow*) {
    GtkWindow* window = GTK_WINDOW(widget);
    // The order is the rule here: first the focused widget, then accelerators and mnemonics, then
    // the window's own key bindings. GtkWindow's default handler tries accelerators first, which
    // would take editing keys from the page.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    if (gtk_window_activate_key(window, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(widget), event);
    // TRUE even for a key nobody used: otherwise the default handler would run and offer the same
    // key a second time.
    return TRUE;
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure* event, ShellWindow* w) {
    w->on_configure(*event);
    return FALSE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, ShellWindow* w) {
    // GTK's event is valid only during the signal, so a copy is kept for later pop-ups and drags.
    // Resetting the pointer frees the copy of the press before.
    w->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    w->press_unreleased_ = true;
    return FALSE;
  }

  static gboolean button_release(GtkWidget*, GdkEventButton*, ShellWindow* w) {
    w->press_unreleased_ = false;
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, ShellWindow* w) {
    // A response decision is of another class than the navigation ones, so it has to be dealt with
    // before the cast further down.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Anything the webview cannot show would become a download; nothing is downloaded.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // FALSE leaves a type that can be shown to WebKit's default handling.
      return FALSE;
    }
    // The two remaining decision types, a navigation and a new window, both carry a navigation
    // decision, so this cast holds for either.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    // A clicked link counts as a gesture even when WebKit does not flag the action as one.
    const bool gesture =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (decide_navigation(target, gesture)) {
      case NavigationVerdict::kAllow:
        // A new window is never opened from the page, even for the application's own pages.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
      case NavigationVerdict::kOpenExternally: {
        // The decision is ignored before the opener is tried, so the webview stays on its page
        // whether or not the other application starts.
        webkit_policy_decision_ignore(decision);
        GError* raw = nullptr;
        if (!gtk_show_uri_on_window(w->gtk_window(), target.c_str(), GDK_CURRENT_TIME, &raw)) {
          GErrorPtr error(raw);
          std::fprintf(stderr, "Kestova: could not open %s: %s\n", target.c_str(),
                       error_message(error.get(), "unknown error").c_str());
        }
        return TRUE;
      }
      case NavigationVerdict::kRefuse:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
  }

  // Returning no widget tells WebKit that no new view exists, so a request for a window ends here
  // even if the policy handler let it pass.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, ShellWindow*) {
    return nullptr;
  }

  // Emitted when the page calls window.close(). Destroying the widget leads straight to the
  // destroy handler, without a delete-event.
  static void close(WebKitWebView*, ShellWindow* w) {
    gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, ShellWindow* w) {
    if (event == WEBKIT_LOAD_COMMITTED) w->on_load_committed();
    if (event == WEBKIT_LOAD_FINISHED) w->shell().release_start_up_memory();
  }

  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                     ShellWindow* w) {
    std::fprintf(stderr, "Kestova: the page of window %s stopped; reloading it.\n",
                 w->label().c_str());
    // The reload commits a new document, which clears the old page's subscriptions, so the new
    // page has to subscribe again.
    webkit_web_view_reload(view);
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, ShellWindow* w) {
    // TRUE claims the message. The answer goes through `reply` and may be given after this handler
    // has returned.
    w->handle_message(value, reply);
    return TRUE;
  }

  static void drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                 guint, guint, ShellWindow* w) {
    w->on_drag_data(data);
  }

  static gboolean drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, ShellWindow* w) {
    w->on_drag_motion(x, y);
    return FALSE;  // WebKit answers the drag itself
  }

  static void drag_leave(GtkWidget*, GdkDragContext*, guint, ShellWindow* w) { w->on_drag_leave(); }

  static gboolean drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, ShellWindow* w) {
    w->on_drag_drop(x, y);
    return FALSE;  // WebKit finishes the drop
  }

  static void drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            ShellWindow* w) {
    // The URI is set only while a drag out of the window runs; without one the request gets no
    // data.
    if (w->drag_out_uri_.empty()) return;
    // GTK expects a list ended by a null pointer and copies the strings, so the member keeps its
    // own text.
    gchar* uris[] = {w->drag_out_uri_.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }

  static void drag_end(GtkWidget*, GdkDragContext*, ShellWindow* w) { w->drag_out_uri_.clear(); }
};

// The order of the steps matters: the bridge is in place before the webview exists, and the page
// is loaded only after the signals are connected. While the constructor runs, no shared_ptr owns
// the object yet, so weak_from_this() is empty and a handle made here would count as closed.
ShellWindow::ShellWindow(Shell& shell, const WindowOptions& options)
    : shell_(shell), label_(options.label), token_(new_token()) {
  content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string script =
      bridge_user_script(token_, g_getenv("KESTOVA_REPORT_FIRST_PAINT") != nullptr);
  // Injected at document start, so the bridge exists before the page's own scripts run, and only
  // into the top frame, so that embedded frames do not receive the script with its token.
  const WebKitUserScriptPtr user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());
  const std::string signal =
      std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens. The part of the signal name after "::" limits the callback to this handler's
  // messages.
  g_signal_connect(content_manager_.get(), signal.c_str(),
                   G_CALLBACK(WindowSignals::script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_.get(), kBridgeHandlerName, nullptr);

  const GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // End-to-end runs read the page's console from the application's output.
  if (shell.automation())
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  // The web context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties. `view_` keeps its own reference, so the destructor can
  // still reach the view after the widget tree has let go of it.
  view_ = GRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "user-content-manager",
                   content_manager_.get(), "settings", settings.get(),
                   "is-controlled-by-automation", shell.automation() ? TRUE : FALSE, nullptr)));

  WebKitWebView* view = view_.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view, "close", G_CALLBACK(WindowSignals::close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(WindowSignals::web_process_terminated), this);
  // Handlers connected here run before the webview's own, so the press is already stored when the
  // page learns of it and asks for a menu or a drag.
  g_signal_connect(view, "button-press-event", G_CALLBACK(WindowSignals::button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(WindowSignals::button_release), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(WindowSignals::drag_data_received), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(WindowSignals::drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(WindowSignals::drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(WindowSignals::drag_drop), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(options.width),
                              static_cast<int>(options.height));
  // One limit is enough to set the hint; the other then stays 0 and restricts nothing. A minimum
  // of 640 by 0 limits the width alone.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(options.min_width);
    geometry.min_height = static_cast<int>(options.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  const GRef<GtkAccelGroup> accel_group = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, accel_group.get());
  accel_group_ = accel_group.get();  // the window holds it

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_bar_ = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
  // The webview expands into all the space that the menu bar, packed without expanding, leaves
  // over.
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  rebuild_menu_bar();

  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(WindowSignals::key_press), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::configure), this);
  g_signal_connect(window_, "drag-data-get", G_CALLBACK(WindowSignals::drag_data_get), this);
  g_signal_connect(window_, "drag-end", G_CALLBACK(WindowSignals::drag_end), this);

  // Loading comes after the connections above, so the policy decision and the commit of the first
  // page reach the handlers.
  webkit_web_view_load_uri(view, app_url(options.url).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // key_press offers keys to the focused widget first, so with the focus here typing reaches the
  // page from the start.
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// The handlers hold a plain pointer to this object, and the content manager, view or window may
// live on through other references, so all are disconnected first. After this body the members go
// in reverse order of declaration: `long_message_parser_` is the last declared and so the first to
// go, and it waits for its parse while the other members still exist.
ShellWindow::~ShellWindow() {
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_manager_.get(),
                                                                kBridgeHandlerName);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    // Destroying the window again is harmless when it is already being destroyed.
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// The URI is null before anything has been loaded, which counts as not our page. listens_to relies
// on this check, so a page of another origin gets no events whatever was subscribed.
bool ShellWindow::shows_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri != nullptr && is_app_origin(uri);
}

// Needs the window to be owned by a shared_ptr already. Every call makes a new handle to the same
// window.
std::shared_ptr<WindowHandle> ShellWindow::handle() {
  return std::make_shared<ShellWindowHandle>(weak_from_this(), label_);
}

void ShellWindow::on_load_committed() {
  // A new document: the subscriptions of the previous one are gone with it.
  subscriptions_.clear();
}

// GTK reports moves and resizes with the same event, so each is told apart by comparing with the
// geometry before. The first event counts as a resize but not as a move, having no earlier
// position. After 800x600 at (100,100), an event with 800x600 at (120,100) sends only
// "window:moved", and a repeated one sends nothing.
void ShellWindow::on_configure(const GdkEventConfigure& event) {
  const GdkRectangle now{event.x, event.y, event.width, event.height};
  const bool moved = last_geometry_ && (last_geometry_->x != now.x || last_geometry_->y != now.y);
  const bool resized =
      !last_geometry_ || last_geometry_->width != now.width || last_geometry_->height != now.height;
  last_geometry_ = now;
  if (resized) deliver_event("window:resized", "null");
  if (moved) deliver_event("window:moved", "null");
}

// The native drag of files over the webview. WebKit asks for the drag's data as soon as it
// enters, so the paths are known before the drop. The page learns of drags that carry files
// only, as "enter", "over", "drop" and "leave" with positions in physical pixels.
void ShellWindow::on_drag_data(GtkSelectionData* data) {
  const GStrvPtr uris(gtk_selection_data_get_uris(data));
  // The data is no list of URIs, dragged text for instance, so the page is not told of this drag.
  if (!uris) return;
  std::vector<std::string> paths;
  for (char** uri = uris.get(); *uri != nullptr; ++uri) {
    // Gives null for a URI that is not a local file. Such entries are skipped, so a mixed drag
    // still delivers its files.
    char* file = g_filename_from_uri(*uri, nullptr, nullptr);
    // File names on Linux may hold any bytes, while the event's JSON has to be UTF-8.
    if (file != nullptr) paths.push_back(lossy_utf8(take_string(file)));
  }
  if (paths.empty()) return;
  drag_paths_ = std::move(paths);
  // The data can arrive more than once in one drag. Later arrivals refresh the paths, but "enter"
  // is sent only the first time.
  if (!drag_entered_) {
    drag_entered_ = true;
    send_drag_event("enter", true, drag_point_);
  }
}

void ShellWindow::on_drag_motion(int x, int y) {
  // A motion means that a drag is under way again, so the next leave counts even if the previous
  // drag ended in a drop.
  drag_dropped_ = false;
  // Stored before "enter" has been sent too, because "enter" reports this point once the paths
  // arrive.
  drag_point_ = {x, y};
  if (drag_entered_) send_drag_event("over", false, drag_point_);
}

void ShellWindow::on_drag_leave() {
  // GTK also reports a leave just before a drop; only a leave without a drop ends the drag.
  post_to_main([weak = weak_from_this()] {
    // Runs in a later turn of the main loop. By then a drop that followed the leave has set
    // `drag_dropped_`, and the window may be gone, hence the weak reference.
    auto w = weak.lock();
    if (!w || w->drag_dropped_ || !w->drag_entered_) return;
    w->send_drag_event("leave", false, std::nullopt);
    w->drag_entered_ = false;
    w->drag_paths_.clear();
  });
}

void ShellWindow::on_drag_drop(int x, int y) {
  // Tells the leave handler's posted check that this drag ended in a drop, so that no "leave"
  // follows it.
  drag_dropped_ = true;
  if (drag_entered_) send_drag_event("drop", true, GdkPoint{x, y});
  drag_entered_ = false;
  // Cleared only after the event is sent, because send_drag_event reads the paths from this
  // member.
  drag_paths_.clear();
}

void ShellWindow::send_drag_event(const std::string& type, bool with_paths,
                                  std::optional<GdkPoint> at) {
  nlohmann::json payload{{"type", type}};
  if (with_paths) payload["paths"] = drag_paths_;
  if (at) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_.get()));
    // GTK gives logical pixels; the scale factor turns them into physical ones. At a scale of 2,
    // the point (100, 50) is sent as (200, 100).
    payload["position"] = {{"x", at->x * scale}, {"y", at->y * scale}};
  }
  // Replacing invalid bytes keeps the promise of well-formed UTF-8 that deliver_event requires,
  // and keeps dump from throwing.
  deliver_event("window:drag-drop",
                payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ShellWindow::release_press_taken_by_popup() {
  if (last_press_ == nullptr || !press_unreleased_) return;
  GtkWidget* view = GTK_WIDGET(view_.get());
  GdkWindow* gdk_window = last_press_->button.window;
  GdkDevice* device = gdk_event_get_device(last_press_.get());
  if (gdk_window == nullptr || device == nullptr) return;
  GdkModifierType state{};
  double x = 0;
  double y = 0;
  // Asks the device for its present position and buttons, since the stored press tells only how
  // things were when the button went down.
  gdk_window_get_device_position_double(gdk_window, device, &x, &y, &state);
  const guint button = last_press_->button.button;
  // GDK has masks for buttons 1 to 5 in neighbouring bits, so button 3 shifts the first mask by 2
  // and gives GDK_BUTTON3_MASK. Another button gets 0, cannot be seen as held and is taken as
  // released.
  const guint held = button >= 1 && button <= 5 ? GDK_BUTTON1_MASK << (button - 1) : 0;
  if ((state & held) != 0) return;  // still down: its own release will come
  press_unreleased_ = false;
  // A press and a release share one event structure, so the copy keeps the window, device and
  // button, and only the type, time, position and state change.
  GdkEventPtr release(gdk_event_copy(last_press_.get()));
  release->button.type = GDK_BUTTON_RELEASE;
  release->button.time = GDK_CURRENT_TIME;
  // Moves the root position by as much as the pointer moved within the window, so it must come
  // before `x` and `y` are overwritten. With a press at x 10 and root x 110, a pointer now at 25
  // gives root x 125.
  release->button.x_root += x - release->button.x;
  release->button.y_root += y - release->button.y;
  release->button.x = x;
  release->button.y = y;
  // In a release event the state still shows the released button as down, so its bit is added
  // back.
  release->button.state = static_cast<guint>(state) | held;
  // Handed directly to the webview, so the pop-up's grab does not redirect it. It passes through
  // the button_release handler like a real one.
  gtk_widget_event(view, release.get());
}

Status ShellWindow::start_file_drag(const std::string& path) {
  // GTK starts the drag from the pointer event that caused it, so there must have been a press in
  // the webview.
  if (last_press_ == nullptr) return fail("A drag can only start from a pointer press.");
  GError* raw = nullptr;
  // Fails with an error for a path that is not absolute.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (uri == nullptr) return fail(error_message(error.get(), "The file cannot be dragged."));
  // Set before the drag begins, because drag_data_get reads it when a target asks for the data.
  drag_out_uri_ = take_string(uri);
  const GtkTargetListPtr targets(gtk_target_list_new(nullptr, 0));
  gtk_target_list_add_uri_targets(targets.get(), 0);
  // The window is the drag's source, as drag-data-get and drag-end are connected to it and not to
  // the webview. The two -1 values make GTK take the starting point from the press event. Only
  // copying is offered to the target.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(GTK_WIDGET(window_), targets.get(), GDK_ACTION_COPY,
                                      last_press_->button.button, last_press_.get(), -1, -1);
  if (context == nullptr) {
    // No drag started, so drag_end will not come to clear this.
    drag_out_uri_.clear();
    return fail("The drag could not start.");
  }
  // Ok means that the drag has begun, not that the file was dropped; the URI stays set until
  // drag_end.
  return Status::Ok();
}

}  // namespace kestova::gtk
