/*
 * Finds the application's data folder from the environment, then adds the launch mode's subfolder
 * and resolves symbolic links in the part of the path that exists.
 */
#include "app/data_folder.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "base/paths.h"

namespace kestova {
namespace fs = std::filesystem;

Result<fs::path> application_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is passed over and HOME decides instead.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return fail("Could not find the application data folder: HOME is not set.");
  }
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
}

Result<fs::path> data_folder_for_mode(const fs::path& app_data, const LaunchMode& mode) {
  fs::path folder = app_data;
  if (const char* sub = launch_mode_data_subfolder(mode); sub[0] != '\0') folder /= sub;
  if (!folder.is_absolute()) {
    auto absolute = absolutize_path(folder);
    if (!absolute.ok()) return absolute.error();
    folder = *absolute;
  }
  // Canonicalise the part that exists and keep the rest as it is.
  fs::path existing = folder;
  std::vector<std::string> missing;  // the names below `existing`, innermost first
  std::error_code ec;
  // Climbs to the nearest existing ancestor, because fs::canonical fails on a missing path. If
  // only /home/a exists of /home/a/x/demo, `missing` becomes {"demo", "x"}, and the reverse walk
  // below appends x and then demo.
  while (!fs::exists(existing, ec)) {
    const auto parent = path_parent(existing);
    const auto name = path_file_name(existing);
    if (!parent || !name) break;
    missing.push_back(*name);
    existing = *parent;
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return fail(error_text(ec));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

}  // namespace kestova
