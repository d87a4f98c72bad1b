/*
 * Tries each candidate folder in turn and returns the first holding the module.
 */
#include "shell/web_process_module.h"

#include <system_error>

namespace kestova {

std::optional<std::filesystem::path> web_process_module_folder(
    const std::filesystem::path& executable) {
  const std::filesystem::path beside = executable.parent_path();
  for (const auto& folder : {beside / "web-process", beside / ".." / "lib" / "kestova" / "web-process"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / kWebProcessModule, ec)) {
      // Folds ".." by text alone, without resolving symbolic links:
      // "/usr/bin/../lib/kestova/web-process" becomes "/usr/lib/kestova/web-process".
      return folder.lexically_normal();
    }
  }
  return std::nullopt;
}

}  // namespace kestova
