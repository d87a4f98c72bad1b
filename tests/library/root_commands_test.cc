/*
 * Runs the commands that add, remove and reorder the configured root folders, and the one that
 * restores the tutorial. Each command returns the new folder trees, so the tests compare that
 * answer with the list saved in the data folder; the two must agree. Refused commands must leave
 * the saved list as it was. The user's folders themselves are not touched by changes to the list.
 */
#include "library/root_commands.h"

#include <algorithm>

#include <unistd.h>

#include "library/command_fixture.h"
#include "support/tutorial_counts.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class RootCommandsTest : public testing::LibraryCommandTest {
 protected:
  Result<std::vector<FolderNode>> add(const std::string& path) {
    return add_root(app_, library_, watch_, path);
  }
  Result<std::vector<FolderNode>> remove(const std::string& path) {
    return remove_root(app_, library_, watch_, path);
  }
  // The configured roots by folder name, in list order.
  std::string root_names() const {
    // Reads the saved list again each time, so it shows what a command stored and not what it
    // returned.
    std::string out;
    for (const auto& root : load_folder_roots(data_)) {
      out += (out.empty() ? "" : ",") + root.filename().native();
    }
    return out;
  }
};

TEST_F(RootCommandsTest, AddRootAppendsANewFolderOnce) {
  const fs::path notes = tmp_.mkdir("Notes");
  // A second name for the same folder, made so the test can try to add it twice.
  ASSERT_EQ(::symlink(notes.c_str(), (tmp_ / "Link").c_str()), 0);
  auto trees = add(notes.native());
  ASSERT_TRUE(trees.ok()) << trees.message();
  EXPECT_EQ(tree_text(*trees), "Root Notes");
  // The same folder spelled with a trailing slash or through a link is already a root.
  for (const std::string& again : {notes.native() + "/", (tmp_ / "Link").native()}) {
    auto same = add(again);
    ASSERT_TRUE(same.ok()) << same.message();
    EXPECT_EQ(tree_text(*same), "Root Notes") << again;
  }
  // The file holds two entries after three additions, with the folder's real path and neither the
  // slash nor the link spelling.
  EXPECT_EQ(roots_file(), json::array({root_.native(), notes.native()}).dump());
}

TEST_F(RootCommandsTest, AddRootErrors) {
  tmp_.write("file.md", "# n");
  EXPECT_EQ(outcome(add((tmp_ / "file.md").native())), "Notes roots must be directories.");
  // A path that does not exist gives the system's own error text, unlike a file, which exists but
  // is no folder.
  EXPECT_EQ(outcome(add((tmp_ / "missing").native())), "No such file or directory");
  // A NUL would cut the path short at the system call and name another folder.
  EXPECT_EQ(outcome(add(tmp_.path().native() + std::string("\0/Root", 6))), "Invalid path.");
  // The list still holds just the fixture's root after the three refusals.
  EXPECT_EQ(root_names(), "Root");
}

TEST_F(RootCommandsTest, RemoveRootKeepsTheFolderAndIgnoresOtherFolders) {
  tmp_.write("Root/n.md", "# n");
  const fs::path other = tmp_.mkdir("Other");
  // Removing a folder that exists but is no root succeeds and changes nothing. A path that does
  // not exist is an error instead, as the last check of this test shows.
  auto unchanged = remove(other.native());
  ASSERT_TRUE(unchanged.ok()) << unchanged.message();
  EXPECT_EQ(tree_text(*unchanged), "Root");

  auto trees = remove(root_.native() + "/");
  ASSERT_TRUE(trees.ok()) << trees.message();
  EXPECT_EQ(tree_text(*trees), "");
  EXPECT_EQ(roots_file(), "[]");
  // Only the entry in the list goes; the note inside the folder is still there.
  EXPECT_EQ(tmp_.read("Root/n.md"), "# n");
  EXPECT_EQ(outcome(remove((tmp_ / "missing").native())), "No such file or directory");
}

TEST_F(RootCommandsTest, ReorderRootsOnlyChangesTheOrder) {
  const fs::path a = tmp_.mkdir("A"), b = tmp_.mkdir("B"), c = tmp_.mkdir("C");
  const fs::path x = tmp_.mkdir("X");
  // Named roots come first in the given order and the rest follow in their old order. With A,B,C
  // saved, {c, x, c} gives C,A,B: X is no root and is skipped, and the second C is ignored. One
  // path that does not exist fails the whole call, so A,B,C stays.
  const struct {
    std::vector<std::string> ordered;
    std::string outcome;
    std::string roots;
  } cases[] = {
      {{c, a}, "ok", "C,A,B"},
      {{c, x, c}, "ok", "C,A,B"},
      {{b, a}, "ok", "B,A,C"},
      {{}, "ok", "A,B,C"},
      {{c, tmp_ / "missing", a}, "No such file or directory", "A,B,C"},
  };
  for (const auto& row : cases) {
    // Every row starts from A,B,C, since the row before may have saved another order.
    ASSERT_TRUE(save_folder_roots(data_, {a, b, c}).ok());
    auto trees = reorder_roots(app_, library_, watch_, row.ordered);
    EXPECT_EQ(outcome(trees), row.outcome) << ::testing::PrintToString(row.ordered);
    EXPECT_EQ(root_names(), row.roots) << ::testing::PrintToString(row.ordered);
    if (trees.ok()) {
      // root_names() joins with commas and tree_text() with spaces, so the separator is changed
      // before comparing.
      std::string shown = row.roots;
      std::replace(shown.begin(), shown.end(), ',', ' ');
      EXPECT_EQ(tree_text(*trees), shown) << ::testing::PrintToString(row.ordered);
    }
  }
}

TEST_F(RootCommandsTest, RestoreTutorialRebuildsItAndShowsItAgain) {
  // Without the folder on disk, the note count below can be right only if the restore rebuilt it.
  fs::remove_all(tutorial_folder(data_));
  auto trees = restore_tutorial(app_, library_, watch_);
  ASSERT_TRUE(trees.ok()) << trees.message();
  // The dismissal is overwritten with false, not deleted; a null here would mean there was no
  // file.
  EXPECT_EQ(read_app_json(data_, kTutorialDismissedFile, nullptr), json(false));
  ASSERT_EQ(trees->size(), 2u);
  // The tutorial stands before the user's root in the answer, and its total includes the notes in
  // its subfolders.
  EXPECT_TRUE((*trees)[0].is_tutorial);
  EXPECT_EQ((*trees)[0].total_note_count, testing::tutorial_note_count("", /*deep=*/true));

  // In a demo the folder is rebuilt all the same, but no tutorial is shown.
  library_.launch_mode.kind = LaunchMode::Kind::kDemo;
  fs::remove_all(tutorial_folder(data_));
  auto demo = restore_tutorial(app_, library_, watch_);
  ASSERT_TRUE(demo.ok()) << demo.message();
  EXPECT_EQ(tree_text(*demo), "Root");
  EXPECT_TRUE(fs::is_directory(tutorial_folder(data_) / "LaTeX"));
}

}  // namespace
}  // namespace kestova
