// Where the application keeps its own files: $XDG_DATA_HOME/com.orvanto.kestova (by default
// ~/.local/share/com.orvanto.kestova), or its "demo", "demo-zh-cn" or "screenshot" subfolder in
// those launch modes.
#pragma once

#include <filesystem>

#include "base/launch_mode.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kAppIdentifier[] = "com.orvanto.kestova";

// The application data folder for the environment, before any launch-mode subfolder.
// Fails when neither XDG_DATA_HOME (absolute) nor HOME is set.
Result<std::filesystem::path> application_data_folder();

// The data folder of the launch mode, canonicalised once here as far as it exists (so the
// recently-deleted and tutorial folders compare equal with resolved paths even when HOME is a
// symbolic link). The folder is not created.
Result<std::filesystem::path> data_folder_for_mode(const std::filesystem::path& app_data,
                                                   const LaunchMode& mode);

}  // namespace kestova
