// app-state.json: the page's interface state, stored whole and not interpreted here. It belongs
// to the application shell, but lives beside the other data-folder files so that the command
// table below the shell can call it. Safe from any thread; holds no lock (the last write wins).
#pragma once

#include <filesystem>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kAppStateFile[] = "app-state.json";

// The stored state: the member "state" of a wrapped document, else the whole document; the
// empty object when the file is missing or broken. Never fails.
json get_app_state(const std::filesystem::path& data_dir);

// Writes `state` (any JSON value, null included) as the whole file. Errors, the file untouched:
// kStateTooDeep for a value nested more than kMaxStateDepth levels deep.
Status save_app_state(const std::filesystem::path& data_dir, const json& state);

}  // namespace kestova
