// The languages the webview's spelling checker uses. Pure function; any thread.
#pragma once

#include <string>
#include <vector>

namespace kestova {

// The spelling languages for the system's language names (as GLib lists them, most preferred
// first: "de_DE.UTF-8", "de_DE", "de", "C"): every name of the form ll_CC (encoding and
// modifier cut off) in order, then American English and German, the dictionaries the
// application installs, each once. A word counts as correct when any of them knows it.
std::vector<std::string> spelling_languages(const std::vector<std::string>& system_names);

}  // namespace kestova
