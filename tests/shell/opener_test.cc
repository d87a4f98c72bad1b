/*
 * Tests what is worked out before the desktop is asked to show or open something: the item and
 * folder to reveal, whether a session bus is there, and which terminals to start with which
 * arguments. Files, folders and a socket are real ones in a temporary folder. The installed
 * programs are faked through a finder, so the results do not depend on the machine, and launches
 * are compared as data.
 */
#include "shell/opener.h"

#include <cstring>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Finds the named programs in /usr/bin, nothing else.
ProgramFinder installed(std::set<std::string> names) {
  // The finder owns its copy of the names, so it may outlive the caller's set. An empty string
  // says that a program is not installed.
  return [names = std::move(names)](std::string_view name) {
    return names.count(std::string(name)) ? "/usr/bin/" + std::string(name) : std::string();
  };
}

TEST(Opener, RevealsAnExistingItemWithItsFolder) {
  TempDir dir;
  const fs::path note = dir.write("Notes/Trip.md", "# Trip");
  // The link's target is not created, so the case below shows that the link itself is what gets
  // revealed, not what it points to.
  fs::create_symlink(dir / "gone.md", dir / "Notes/dangling.md");
  const std::string root = dir.path().string();
  struct Case {
    std::string path;
    std::string item;
    std::string folder;
  };
  // Trailing slashes are dropped before the folder is taken: "Notes//" gives the item "Notes" in
  // the root, not an empty name inside "Notes". The file system's root has no parent and is its
  // own folder.
  const Case cases[] = {
      {note.string(), note.string(), root + "/Notes"},
      {root + "/Notes//", root + "/Notes", root},
      {root + "/Notes/dangling.md", root + "/Notes/dangling.md", root + "/Notes"},
      {"/", "/", "/"},
  };
  for (const Case& c : cases) {
    auto target = reveal_target(c.path);
    ASSERT_TRUE(target.ok()) << c.path << ": " << target.message();
    EXPECT_EQ(target->item, c.item);
    EXPECT_EQ(target->folder, c.folder);
  }
}

TEST(Opener, RefusesToRevealRelativeOrMissingPaths) {
  TempDir dir;
  const std::string missing = (dir / "missing.md").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // A path that is not absolute is refused as not allowed, whether or not it exists. The message
  // for a missing one names it without its trailing slash.
  const Case cases[] = {
      {"", "Not allowed to open path "},
      {"Notes/Trip.md", "Not allowed to open path Notes/Trip.md"},
      {missing + "/", missing + " does not exist."},
  };
  for (const Case& c : cases) {
    auto target = reveal_target(c.path);
    ASSERT_FALSE(target.ok()) << c.path;
    EXPECT_EQ(target.message(), c.error);
  }
}

TEST(Opener, FindsTheSessionBusOnlyWhereItIs) {
  TempDir dir;
  const fs::path runtime = dir.mkdir("runtime");
  // An address that is not empty is enough without a runtime folder.
  EXPECT_TRUE(session_bus_reachable("unix:path=/run/user/1000/bus", nullptr));
  EXPECT_FALSE(session_bus_reachable("", runtime.c_str()));
  EXPECT_FALSE(session_bus_reachable(nullptr, nullptr));
  // A plain file named "bus" is not a bus; a socket is.
  dir.write("runtime/bus", "");
  EXPECT_FALSE(session_bus_reachable(nullptr, runtime.c_str()));
  fs::remove(runtime / "bus");
  // Binding creates the socket file. Nothing listens on it, so the expected yes rests on the kind
  // of file and not on a connection.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (runtime / "bus").string();
  // sun_path is a small fixed array and strcpy checks no length. The strict comparison leaves room
  // for the terminating zero.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_TRUE(session_bus_reachable(nullptr, runtime.c_str()));
  EXPECT_FALSE(session_bus_reachable(nullptr, "relative/runtime"));
  close(fd);
}

TEST(Opener, StartsTheInstalledTerminalsInTheFolderInOrder) {
  TempDir dir;
  const std::string folder = dir.mkdir("Notes/Work").string();
  auto launches = terminal_launches(
      folder + "/", "Terminal",
      installed({"xterm", "konsole", "gnome-terminal", "xfce4-terminal", "x-terminal-emulator"}));
  ASSERT_TRUE(launches.ok()) << launches.message();
  // The order is the one the launches are tried in, not the one the finder was given. The first
  // and last entries get no folder option and depend on the working directory, which is checked
  // for each launch below. The slash added to the folder above is gone from all of them.
  const std::vector<std::vector<std::string>> argvs = {
      {"/usr/bin/x-terminal-emulator"},
      {"/usr/bin/gnome-terminal", "--working-directory=" + folder},
      {"/usr/bin/konsole", "--workdir", folder},
      {"/usr/bin/xfce4-terminal", "--working-directory=" + folder},
      {"/usr/bin/xterm"},
  };
  ASSERT_EQ(launches->size(), argvs.size());
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    EXPECT_EQ((*launches)[i].argv, argvs[i]);
    EXPECT_EQ((*launches)[i].working_directory, folder);
  }

  // Only what is installed is tried; a folder name that looks like an option or holds shell
  // syntax is passed as it is, inside one argument.
  const std::string odd = dir.mkdir("Notes/--x; rm -rf $HOME").string();
  launches = terminal_launches(odd, "Terminal", installed({"gnome-terminal"}));
  ASSERT_TRUE(launches.ok()) << launches.message();
  ASSERT_EQ(launches->size(), 1u);
  EXPECT_EQ(launches->front().argv,
            (std::vector<std::string>{"/usr/bin/gnome-terminal", "--working-directory=" + odd}));
}

TEST(Opener, RefusesTerminalsForAnythingButAnExistingFolder) {
  TempDir dir;
  const std::string folder = dir.mkdir("Notes").string();
  const std::string note = dir.write("Notes/Trip.md", "").string();
  struct Case {
    std::string path;
    std::string application;
    bool installed;
    std::string error;
  };
  // Each row has one thing wrong, so the message shows which check refused it. A path below a
  // plain file, such as Trip.md/x, counts as missing, while the file itself is reported as not a
  // folder.
  const Case cases[] = {
      {folder, "Finder", true, "Opening with Finder is not supported."},
      {"Notes", "Terminal", true, "Not allowed to open path Notes"},
      {folder + "/Missing", "Terminal", true, folder + "/Missing does not exist."},
      {note, "Terminal", true, note + " is not a folder."},
      {note + "/x", "Terminal", true, note + "/x does not exist."},
      {folder, "Terminal", false, "No terminal application is installed."},
  };
  for (const Case& c : cases) {
    auto launches = terminal_launches(c.path, c.application,
                                      c.installed ? installed({"xterm"}) : installed({}));
    ASSERT_FALSE(launches.ok()) << c.path;
    EXPECT_EQ(launches.message(), c.error);
  }
}

}  // namespace
}  // namespace kestova
