// What the opener hands to the desktop when the page asks to show an item in the file manager or
// to open a folder in a terminal: which paths, which program with which arguments, and the
// refusals, decided here without touching the desktop. shell/gtk carries the decisions out (the
// file manager's D-Bus interface, spawning the program). A terminal is always started directly
// from its argument vector, never through a shell, so no path can change what runs.
// The checks read the file system; nothing here writes or starts anything. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestova {

// The one application name a page may open a path with; the desktop's terminal stands in.
inline constexpr char kTerminalApplication[] = "Terminal";

// An item to show selected in the file manager, and the folder that holds it, which is opened
// instead when no file manager can select the item.
struct RevealTarget {
  std::string item;
  std::string folder;
};

// `path` with trailing "/" cut ("/" itself stays) when it names an item that exists (a dangling
// symbolic link counts). Refuses an empty or relative path with "Not allowed to open path
// {path}", a path that does not exist with "{path} does not exist." and one that cannot be
// looked at with "{path}: " and the system's reason.
Result<std::string> existing_path(std::string_view path);

// The target for `path`, refused as existing_path refuses; "/" is its own folder.
Result<RevealTarget> reveal_target(std::string_view path);

// True when a session bus can be reached without starting one: its address is set
// (`bus_address`, DBUS_SESSION_BUS_ADDRESS), or the user's bus socket "bus" exists in
// `runtime_dir` (XDG_RUNTIME_DIR). Either may be null. Without one GLib would try to launch a
// bus of its own, which the file manager would not be listening on.
bool session_bus_reachable(const char* bus_address, const char* runtime_dir);

// One way of starting a terminal in a folder.
struct TerminalLaunch {
  std::vector<std::string> argv;  // argv[0] is the program's absolute path
  std::string working_directory;  // the folder, also the terminal's working folder
};

// Finds a program by name on the search path: its absolute path, or "" when there is none.
using ProgramFinder = std::function<std::string(std::string_view name)>;

// The launches to try, in order, to open the folder `path` with the application `application`:
// the desktop's chosen terminal (x-terminal-emulator), then a few common terminals, each that
// `find` finds, in the folder, told the folder by option where it has one. Trailing "/" of the
// path are cut. Refusals, in this order:
//   "Opening with {application} is not supported." for any application but "Terminal";
//   "Not allowed to open path {path}" for an empty or relative path;
//   "{path} does not exist."; "{path}: " and the system's reason when it cannot be looked at;
//   "{path} is not a folder.";
//   "No terminal application is installed." when `find` finds none of them.
Result<std::vector<TerminalLaunch>> terminal_launches(std::string_view path,
                                                      std::string_view application,
                                                      const ProgramFinder& find);

}  // namespace kestova
