// The application's fixed description, handed to the shell at start-up: identity, the main
// window, the capability that opens the shell's module operations to the application's windows,
// the embedded page and the default window icon. Every value is a constant of the build.
#pragma once

#include <cstddef>
#include <string>

#include "appcore/app_version.h"
#include "shell/shell_config.h"

namespace kestova {

inline constexpr char kProductName[] = "Kestova";
inline constexpr char kMainWindowLabel[] = "main";

// The one capability: windows "main" and "note-*", the 105 granted module operations, and the
// opener's URL scope (mailto:, tel:, http:// and https:// addresses).
Capability application_capability();

// The context for the shell, with `assets` as the embedded page. Pure; any thread.
ShellContext generated_context(const AssetTable& assets);

// The stack of the thread that builds the context.
inline constexpr size_t kContextThreadStackBytes = size_t{8} << 20;

// generated_context, built on a thread of its own (named "create-context") with a stack of
// kContextThreadStackBytes, and waited for. When that thread cannot be started the process stops
// (abort) after "unable to create thread with 8MiB stack: " and the system's reason on standard
// error; when the building throws, it ends with status 101 after "Kestova: creating the
// generated context panicked". Start-up only.
ShellContext generated_context_on_its_own_thread(const AssetTable& assets);

}  // namespace kestova
