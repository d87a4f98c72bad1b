/*
 * Checks the folder tree that get_trees and build_folder_node produce from a library laid out in a
 * temporary directory. Each test arranges note files, the saved root list or the recorded origins
 * of deleted notes, then compares the names, counts, flags and identifiers of the nodes returned.
 * Building a tree is more than a read: it can rewrite the root list, drop stale origins, assign
 * folder identifiers and hand folders to the fake sync. Those effects last for the rest of a test,
 * so the order of calls within it matters.
 */
#include "library/folder_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "library/command_fixture.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/recently_deleted.h"
#include "library/roots.h"
#include "support/fake_sync.h"
#include "support/temp_dir.h"
#include "support/tutorial_counts.h"
#include "support/without_file_override.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A chain of folders below `parent` whose full path is longer than the system accepts, so the
// last of them cannot be opened by path, even by root. Made and removed through folder handles.
class TooDeepFolder {
 public:
  // Each step makes and opens one short name relative to its parent's handle, so the growing path
  // is never passed to the system. A failed open leaves fd negative, which ends the loop and skips
  // the last close.
  explicit TooDeepFolder(const fs::path& parent) : parent_(parent) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth && fd >= 0; ++i) {
      ::mkdirat(fd, name().c_str(), 0755);
      const int next = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  ~TooDeepFolder() {
    const int fd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY);
    remove_chain(fd, kDepth);
    ::close(fd);
  }

 private:
  // With separators the names take 22 * 201 = 4422 bytes, past the 4096 of PATH_MAX on Linux,
  // while 200 stays below the limit of 255 for a single name.
  static constexpr int kDepth = 22;  // 22 names of 200 bytes: beyond PATH_MAX
  static std::string name() { return std::string(200, 'd'); }
  // Descends to the deepest folder first and removes on the way back, because unlinkat with
  // AT_REMOVEDIR takes only an empty directory.
  static void remove_chain(int fd, int depth) {
    if (depth == 0) return;
    const int child = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY);
    if (child >= 0) {
      remove_chain(child, depth - 1);
      ::close(child);
    }
    ::unlinkat(fd, name().c_str(), AT_REMOVEDIR);
  }

  fs::path parent_;
};

class FolderTreeTest : public testing::LibraryCommandTest {
 protected:
  // An error is recorded as a test failure before the empty list is returned, so a test that
  // expects no trees cannot pass because get_trees failed.
  std::vector<FolderNode> trees() {
    auto out = get_trees(library_);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::vector<FolderNode>{};
  }
  static std::vector<std::string> names(const std::vector<FolderNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.name);
    return out;
  }
};

TEST_F(FolderTreeTest, NothingToShowIsAnEmptyList) {
  fs::remove(data_ / kFolderRootsFile);
  // An existing but empty folder of deleted notes must not produce a node either.
  tmp_.mkdir("data/recently-deleted");
  EXPECT_TRUE(trees().empty());
  EXPECT_FALSE(fs::exists(data_ / kFolderRootsFile));  // a missing root list stays missing
}

TEST_F(FolderTreeTest, TheTutorialComesFirstAndIsRebuiltWhenMissing) {
  fs::remove(data_ / kTutorialDismissedFile);
  auto list = trees();
  EXPECT_EQ(names(list), (std::vector<std::string>{"Tutorial", "Root"}));
  const FolderNode& tutorial = list[0];
  EXPECT_TRUE(tutorial.is_tutorial);
  EXPECT_FALSE(tutorial.is_recently_deleted);
  EXPECT_EQ(tutorial.path, data_ / "tutorial");
  // The total also takes in the notes of the LaTeX subfolder; note_count covers only those
  // directly in the tutorial folder.
  EXPECT_EQ(tutorial.total_note_count, testing::tutorial_note_count("", /*deep=*/true));
  EXPECT_EQ(tutorial.note_count, testing::tutorial_note_count());
  ASSERT_EQ(tutorial.children.size(), 1u);
  EXPECT_EQ(tutorial.children[0].name, "LaTeX");
  EXPECT_EQ(tutorial.children[0].note_count, testing::tutorial_note_count("LaTeX"));
  EXPECT_FALSE(tutorial.children[0].is_tutorial);
  EXPECT_FALSE(list[1].is_tutorial);

  // Only the normal launch mode shows it, whatever the flag file says.
  for (auto kind :
       {LaunchMode::Kind::kDemo, LaunchMode::Kind::kDemoZhCn, LaunchMode::Kind::kScreenshot}) {
    library_.launch_mode.kind = kind;
    EXPECT_EQ(names(trees()), std::vector<std::string>{"Root"});
  }
}

TEST_F(FolderTreeTest, CountsNotesAndOrdersSubfoldersByBytes) {
  // Only a.md and b.MD count: the extension is matched in either case, .markdown is not accepted,
  // and hidden files and folders are skipped.
  for (const char* name : {"a.md", "b.MD", "c.markdown", ".hidden.md", ".git/x.md"}) {
    tmp_.write(fs::path("Root") / name, "x");
  }
  // Symbolic links are not followed: link.md would raise the root's count to 3, and the linked
  // folder would appear as a fourth child.
  fs::create_symlink(root_ / "a.md", root_ / "link.md");
  fs::create_symlink(tmp_.mkdir("Elsewhere"), root_ / "linked folder");
  tmp_.write("Root/beta/1.md", "x");
  tmp_.write("Root/alpha/1.md", "x");
  tmp_.write("Root/alpha/2.md", "x");
  tmp_.write("Root/Alpha/deeper/1.md", "x");

  // Copied rather than bound to a reference, because at(0) points into a temporary vector that is
  // gone after this statement.
  const FolderNode root = trees().at(0);
  EXPECT_EQ(root.name, "Root");
  EXPECT_EQ(root.note_count, 2u);
  EXPECT_EQ(names(root.children), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(root.children[0].note_count, 0u);
  EXPECT_EQ(root.children[0].total_note_count, 1u);
  // Two notes in Root itself, two in alpha, one in beta and one in Alpha/deeper.
  EXPECT_EQ(root.total_note_count, 6u);
}

// One folder that cannot be listed (no permission, a path too long) is left out; its root and
// everything beside it stay. Only a root that cannot be listed itself is dropped.
TEST_F(FolderTreeTest, AFolderThatCannotBeListedIsLeftOutAndOnlyAnUnlistableRootIsDropped) {
  const fs::path other = tmp_.mkdir("Other");
  tmp_.write("Other/n.md", "x");
  tmp_.write("Root/perm/note.md", "x");
  const fs::path locked = tmp_.mkdir("Root/perm/locked");
  tmp_.write("Root/perm/locked/hidden.md", "x");
  ASSERT_TRUE(save_folder_roots(data_, {root_, other}).ok());
  const TooDeepFolder deep(root_);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  {
    // Root ignores permission bits, so without this scope the mode 0 folders could still be listed
    // when the tests run as root.
    testing::WithoutFileOverride modes_count;
    const auto list = trees();
    EXPECT_EQ(names(list), (std::vector<std::string>{"Root", "Other"}));
    const FolderNode& root = list.at(0);
    // The top of the deep chain can still be listed and stays; the loss is confined to the level
    // that cannot be opened.
    ASSERT_EQ(names(root.children), (std::vector<std::string>{std::string(200, 'd'), "perm"}));
    EXPECT_TRUE(names(root.children[1].children).empty());
    // Only perm/note.md counts; hidden.md lies in the locked folder.
    EXPECT_EQ(root.total_note_count, 1u);
    EXPECT_TRUE(build_folder_node(library_, root_).ok());

    ASSERT_EQ(::chmod(other.c_str(), 0), 0);
    EXPECT_EQ(names(trees()), std::vector<std::string>{"Root"});
    EXPECT_EQ(build_folder_node(library_, other).message(), "Permission denied");
  }
  ::chmod(other.c_str(), 0755);
  ::chmod(locked.c_str(), 0755);
}

TEST_F(FolderTreeTest, RecentlyDeletedCountsOnlyNotesWithALiveOrigin) {
  const fs::path deleted = data_ / "recently-deleted";
  tmp_.write("data/recently-deleted/stray.md", "x");
  // A file with no recorded origin does not count, and with a count of zero the node is left out.
  EXPECT_EQ(names(trees()), std::vector<std::string>{"Root"});

  const fs::path kept = tmp_.write("data/recently-deleted/kept.md", "x");
  const fs::path other = tmp_.mkdir("Other");
  ASSERT_TRUE(save_folder_roots(data_, {root_, other}).ok());
  ASSERT_TRUE(
      save_recently_deleted_origins(data_, {{kept.native(), root_.native()},
                                            {(deleted / "gone.md").native(), root_.native()},
                                            {(deleted / "stray.md").native(), other.native()}})
          .ok());
  auto list = trees();
  ASSERT_EQ(names(list), (std::vector<std::string>{"Root", "Other", "Recently deleted"}));
  EXPECT_TRUE(list[2].is_recently_deleted);
  EXPECT_EQ(list[2].path, deleted);
  // kept.md and stray.md count; gone.md has an origin but no file.
  EXPECT_EQ(list[2].note_count, 2u);
  EXPECT_EQ(load_recently_deleted_origins(data_).size(), 2u);  // gone.md was dropped

  // Once its origin is no longer a root, a deleted note no longer counts.
  ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
  list = trees();
  EXPECT_EQ(list.back().note_count, 1u);
  EXPECT_EQ(load_recently_deleted_origins(data_),
            (RecentlyDeletedOrigins{{kept.native(), root_.native()}}));
}

TEST_F(FolderTreeTest, TheRootFileIsNormalised) {
  // Only the first entry survives: 3 is not a path, the missing folder does not exist, and
  // "Root/." names the first folder again.
  ASSERT_TRUE(write_app_json(data_, kFolderRootsFile,
                             json::array({root_.native(), 3, (tmp_ / "missing").native(),
                                          (root_ / ".").native()}))
                  .ok());
  EXPECT_EQ(names(trees()), std::vector<std::string>{"Root"});
  // Reading the trees also writes the cleaned list back.
  EXPECT_EQ(read_app_json(data_, kFolderRootsFile, json()), json::array({root_.native()}));
}

TEST_F(FolderTreeTest, EveryFolderIsIdentifiedAndCapturedChildrenFirst) {
  tmp_.write("Root/a/b/n.md", "x");
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  const auto first = trees();
  const FolderNode& root = first.at(0);
  EXPECT_EQ(root.workspace_id, "W");
  EXPECT_EQ(root.children.at(0).children.at(0).workspace_id, "W");
  EXPECT_EQ(root.id, *find_identity(library_, IdentityKind::kFolder, root_));
  // One batch carries all three folders, each after its children: a/b, a, then Root.
  EXPECT_EQ(sync_->folder_batches, 1);
  ASSERT_EQ(sync_->folders.size(), 3u);
  EXPECT_EQ(sync_->folders[0].path, root_ / "a/b");
  EXPECT_EQ(sync_->folders[2].path, root_);
  EXPECT_EQ(sync_->folders[2].id, root.id);

  // Identifiers are stable; a failed capture leaves the root out.
  EXPECT_EQ(trees().at(0).id, root.id);
  // Unlike a folder that cannot be listed, a subfolder whose capture fails takes its whole root
  // with it.
  sync_->failing.insert(root_ / "a");
  EXPECT_TRUE(trees().empty());
  EXPECT_EQ(build_folder_node(library_, root_).message(), "capture failed");
}

}  // namespace
}  // namespace kestova
