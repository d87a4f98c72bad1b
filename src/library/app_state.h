// app-state.json: the page's interface state, stored whole and not interpreted here. It belongs
// to the application shell, but lives beside the other data-folder files so that the command
// table below the shell can call it. Safe from any thread; holds no lock (the last write wins).
#pragma once

#include <filesystem>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kAppStateFile[] = "app-state.json";

inline constexpr char kAppStateNotAnObject[] = "The app state is not an object.";

// The stored state: the member "state" of a wrapped document, else the whole document; the
// empty object when the file is missing or broken. A file that holds anything but an object, or
// whose "state" is not one, is broken: it is kept aside (keep_damaged_file). Never fails.
json get_app_state(const std::filesystem::path& data_dir);

// Writes `state`, an object, as the whole file. Errors, the file untouched:
// kAppStateNotAnObject for any other value (it would lose every setting); kStateTooDeep for a
// value nested more than kMaxStateDepth levels deep.
Status save_app_state(const std::filesystem::path& data_dir, const json& state);

}  // namespace kestova
