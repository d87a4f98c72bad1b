// The opener operations of the bridge: web addresses to the desktop's browser, paths to their
// default application or to a terminal, items shown selected in the file manager.
// shell/opener.h decides the paths, programs and refusals; this file carries them out. The
// capability check has already passed when one of them runs (bridge.cc). Main thread; showing
// an item answers later.
#include "shell/opener.h"

#include <gio/gio.h>

#include "shell/capability.h"
#include "shell/gtk/shell_impl.h"

namespace kestova::gtk {
namespace {

using json = nlohmann::json;

// How long the file manager may take to show an item, which may include starting it.
constexpr int kShowItemsTimeoutMs = 10000;

Status show_uri(GtkWindow* parent, const std::string& uri, const std::string& failure) {
  GError* raw = nullptr;
  if (!gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, &raw)) {
    GErrorPtr error(raw);
    return fail(failure + error_message(error.get(), "no application handles it."));
  }
  return Status::Ok();
}

Result<std::string> file_uri(const std::string& path) {
  GError* raw = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (uri == nullptr) return fail(error_message(error.get(), "Invalid path."));
  return take_string(uri);
}

void opener_open_url(ShellWindow& window, const json& args, std::shared_ptr<Responder> responder) {
  const std::string url = string_arg(args, "url");
  if (auto allowed = check_opener_url(window.shell().context().capability, url); !allowed.ok()) {
    responder->reject(allowed.message());
    return;
  }
  answer(responder, show_uri(window.gtk_window(), url, "The address could not be opened: "));
}

std::string find_program(std::string_view name) {
  GCharPtr program(g_find_program_in_path(std::string(name).c_str()));
  return program ? std::string(program.get()) : std::string();
}

// Starts the first terminal that can be started; its own failure to run later is its business.
Status start_terminal(const std::vector<TerminalLaunch>& launches) {
  std::string first_error;
  for (const TerminalLaunch& launch : launches) {
    std::vector<char*> argv;
    for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GError* raw = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the terminal itself, so it never lingers as
    // a zombie and outlives the application.
    if (g_spawn_async(launch.working_directory.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT,
                      nullptr, nullptr, nullptr, &raw)) {
      return Status::Ok();
    }
    GErrorPtr error(raw);
    if (first_error.empty()) first_error = error_message(error.get(), "it did not start.");
  }
  return fail("The terminal could not be started: " + first_error);
}

void opener_open_path(ShellWindow& window, const json& args, std::shared_ptr<Responder> responder) {
  const std::string path = string_arg(args, "path");
  if (const std::string with = string_arg(args, "with"); !with.empty()) {
    auto launches = terminal_launches(path, with, find_program);
    answer(responder, launches.ok() ? start_terminal(*launches) : launches.status());
    return;
  }
  auto existing = existing_path(path);
  if (!existing.ok()) {
    responder->reject(existing.message());
    return;
  }
  auto uri = file_uri(*existing);
  answer(responder, uri.ok()
                        ? show_uri(window.gtk_window(), *uri, *existing + " could not be opened: ")
                        : uri.status());
}

// One reveal, from the page's call until its answer.
struct RevealCall {
  Shell* shell;
  std::string label;  // the window is looked up again when the answer comes
  std::shared_ptr<Responder> responder;
  RevealTarget target;
  std::string item_uri;
  std::string folder_uri;
};

// The fallback: the folder holding the item, opened with its default application.
void open_folder(std::unique_ptr<RevealCall> call) {
  auto window = call->shell->find_window(call->label);
  answer(call->responder, show_uri(window ? window->gtk_window() : nullptr, call->folder_uri,
                                   "The folder " + call->target.folder + " could not be opened: "));
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  GErrorPtr error(raw);
  if (!reply) {
    // No file manager owns the interface, or it failed: show the folder instead.
    open_folder(std::move(call));
    return;
  }
  call->responder->resolve("null");
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* raw = nullptr;
  const auto owned_bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
  GDBusConnection* bus = owned_bus.get();
  GErrorPtr error(raw);
  if (bus == nullptr) {
    open_folder(std::move(call));
    return;
  }
  // The shared connection would end the whole application when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const char* uris[] = {call->item_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_items_shown, call.release());
}

// Shows the item selected through the file manager's freedesktop interface on the session bus;
// without a bus, or when no file manager answers there, opens the folder that holds it.
void opener_reveal_item_in_dir(ShellWindow& window, const json& args,
                               std::shared_ptr<Responder> responder) {
  auto target = reveal_target(string_arg(args, "path"));
  if (!target.ok()) {
    responder->reject(target.message());
    return;
  }
  auto item_uri = file_uri(target->item);
  auto folder_uri = file_uri(target->folder);
  if (!item_uri.ok() || !folder_uri.ok()) {
    responder->reject(item_uri.ok() ? folder_uri.message() : item_uri.message());
    return;
  }
  auto call = std::make_unique<RevealCall>(
      RevealCall{&window.shell(), window.label(), std::move(responder), std::move(*target),
                 std::move(*item_uri), std::move(*folder_uri)});
  if (!session_bus_reachable(g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_getenv("XDG_RUNTIME_DIR"))) {
    open_folder(std::move(call));
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, call.release());
}

}  // namespace

void register_opener_operations(std::map<std::string, ModuleOperation>& operations) {
  operations["plugin:opener|open_url"] = opener_open_url;
  operations["plugin:opener|open_path"] = opener_open_path;
  operations["plugin:opener|reveal_item_in_dir"] = opener_reveal_item_in_dir;
}

}  // namespace kestova::gtk
