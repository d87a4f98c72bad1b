// The command line, read into one LaunchMode before anything else happens: no window exists,
// the data folder is untouched and no thread runs. Plain logic over the arguments, the current
// folder and a few file-system queries; it writes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/launch_mode.h"
#include "base/result.h"

namespace kestova {

namespace fs = std::filesystem;

// The subfolder of the application data folder that the mode keeps its files in; empty for
// the normal mode, which uses the data folder itself.
const char* launch_mode_data_subfolder(const LaunchMode& mode);

// Reads the arguments after the program name. Unknown arguments are ignored; the first
// failure is returned as the text to print after "Kestova: " (exit status 2).
Result<LaunchMode> parse_launch_options(const std::vector<std::string>& args);

// An absolute path is returned unchanged; a relative one is joined to the current folder
// without any normalisation ("./x.png" in /tmp is "/tmp/./x.png").
Result<fs::path> absolutize_path(const fs::path& path);

// True when the extension is exactly "png" in any ASCII letter case.
bool has_png_extension(const fs::path& path);

}  // namespace kestova
