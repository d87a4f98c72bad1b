// The application's fixed description, handed to the shell at start-up: identity, the main
// window, the capability that opens the shell's module operations to the application's windows,
// the embedded page and the default window icon. Every value is a constant of the build.
#pragma once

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

}  // namespace kestova
