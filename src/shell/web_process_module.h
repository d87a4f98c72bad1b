// Where the shell finds its module for WebKit's web process (src/shell/web_process). Pure
// function over the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace kestova {

// The module's file name; WebKit loads every module in the folder it is given.
inline constexpr const char* kWebProcessModule = "libkestova_web_process.so";

// The folder holding the module for the executable at `executable`: beside it in the build tree
// ("web-process"), else where `make install` puts it ("../lib/kestova/web-process"); none when
// neither holds the module (the application then runs without it).
std::optional<std::filesystem::path> web_process_module_folder(
    const std::filesystem::path& executable);

}  // namespace kestova
