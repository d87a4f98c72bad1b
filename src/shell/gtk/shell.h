// The desktop shell on GTK 3 and WebKitGTK 4.1: windows with one webview each, all sharing one
// WebKitWebContext; the page served from the embedded assets at kestova://localhost/; the
// application's URI schemes; the script bridge (shell/bridge_script.h) with the command
// dispatch, events, and the module operations behind the capability check; native menus,
// dialogs, clipboard, opener, file drops and drags.
//
// When WebKitWebDriver starts the application (it sets WEBKIT_INSPECTOR_SERVER), automation is
// allowed, every webview is created for the automation session, and the session's first request
// for a browsing context receives the main window.
#pragma once

#include "shell/shell_config.h"

namespace kestova {

// Opens the display, creates the main window, runs the set-up hook and then the event loop on the
// calling thread, which becomes the main thread. Returns the exit code: the one given to
// AppHandle::exit, 0 when the last window closed, 1 when the display cannot be opened or the
// set-up hook failed (its error is printed to standard error).
int run_shell(ShellContext context, ShellHooks hooks);

}  // namespace kestova
