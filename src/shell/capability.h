// The permission layer in front of the shell's module operations (dialogs, opener, clipboard,
// menus, window, events). Every module operation a page calls has a key
// "plugin:<module>|<command>"; the shell lets it through only when the application's capability
// grants that key to the calling window and the page is the application's own. The application's
// own commands (the command dispatch) are not subject to it. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestova {

struct Capability {
  // Window-label patterns: "*" matches any run of characters, the whole label must match.
  std::vector<std::string> windows;
  // Granted module-operation keys, such as "plugin:dialog|open".
  std::vector<std::string> granted;
  // URL patterns that the opener may hand to the desktop, such as "https://*".
  std::vector<std::string> opener_urls;
};

// True when `text` matches the glob `pattern` ("*" any run, anything else itself).
bool glob_match(std::string_view pattern, std::string_view text);

// True when the key names an operation of one of the shell's modules, granted or not.
bool is_known_module_command(std::string_view key);

// OK when the window labelled `window_label`, showing the application's own page when
// `own_page`, may call the module operation `key`. Otherwise "Command {key} not found" for a key
// that names no operation, and "Command {key} not allowed by ACL" for one that is not granted to
// that window or page.
Status check_module_command(const Capability& capability, std::string_view key,
                            std::string_view window_label, bool own_page);

// OK when `url` matches one of the opener's URL patterns; "Not allowed to open url {url}"
// otherwise.
Status check_opener_url(const Capability& capability, std::string_view url);

}  // namespace kestova
