// The shell's insides, shared by the files of src/shell/gtk. Everything here lives on the main
// thread; other threads reach it only through AppHandle (emit, run_on_main_thread, exit).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/serial_worker.h"
#include "shell/bridge_message.h"
#include "shell/close_requests.h"
#include "shell/gtk/gobject.h"
#include "shell/shell_config.h"

namespace kestova::gtk {

class Shell;

// Answers one bridge call. Accepts its one answer on any thread and delivers it on the main
// thread; a responder dropped without an answer rejects the call, so no page waits forever.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeResponder() override;
  BridgeResponder(const BridgeResponder&) = delete;
  BridgeResponder& operator=(const BridgeResponder&) = delete;

  void resolve(std::string json_text) override;
  void reject(std::string message) override;
  // Answers with `part` as it is: a part of a long answer (the user script's protocol).
  void reply_part(std::string part);

 private:
  struct Slot;  // the WebKit objects, released on the main thread
  void deliver(std::string reply_text);

  std::shared_ptr<Slot> slot_;
  std::atomic<bool> answered_{false};
};

// A module operation of the bridge: the calling window, the call's arguments and its responder.
class ShellWindow;
using ModuleOperation =
    std::function<void(ShellWindow&, const nlohmann::json& args, std::shared_ptr<Responder>)>;

// The module operations the shell implements, by key ("plugin:dialog|open", ...).
const std::map<std::string, ModuleOperation>& module_operations();

// The string member `key` of a module operation's arguments, or "" when it is absent or no string.
std::string string_arg(const nlohmann::json& args, const char* key);
// Answers a module operation that has no value: null on success, else the failure's text.
void answer(const std::shared_ptr<Responder>& responder, const Status& status);

// One window: a GtkWindow holding the menu bar and one webview showing the application's page.
class ShellWindow : public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(Shell& shell, const WindowOptions& options);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_.get(); }
  Shell& shell() const { return shell_; }

  // True while the webview shows the application's own origin.
  bool shows_own_page() const;
  // The handle that commands receive for this window.
  std::shared_ptr<WindowHandle> handle();

  // True when the page shows our origin and has subscribed to `name`.
  bool listens_to(const std::string& name) const {
    return subscriptions_.contains(name) && shows_own_page();
  }
  // Delivers an event to the page when it has subscribed to `name`. REQUIRES: `payload_json`
  // is well-formed UTF-8 (a dump that replaces what is not); it may be a whole note, so it is
  // not checked again here.
  void deliver_event(const std::string& name, const std::string& payload_json);
  // Hands the next waiting event part to the page and schedules the one after it.
  void send_next_event_part();
  // Calls the page's receiver with one event or one part of it.
  void call_receive(const std::string& name, const std::string& payload_json, bool more);
  // Rebuilds the menu bar from the shell's menu model.
  void rebuild_menu_bar();
  // A copy of the last pointer press in the webview (for pop-ups, window dragging and drags
  // out of the window), or nullptr.
  GdkEvent* last_button_press() const { return last_press_.get(); }
  // Gives the webview the release of its last press when a pop-up menu took it: the menu grabs
  // the pointer on the press, so the release goes to the menu and the page would go on taking
  // the button as held (its next press would start no pointer gesture). Does nothing when the
  // webview saw the release or the button is still down.
  void release_press_taken_by_popup();

  // The bridge's entry: one message from the page.
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Handles the messages that waited behind a long one, in order, until the next long one.
  void handle_waiting_messages();
  // Acts on one message once it has been parsed.
  void handle_parsed(Result<BridgeMessage> parsed, std::shared_ptr<BridgeResponder> responder);

  // Drag-out of a file (WindowHandle::start_file_drag).
  Status start_file_drag(const std::string& path);

  // The page holds edits it has not written (typing not handed over yet included): closing the
  // window asks the page to write them first.
  void set_unsaved_edits(bool unsaved) { unsaved_edits_ = unsaved; }
  bool has_unsaved_edits() const { return unsaved_edits_; }
  // What the close requests need to know of this window's page.
  CloseRequests::Page close_facts() const {
    return {label_, unsaved_edits_, listens_to(kCloseRequestedEvent)};
  }

 private:
  friend struct WindowSignals;
  void on_load_committed();
  void on_configure(const GdkEventConfigure& event);
  void on_drag_data(GtkSelectionData* data);
  void on_drag_motion(int x, int y);
  void on_drag_leave();
  void on_drag_drop(int x, int y);
  void send_drag_event(const std::string& type, bool with_paths, std::optional<GdkPoint> at);

  bool unsaved_edits_ = false;
  Shell& shell_;
  std::string label_;
  std::string token_;            // the page's secret (see shell/bridge_script.h)
  GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  GRef<WebKitUserContentManager> content_manager_;
  GRef<WebKitWebView> view_;
  std::map<std::string, int> subscriptions_;  // event name -> subscriptions of the page
  std::vector<std::string> pending_parts_;    // the parts of a long message so far
  // Messages that arrived while a long one was being parsed on the parsing worker; they are
  // handled in the order they came. A long message is its parts, joined where it is parsed.
  struct WaitingMessage {
    std::string text;
    std::shared_ptr<BridgeResponder> responder;
    bool long_message;
    std::vector<std::string> parts = {};
  };
  std::deque<WaitingMessage> waiting_messages_;
  bool reading_long_message_ = false;
  // Parts of long events (and the events after them) still to hand to the page, one per
  // iteration of the main loop.
  struct OutgoingEvent {
    std::string name;
    std::string payload;
    bool more;
  };
  std::deque<OutgoingEvent> outgoing_events_;
  bool sending_events_ = false;
  GdkEventPtr last_press_;
  // The webview has had no release since `last_press_`.
  bool press_unreleased_ = false;
  std::optional<GdkRectangle> last_geometry_;

  // The native drag over the webview.
  std::vector<std::string> drag_paths_;
  bool drag_entered_ = false;
  bool drag_dropped_ = false;
  GdkPoint drag_point_{0, 0};

  // The file being dragged out of the window, while a drag runs.
  std::string drag_out_uri_;

  // Parses long messages one at a time; made at the first. Its destruction waits for a parse in
  // progress, so that no parse outlives the window.
  std::unique_ptr<SerialWorker> long_message_parser_;
};

// The application: the web context, the windows, the menu model and the managed state.
class Shell {
 public:
  Shell(ShellContext context, ShellHooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the main window, runs the set-up hook and the event loop; returns the exit code.
  int run();

  const ShellContext& context() const { return context_; }
  const ShellHooks& hooks() const { return hooks_; }
  ManagedState& state() { return state_; }
  const MenuBar& menu_bar() const { return menu_bar_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  bool automation() const { return automation_; }
  std::shared_ptr<AppHandle> app_handle() const { return app_handle_; }

  Status open_window(const WindowOptions& options);
  std::shared_ptr<ShellWindow> find_window(const std::string& label) const;
  // The window whose webview is `view`, or nullptr when the view is not one of ours.
  ShellWindow* window_for_view(WebKitWebView* view) const;
  // The focused window, else any window, else nullptr.
  ShellWindow* active_window() const;
  void window_destroyed(const std::string& label);

  // Turns the spelling check on, once. The dictionaries take a while to load and hold about
  // 15 MB from then on, so this waits until a page shows a field that checks spelling.
  void enable_spell_checking();

  void emit(const std::string& event, const nlohmann::json& payload);
  // The same with the payload already serialised (well-formed UTF-8).
  void emit_text(const std::string& event, const std::string& payload_json);
  // Emits the event when some page listens to it, else holds it for the first that will.
  void emit_or_hold(const std::string& event, const nlohmann::json& payload);
  // Hands `window` the held events it now listens to; they are held no longer.
  void deliver_held_events(ShellWindow& window);
  Status edit_menu_bar(const std::function<Status(MenuBar*)>& edit);
  void menu_item_chosen(ShellWindow& window, const MenuItem& item);
  void show_about_panel(const AboutPanel& about);
  // The application icon: the default of windows opened later and the icon of every open window.
  void set_application_icon(const std::vector<GRef<GdkPixbuf>>& icons);
  void quit(int code);
  // Once, a few seconds after the first page has loaded: gives the system back the heap's free
  // pages that start-up left (the scan of the folders, the page's files, the first answers).
  void release_start_up_memory();
  // The user asked to close `window`: true when it may close now. A page holding unsaved edits
  // is asked to write them first, and the window closes once it answered (or its wait ran out),
  // after the question when they are still unsaved.
  bool close_requested(ShellWindow& window);
  // The page of `window` answered the request to write before closing.
  void page_written_for_close(ShellWindow& window);
  // Quits once the pages holding unsaved edits wrote them, after the question when one could not.
  void quit_when_confirmed();
  // Asks whether to close `window` (or quit, with `quitting`) although edits are not saved;
  // true when the user chose to go on.
  bool confirm_losing_edits(ShellWindow& window, bool quitting);

 private:
  void register_schemes();
  // Runs the set-up hook, then the event loop; returns the exit code.
  int set_up_and_loop();
  // Prints every long gap between main-loop ticks on standard output, for benchmarks.
  void report_main_loop_gaps();
  // Shows the failed start-up's message in a modal message dialog and returns once it is closed.
  void show_startup_failure(const std::string& message);
  void enable_automation();
  // Sends `window`'s page the request to write, and ends its wait after kPageWriteWaitMs.
  void ask_page_to_write(ShellWindow& window, unsigned ask);
  // Closes the window of `label` or quits, as the close requests say.
  void follow(CloseRequests::Then then, const std::string& label);
  // Quits after asking first when a window still holds edits its page could not write.
  void quit_after_question();

  ShellContext context_;
  ShellHooks hooks_;
  ManagedState state_;
  MenuBar menu_bar_;
  GRef<WebKitWebContext> web_context_;
  bool automation_ = false;
  bool spell_checking_ = false;
  bool start_up_memory_released_ = false;
  bool main_window_given_to_automation_ = false;
  std::map<std::string, std::shared_ptr<ShellWindow>> windows_;
  CloseRequests close_requests_;
  std::vector<std::pair<std::string, std::string>> held_events_;  // name, payload JSON
  std::shared_ptr<AppHandle> app_handle_;
  std::shared_ptr<std::atomic<bool>> alive_;
  GtkWidget* about_dialog_ = nullptr;
  int exit_code_ = 0;
  bool quitting_ = false;
  bool loop_running_ = false;
};

// PNG bytes as a pixbuf; nullptr when they are not an image.
GRef<GdkPixbuf> pixbuf_from_png(const std::string& png);

// The picture of a PNG in the sizes window managers show, 16 to 256 pixels (never larger than
// the picture), or nothing when it is not a PNG. X11 keeps a window's icons in one property of
// limited size and silently drops a picture that does not fit, so a 1024-pixel picture given
// alone would never show.
std::vector<GRef<GdkPixbuf>> window_icon_list(const std::string& png);

// Calls `apply` with the icons as a GList; GTK takes references of its own.
void with_icon_list(const std::vector<GRef<GdkPixbuf>>& icons,
                    const std::function<void(GList*)>& apply);

// Finishes a scheme request with a status, an optional MIME type and a body.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& mime_type, std::string body);

}  // namespace kestova::gtk
