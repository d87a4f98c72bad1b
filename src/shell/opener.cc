#include "shell/opener.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// An absolute path, or the opener's refusal.
Result<std::string> absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return fail("Not allowed to open path " + std::string(path));
  }
  return without_trailing_separators(path);
}

// How each terminal is told the folder besides its working folder. x-terminal-emulator may be
// any of them (Debian's alternatives decide), so it gets the working folder alone, which every
// terminal honours when it starts a shell; so does xterm, which has no such option.
struct Terminal {
  const char* name;
  const char* option;          // "" for none
  bool option_takes_argument;  // "--workdir /x" rather than "--working-directory=/x"
};

constexpr Terminal kTerminals[] = {
    {"x-terminal-emulator", "", false},
    {"gnome-terminal", "--working-directory=", false},
    {"konsole", "--workdir", true},
    {"xfce4-terminal", "--working-directory=", false},
    {"xterm", "", false},
};

}  // namespace

Result<std::string> existing_path(std::string_view path) {
  auto item = absolute_path(path);
  if (!item.ok()) return item.error();
  std::error_code ec;
  // A dangling symbolic link is still an item the file manager can show.
  const fs::file_status status = fs::symlink_status(*item, ec);
  if (status.type() == fs::file_type::not_found) return fail(*item + " does not exist.");
  if (ec) return fail(*item + ": " + error_text(ec));
  return item;
}

Result<RevealTarget> reveal_target(std::string_view path) {
  auto item = existing_path(path);
  if (!item.ok()) return item.error();
  const auto parent = path_parent(*item);
  return RevealTarget{*item, parent ? parent->string() : *item};
}

bool session_bus_reachable(const char* bus_address, const char* runtime_dir) {
  if (bus_address != nullptr && *bus_address != '\0') return true;
  if (runtime_dir == nullptr || *runtime_dir != '/') return false;
  std::error_code ec;
  return fs::is_socket(fs::path(runtime_dir) / "bus", ec);
}

Result<std::vector<TerminalLaunch>> terminal_launches(std::string_view path,
                                                      std::string_view application,
                                                      const ProgramFinder& find) {
  if (application != kTerminalApplication) {
    return fail("Opening with " + std::string(application) + " is not supported.");
  }
  auto folder = absolute_path(path);
  if (!folder.ok()) return folder.error();
  std::error_code ec;
  const fs::file_status status = fs::status(*folder, ec);
  if (status.type() == fs::file_type::not_found) return fail(*folder + " does not exist.");
  if (ec) return fail(*folder + ": " + error_text(ec));
  if (!fs::is_directory(status)) return fail(*folder + " is not a folder.");

  std::vector<TerminalLaunch> launches;
  for (const Terminal& terminal : kTerminals) {
    std::string program = find(terminal.name);
    if (program.empty()) continue;
    TerminalLaunch launch{{std::move(program)}, *folder};
    if (*terminal.option != '\0') {
      if (terminal.option_takes_argument) {
        launch.argv.push_back(terminal.option);
        launch.argv.push_back(*folder);
      } else {
        launch.argv.push_back(terminal.option + *folder);
      }
    }
    launches.push_back(std::move(launch));
  }
  if (launches.empty()) return fail("No terminal application is installed.");
  return launches;
}

}  // namespace kestova
