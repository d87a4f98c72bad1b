// The application object: web context, URI schemes, automation, windows, events, the About
// panel, and the AppHandle that the rest of the program holds.
#include "shell/gtk/shell.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/utf8.h"
#include "commands/results.h"
#include "shell/gtk/freed_heap.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"
#include "shell/origin.h"
#include "shell/spelling.h"
#include "shell/web_process_module.h"

namespace kestova {
namespace gtk {
namespace {

// The payload as the page receives it; ill-formed UTF-8 in strings is replaced. Written with long
// strings copied in runs: a saved note's event carries the whole note.
std::string payload_text(const nlohmann::json& payload) {
  return compact_json(payload);
}

class ShellAppHandle : public AppHandle {
 public:
  ShellAppHandle(Shell* shell, std::shared_ptr<std::atomic<bool>> alive)
      : shell_(shell), alive_(std::move(alive)) {}

  void emit(const std::string& event, const nlohmann::json& payload) override {
    // Serialised here, on the caller's thread: a saved note's event carries the whole note.
    on_main([event, text = payload_text(payload)](Shell& shell) { shell.emit_text(event, text); });
  }
  void emit_or_hold(const std::string& event, const nlohmann::json& payload) override {
    on_main([event, payload](Shell& shell) { shell.emit_or_hold(event, payload); });
  }
  void run_on_main_thread(std::function<void()> job) override {
    post_to_main([alive = alive_, job = std::move(job)] {
      if (*alive) job();
    });
  }
  bool is_main_thread() const override { return gtk::is_main_thread(); }
  void exit(int code) override {
    on_main([code](Shell& shell) { shell.quit(code); });
  }
  std::shared_ptr<WindowHandle> find_window(const std::string& label) override {
    auto window = shell_->find_window(label);
    return window ? window->handle() : nullptr;
  }
  Status open_window(const WindowOptions& options) override { return shell_->open_window(options); }
  Status open_url(const std::string& url) override {
    GError* raw = nullptr;
    ShellWindow* parent = shell_->active_window();
    if (!gtk_show_uri_on_window(parent ? parent->gtk_window() : nullptr, url.c_str(),
                                GDK_CURRENT_TIME, &raw)) {
      GErrorPtr error(raw);
      return fail(error_message(error.get(), "The address could not be opened."));
    }
    return Status::Ok();
  }
  Status set_default_window_icon(const std::string& png) override {
    const auto icons = window_icon_list(png);
    if (icons.empty()) return fail("The icon is not a PNG image.");
    shell_->set_application_icon(icons);
    return Status::Ok();
  }
  void show_about_panel(const AboutPanel& about) override { shell_->show_about_panel(about); }
  void enable_spell_checking() override {
    // After the reply that asked for it: loading the dictionaries holds the main thread.
    on_main([](Shell& shell) { shell.enable_spell_checking(); });
  }
  Status edit_menu_bar(const std::function<Status(MenuBar*)>& edit) override {
    return shell_->edit_menu_bar(edit);
  }

 private:
  void on_main(std::function<void(Shell&)> job) {
    post_to_main([shell = shell_, alive = alive_, job = std::move(job)] {
      if (*alive) job(*shell);
    });
  }

  Shell* shell_;
  std::shared_ptr<std::atomic<bool>> alive_;  // false once the shell is gone
};

std::string first_header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

struct SchemeRegistration {
  Shell* shell;
  SchemeHandler handler;
};

// The page's own files.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    finish_scheme_request(request, 404, "", "");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(shell->context().assets, path != nullptr ? path : "");
  if (!served) {
    finish_scheme_request(request, 404, "", "");
    return;
  }
  finish_scheme_request(request, 200, served->content_type, std::move(served->bytes));
}

// The application's schemes answer only the application's own pages.
void serve_application_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* registration = static_cast<SchemeRegistration*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ShellWindow* window = view != nullptr ? registration->shell->window_for_view(view) : nullptr;
  const std::string origin =
      first_header(webkit_uri_scheme_request_get_http_headers(request), "Origin");
  if (window == nullptr || !window->shows_own_page() || (!origin.empty() && origin != kAppOrigin)) {
    finish_scheme_request(request, 404, "", "");
    return;
  }
  SchemeRequest scheme_request;
  scheme_request.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  scheme_request.method = method != nullptr ? method : "GET";
  SchemeResponse response = registration->handler(scheme_request, registration->shell->state());
  const std::string content_type =
      response.mime_type.empty() ? std::string() : content_type_header(response.mime_type);
  finish_scheme_request(request, response.status, content_type, std::move(response.body));
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* shell) {
  const WebKitApplicationInfoPtr owned_info(webkit_application_info_new());
  WebKitApplicationInfo* info = owned_info.get();
  webkit_application_info_set_name(info, "kestova");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(shell->context().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, Shell* s) -> WebKitWebView* {
                     // The session drives the main window; it gets no windows of its own.
                     auto main_window = s->find_window(s->context().main_window.label);
                     return main_window ? main_window->view() : nullptr;
                   }),
                   shell);
}

}  // namespace

GRef<GdkPixbuf> pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return {};
  GRef<GdkPixbufLoader> owned = GRef<GdkPixbufLoader>::adopt(loader);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (!written || !closed) return {};
  return GRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader));
}

std::vector<GRef<GdkPixbuf>> window_icon_list(const std::string& png) {
  std::vector<GRef<GdkPixbuf>> icons;
  auto source = pixbuf_from_png(png);
  if (!source) return icons;
  const int width = gdk_pixbuf_get_width(source.get());
  const int height = gdk_pixbuf_get_height(source.get());
  for (const int size : {256, 128, 64, 48, 32, 24, 16}) {
    if (size >= width && size >= height) {
      if (icons.empty()) icons.push_back(source);  // small already: the picture itself, once
      continue;
    }
    // Each size from the one before: reducing a 1024-pixel picture seven times costs more.
    GdkPixbuf* from = icons.empty() ? source.get() : icons.back().get();
    const int w = width >= height ? size : std::max(1, size * width / height);
    const int h = width >= height ? std::max(1, size * height / width) : size;
    auto scaled = GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(from, w, h, GDK_INTERP_BILINEAR));
    if (scaled) icons.push_back(std::move(scaled));
  }
  return icons;
}

void with_icon_list(const std::vector<GRef<GdkPixbuf>>& icons,
                    const std::function<void(GList*)>& apply) {
  GList* links = nullptr;
  for (auto it = icons.rbegin(); it != icons.rend(); ++it) links = g_list_prepend(links, it->get());
  const GListPtr list(links);  // the links only: the icons stay with `icons`
  apply(list.get());
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& mime_type, std::string body) {
  auto* owned = new std::string(std::move(body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  const auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto owned_response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    // The page reads the type from the headers; WebKit reads it from the line above.
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

Shell::Shell(ShellContext context, ShellHooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      menu_bar_(default_menu_bar(context_.product_name)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  app_handle_ = std::make_shared<ShellAppHandle>(this, alive_);
}

Shell::~Shell() {
  *alive_ = false;
  if (about_dialog_ != nullptr) gtk_widget_destroy(about_dialog_);
  // Destroying a window reports back through window_destroyed; take them out first.
  auto windows = std::move(windows_);
  windows.clear();
}

void Shell::register_schemes() {
  WebKitWebContext* context = web_context_.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  for (const auto& [name, handler] : hooks_.uri_schemes) {
    webkit_web_context_register_uri_scheme(
        context, name.c_str(), serve_application_scheme, new SchemeRegistration{this, handler},
        [](gpointer p) { delete static_cast<SchemeRegistration*>(p); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
}

// Editable fields with spellcheck="true" are checked against the system's language and the
// dictionaries the application installs; the page decides which fields ask for it.
void Shell::enable_spell_checking() {
  if (spell_checking_) return;
  spell_checking_ = true;
  std::vector<std::string> system_names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    system_names.emplace_back(*name);
  }
  const auto languages = spelling_languages(system_names);
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(web_context_.get(), TRUE);
  webkit_web_context_set_spell_checking_languages(web_context_.get(), list.data());
}

void Shell::enable_automation() {
  automation_ = true;
  webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
  g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(automation_started), this);
}

int Shell::run() {
  // The webview's own storage lives with the application's data, not beside it.
  GCharPtr data_dir(
      g_build_filename(g_get_user_data_dir(), context_.identifier.c_str(), "webkit", nullptr));
  GCharPtr cache_dir(
      g_build_filename(g_get_user_cache_dir(), context_.identifier.c_str(), "webkit", nullptr));
  GRef<WebKitWebsiteDataManager> data_manager =
      GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  web_context_ = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // One page per window and no history to keep: the smallest caches do.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The shell's module in the web process gives that process's freed heap back at rest.
  std::error_code ec;
  if (const auto modules = web_process_module_folder(std::filesystem::read_symlink("/proc/self/exe", ec));
      !ec && modules) {
    webkit_web_context_set_web_extensions_directory(web_context_.get(), modules->c_str());
  }
  register_schemes();
  if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) enable_automation();
  if (!context_.default_window_icon_png.empty()) {
    with_icon_list(window_icon_list(context_.default_window_icon_png),
                   [](GList* icons) { gtk_window_set_default_icon_list(icons); });
  }

  if (auto opened = open_window(context_.main_window); !opened.ok()) {
    std::fprintf(stderr, "Kestova: the main window could not be opened: %s\n",
                 opened.message().c_str());
    return 1;
  }
  const int code = set_up_and_loop();
  // The windows go at once, whatever the teardown still waits for.
  for (const auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  // What the set-up started ends here, on the main thread, while the managed state it was given
  // still lives.
  if (hooks_.teardown) hooks_.teardown(state_);
  return code;
}

int Shell::set_up_and_loop() {
  if (hooks_.setup) {
    if (auto set_up = hooks_.setup(app_handle_, state_); !set_up.ok()) {
      std::fprintf(stderr, "Kestova: start-up failed: %s\n", set_up.message().c_str());
      show_startup_failure(set_up.message());
      return 1;
    }
  }
  if (quitting_) return exit_code_;

  // A polite end on SIGTERM and SIGINT, so the web processes end with the application.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  if (g_getenv("KESTOVA_REPORT_MAIN_LOOP_GAPS") != nullptr) report_main_loop_gaps();
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

// Benchmarks read these lines (bench/bridge.mjs): a tick every 5 ms, and a line for every gap
// between two ticks longer than 20 ms, which is how long the main loop was held by one piece
// of work.
void Shell::report_main_loop_gaps() {
  static gint64 last_tick_us = 0;
  last_tick_us = g_get_monotonic_time();
  g_timeout_add(
      5,
      [](gpointer) -> gboolean {
        const gint64 now_us = g_get_monotonic_time();
        const gint64 gap_ms = (now_us - last_tick_us) / 1000;
        last_tick_us = now_us;
        if (gap_ms > 20) {
          std::printf("kestova: main-loop gap %lld ms at %lld ms\n", static_cast<long long>(gap_ms),
                      static_cast<long long>(g_get_real_time() / 1000));
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

// Started from a desktop menu there is no terminal for the line above: the failure is shown in
// a window too, and the application ends when it is closed.
void Shell::show_startup_failure(const std::string& message) {
  ShellWindow* parent = active_window();
  const std::string title = context_.product_name + " could not start";
  GtkWidget* dialog =
      gtk_message_dialog_new(parent != nullptr ? parent->gtk_window() : nullptr, GTK_DIALOG_MODAL,
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           lossy_utf8(message).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

Status Shell::open_window(const WindowOptions& options) {
  if (options.label.empty()) return fail("A window needs a label.");
  if (windows_.contains(options.label)) {
    return fail("A window with the label " + options.label + " already exists.");
  }
  auto window = std::make_shared<ShellWindow>(*this, options);
  windows_.emplace(options.label, std::move(window));
  return Status::Ok();
}

std::shared_ptr<ShellWindow> Shell::find_window(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

ShellWindow* Shell::window_for_view(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

ShellWindow* Shell::active_window() const {
  ShellWindow* any = nullptr;
  for (const auto& [label, window] : windows_) {
    if (gtk_window_is_active(window->gtk_window())) return window.get();
    if (any == nullptr) any = window.get();
  }
  return any;
}

void Shell::set_application_icon(const std::vector<GRef<GdkPixbuf>>& icons) {
  with_icon_list(icons, [this](GList* list) {
    gtk_window_set_default_icon_list(list);
    // The desktop has no application icon apart from the windows' own: a window that was given
    // an icon earlier (each page sets its window's at start) would keep the old one.
    for (const auto& [label, window] : windows_) gtk_window_set_icon_list(window->gtk_window(), list);
  });
}

void Shell::window_destroyed(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto window = std::move(it->second);  // destroyed after it left the map
  windows_.erase(it);
  window.reset();
  if (windows_.empty()) {
    quit(exit_code_);
    return;
  }
  follow(close_requests_.window_gone(label), label);
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
  emit_text(event, payload_text(payload));
}

void Shell::emit_text(const std::string& event, const std::string& text) {
  // A window may close while the event is delivered; walk a copy.
  std::vector<std::shared_ptr<ShellWindow>> windows;
  for (const auto& [label, window] : windows_) windows.push_back(window);
  for (const auto& window : windows) window->deliver_event(event, text);
}

void Shell::emit_or_hold(const std::string& event, const nlohmann::json& payload) {
  for (const auto& [label, window] : windows_) {
    if (window->listens_to(event)) return emit(event, payload);
  }
  held_events_.emplace_back(event,
                            payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Shell::deliver_held_events(ShellWindow& window) {
  for (auto it = held_events_.begin(); it != held_events_.end();) {
    if (window.listens_to(it->first)) {
      window.deliver_event(it->first, it->second);
      it = held_events_.erase(it);
    } else {
      ++it;
    }
  }
}

Status Shell::edit_menu_bar(const std::function<Status(MenuBar*)>& edit) {
  Status status = edit(&menu_bar_);
  for (const auto& [label, window] : windows_) window->rebuild_menu_bar();
  return status;
}

void Shell::show_about_panel(const AboutPanel& about) {
  if (about_dialog_ != nullptr) {
    gtk_window_present(GTK_WINDOW(about_dialog_));
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(panel, about.name.c_str());
  gtk_about_dialog_set_version(panel, about.version.c_str());
  if (auto icon = pixbuf_from_png(about.icon_png)) {
    GRef<GdkPixbuf> logo =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(icon.get(), 64, 64, GDK_INTERP_BILINEAR));
    gtk_about_dialog_set_logo(panel, logo.get());
  }
  if (ShellWindow* parent = active_window()) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent->gtk_window());
  }
  about_dialog_ = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(dialog, "destroy",
                   G_CALLBACK(+[](GtkWidget*, Shell* shell) { shell->about_dialog_ = nullptr; }),
                   this);
  gtk_widget_show(dialog);
}

bool Shell::confirm_losing_edits(ShellWindow& window, bool quitting) {
  GtkWidget* dialog =
      gtk_message_dialog_new(window.gtk_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", "Some edits are not saved.");
  gtk_window_set_title(GTK_WINDOW(dialog), context_.product_name.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      quitting ? "Saving them failed or has not finished yet. If you quit now, they are lost."
               : "Saving them failed or has not finished yet. If you close the window now, they "
                 "are lost.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), quitting ? "Quit Anyway" : "Close Anyway",
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

bool Shell::close_requested(ShellWindow& window) {
  const CloseRequests::CloseStep step = close_requests_.close(window.close_facts());
  switch (step.next) {
    case CloseRequests::Close::kNow:
      return true;
    case CloseRequests::Close::kAskUser:
      return confirm_losing_edits(window, false);
    case CloseRequests::Close::kAskPage:
      ask_page_to_write(window, step.ask);
      return false;
    case CloseRequests::Close::kWaiting:
      return false;
  }
  return false;
}

void Shell::ask_page_to_write(ShellWindow& window, unsigned ask) {
  window.deliver_event(kCloseRequestedEvent, "null");
  post_to_main_after(kPageWriteWaitMs, [this, alive = alive_, label = window.label(), ask] {
    if (*alive) follow(close_requests_.wait_ran_out(label, ask), label);
  });
}

void Shell::page_written_for_close(ShellWindow& window) {
  // Not inside the page's call: closing may ask the user first, in a loop of its own.
  post_to_main([this, alive = alive_, label = window.label()] {
    if (*alive) follow(close_requests_.answered(label), label);
  });
}

void Shell::follow(CloseRequests::Then then, const std::string& label) {
  switch (then) {
    case CloseRequests::Then::kNothing:
      return;
    case CloseRequests::Then::kCloseWindow: {
      const std::shared_ptr<ShellWindow> window = find_window(label);
      if (!window) return;
      if (window->has_unsaved_edits() && !confirm_losing_edits(*window, false)) return;
      gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
      return;
    }
    case CloseRequests::Then::kQuit:
      quit_after_question();
      return;
  }
}

void Shell::quit_when_confirmed() {
  std::vector<CloseRequests::Page> pages;
  for (const auto& [label, window] : windows_) pages.push_back(window->close_facts());
  const CloseRequests::QuitStep step = close_requests_.quit(pages);
  for (const auto& [label, ask] : step.ask) {
    if (const std::shared_ptr<ShellWindow> window = find_window(label)) {
      ask_page_to_write(*window, ask);
    }
  }
  if (step.now) quit_after_question();
}

void Shell::quit_after_question() {
  for (const auto& [label, window] : windows_) {
    if (!window->has_unsaved_edits()) continue;
    if (!confirm_losing_edits(*window, true)) return;
    break;
  }
  quit(0);
}

void Shell::release_start_up_memory() {
  if (start_up_memory_released_) return;
  start_up_memory_released_ = true;
  // The page goes on loading the open note's editor after its load event; by then it is done.
  constexpr guint kAfterLoadSeconds = 3;
  release_freed_heap_in(kAfterLoadSeconds);
}

void Shell::quit(int code) {
  exit_code_ = code;
  quitting_ = true;
  if (loop_running_) gtk_main_quit();
}

// Without a GPU (no DRM render node) WebKit renders with software GL, and its DMABUF renderer
// then only costs: measured under Xvfb (bench/startup.mjs), turning it off brought the first
// paint about 30 % sooner and the three processes from about 495 to 390 MB RSS (310 to 210 MB
// PSS). With a GPU it is WebKit's accelerated path and stays on. A value set by the user wins,
// and so does WebKit's default under WebDriver, whose screenshots hang without that renderer.
void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr ||
      std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
    return;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace gtk

int run_shell(ShellContext context, ShellHooks hooks) {
  gtk::mark_main_thread();
  gtk::choose_renderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Kestova: cannot open the display.\n");
    return 1;
  }
  g_set_application_name(context.product_name.c_str());
  gtk::Shell shell(std::move(context), std::move(hooks));
  return shell.run();
}

}  // namespace kestova
