// What the application hands the shell at start-up: the constant application context (identity,
// main window, capability, embedded page) and the application's hooks (menu events, note-asset
// URI schemes, set-up, command dispatch). GTK-free, so the application's start-up code and its
// tests can build it headless; shell/gtk/shell.h runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "shell/assets.h"
#include "shell/capability.h"

namespace kestova {

// One request of a custom URI scheme (notes-image, notes-attachment).
struct SchemeRequest {
  std::string uri;     // the whole request URI
  std::string method;  // "GET", "POST", ...
};

// The answer: a status with an empty body, or 200 with the body and its MIME type.
struct SchemeResponse {
  int status = 404;
  std::string mime_type;
  std::string body;
};

// Called on the main thread for every request of the scheme that comes from one of the
// application's own pages; must answer before it returns.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&, const ManagedState&)>;

// The command dispatch (commands/dispatch.h has the contract); main thread.
using DispatchFunction =
    std::function<bool(CommandCall, std::shared_ptr<Responder>, const ManagedState&)>;

// Runs once on the main thread after the main window exists and before the event loop; fills the
// managed state. A failure ends the process.
using SetupHook = std::function<Status(std::shared_ptr<AppHandle>, ManagedState&)>;

// Runs once on the main thread when the event loop has ended, or the set-up hook failed, before
// the managed state is dropped; ends what the set-up started that would otherwise outlive it.
// The windows are hidden by then, so that it may wait a moment for work to end.
using TeardownHook = std::function<void(ManagedState&)>;

// Receives the id of every chosen plain menu item; main thread.
using MenuEventHandler = std::function<void(AppHandle&, const std::string& id)>;

struct ShellContext {
  std::string product_name;   // "Kestova": the application's display name
  std::string version;        // "0.4.0"
  std::string identifier;     // "com.orvanto.kestova"
  WindowOptions main_window;  // created before the set-up hook runs
  Capability capability;
  AssetTable assets;
  std::string default_window_icon_png;  // every window without an icon of its own shows it
};

struct ShellHooks {
  MenuEventHandler on_menu_event;
  // Scheme name and handler, registered in this order before any page loads.
  std::vector<std::pair<std::string, SchemeHandler>> uri_schemes;
  SetupHook setup;
  TeardownHook teardown;
  DispatchFunction dispatch;
};

}  // namespace kestova
