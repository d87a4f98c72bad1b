/*
 * Checks which folders count as roots and which paths the program may work on. The saved list is
 * filtered on loading, and resolve_notes_path then accepts a path only if, with links followed, it
 * lies in a root, in the recently deleted folder or in the tutorial. Containment is judged by path
 * components, not by matching text. The tests write the roots file first, since loading and
 * resolving read it from the data folder.
 */
#include "library/roots.h"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json_file.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

class RootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.mkdir("data");
    root_ = tmp_.mkdir("notes/b");
  }
  void set_roots(const json& roots) {
    // ASSERT needs a function returning void and leaves only this helper, so the calling test goes
    // on after a failure.
    ASSERT_TRUE(write_app_json(data_, kFolderRootsFile, roots).ok());
  }
  // The resolved path relative to the fixture, or the error text in brackets.
  std::string resolve(const std::string& text) {
    // Folding errors into the returned text lets one table hold both accepted and refused paths.
    const auto got = resolve_notes_path(data_, text);
    if (!got.ok()) return "[" + got.message() + "]";
    const auto rel = fs::relative(*got, tmp_.path());
    // A result outside the fixture is returned in full, which the test with "/" as a root depends
    // on.
    return got->native().rfind(tmp_.path().native(), 0) == 0 ? rel.native() : got->native();
  }

  TempDir tmp_;
  fs::path data_, root_;
};

TEST_F(RootsTest, LoadingDropsWhatIsNotAnExistingFolderAndDuplicates) {
  tmp_.write("notes/file.md", "x");
  fs::create_directory_symlink(root_, tmp_ / "link-to-b");
  // The number, the absent folder and the plain file are dropped. The last three entries all name
  // the same folder, through a link, with a slash and plainly, so one resolved path is left.
  set_roots(json::array({3, (tmp_ / "missing").native(), (tmp_ / "notes/file.md").native(),
                         (tmp_ / "link-to-b").native(), root_.native() + "/", root_.native()}));
  EXPECT_EQ(load_folder_roots(data_), std::vector<fs::path>{root_});

  // Valid JSON that is not an array gives no roots.
  for (const json& broken : {json::object(), json(5)}) {
    set_roots(broken);
    EXPECT_TRUE(load_folder_roots(data_).empty());
  }
  // Writes a list cut off inside its first string, as neither the quote nor the bracket is closed;
  // it must load as empty.
  std::ofstream(data_ / kFolderRootsFile) << "[\"" << root_.native();
  EXPECT_TRUE(load_folder_roots(data_).empty());
}

// Entries that are not paths are dropped for good, so the file's bytes go aside first, once;
// the paths stay in the file as they were written.
TEST_F(RootsTest, EntriesThatAreNotPathsAreDroppedAfterTheFileIsKeptAside) {
  // A path text whose folder does not exist now, such as one on a drive that is not mounted, is
  // left out of the result but must stay in the file.
  const std::string missing = (tmp_ / "missing").native();
  const std::string file =
      "[1, null, {}, \"" + root_.native() + "\", \"" + missing + "\"]";
  tmp_.write(data_ / kFolderRootsFile, file);
  EXPECT_EQ(load_folder_roots(data_), std::vector<fs::path>{root_});
  // The second load finds the file already reduced to path texts, so it must not set another copy
  // aside.
  EXPECT_EQ(load_folder_roots(data_), std::vector<fs::path>{root_});
  EXPECT_EQ(read_app_json(data_, kFolderRootsFile, nullptr), json::array({root_.native(), missing}));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data_)) {
    if (entry.path().filename().native().starts_with("folder-roots.json.invalid-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(tmp_.read(kept[0]), file);
}

TEST_F(RootsTest, SaveWritesPathTextsInOrder) {
  // "/z" stays before "/a", so the order is kept and not sorted. The byte FF is not valid UTF-8
  // and JSON text cannot hold it, so it is written as the code point U+10FFFF.
  ASSERT_TRUE(save_folder_roots(data_, {"/z", fs::path("/a\xFF")}).ok());
  EXPECT_EQ(tmp_.read(data_ / kFolderRootsFile), "[\n  \"/z\",\n  \"/a\xF4\x8F\xBF\xBF\"\n]");
}

TEST_F(RootsTest, ResolvesInsideRootsAndRefusesEverythingElse) {
  set_roots(json::array({root_.native()}));
  // Shares the text "notes/b" with the root but is a different folder, so a plain prefix check
  // would wrongly accept it.
  tmp_.mkdir("notes/bc");
  tmp_.write("notes/b/sub/n.md", "x");
  tmp_.write("outside/secret.md", "x");
  // A link inside the root that leads out of it; the path looks contained until the link is
  // followed.
  fs::create_directory_symlink(tmp_ / "outside", root_ / "escape");
  tmp_.mkdir("data/recently-deleted");

  const std::string b = root_.native();
  struct Case {
    std::string input, expected;
  };
  // A path may name something that does not exist yet, as for a new note. Below a folder that does
  // not exist, "." and ".." cannot be resolved on disk and are refused as invalid, while
  // "sub/../sub" exists and is simplified. The two special folders in the data folder are accepted
  // without being listed as roots, but other files there are not.
  const Case cases[] = {
      {b, "notes/b"},
      {b + "/", "notes/b"},
      {b + "//sub/n.md", "notes/b/sub/n.md"},
      {b + "/sub/new note.md", "notes/b/sub/new note.md"},
      {b + "/sub/new/deeper/n.md", "notes/b/sub/new/deeper/n.md"},
      {b + "/sub/../sub/n.md", "notes/b/sub/n.md"},  // exists: canonicalised
      {b + "/sub/n.md/\\", "notes/b/sub/n.md"},      // a slash before a backslash is no name
      {(tmp_ / "notes/bc").native(), "[Path is outside the configured folders.]"},
      {b + "/escape/secret.md", "[Path is outside the configured folders.]"},
      {b + "/../outside/secret.md", "[Path is outside the configured folders.]"},
      {"/", "[Path is outside the configured folders.]"},
      {b + "/missing/../../../outside/x.md", "[Invalid path.]"},
      {b + "/missing/./x.md", "[Invalid path.]"},
      {b + std::string("/a\0b.md", 7), "[Invalid path.]"},
      {(data_ / "recently-deleted/gone.md").native(), "data/recently-deleted/gone.md"},
      {(data_ / "tutorial/LaTeX/x.md").native(), "data/tutorial/LaTeX/x.md"},
      {(data_ / "other.json").native(), "[Path is outside the configured folders.]"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.input), c.expected) << c.input;
}

TEST_F(RootsTest, RelativePathsStartAtTheCurrentFolder) {
  set_roots(json::array({root_.native()}));
  // The current folder belongs to the whole process. It is put back at the end so that later tests
  // do not start inside a temporary folder that is gone.
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(resolve("n.md"), "notes/b/n.md");
  EXPECT_EQ(resolve("../b/n.md"), "notes/b/n.md");
  fs::current_path(before);
}

TEST_F(RootsTest, RootCanBeTheFileSystemRoot) {
  // "/" already ends in a slash, which a check that appends another one before comparing would get
  // wrong.
  set_roots(json::array({"/"}));
  EXPECT_EQ(resolve("/"), "/");
}

TEST_F(RootsTest, RecentlyDeletedAndTutorialFoldersAreByComponents) {
  // The folder itself counts as inside, and a longer name with the same beginning does not.
  EXPECT_TRUE(is_in_recently_deleted_folder(data_, data_ / "recently-deleted"));
  EXPECT_TRUE(is_in_recently_deleted_folder(data_, data_ / "recently-deleted/x.md"));
  EXPECT_FALSE(is_in_recently_deleted_folder(data_, data_ / "recently-deleted-2/x.md"));
  EXPECT_TRUE(is_in_tutorial_folder(data_, data_ / "tutorial/LaTeX"));
  EXPECT_FALSE(is_in_tutorial_folder(data_, data_ / "tutorials"));
}


TEST(ConfiguredRootTest, TheDeepestContainingRootWinsInAnyOrder) {
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path r = tmp.mkdir("r"), ry = tmp.mkdir("r/y");
  // The roots are nested, so a path in r/y lies in both. Trying both orders shows that depth
  // decides and not the place in the list.
  for (const auto& order : {std::vector<fs::path>{r, ry}, std::vector<fs::path>{ry, r}}) {
    ASSERT_TRUE(save_folder_roots(data, order).ok());
    EXPECT_EQ(configured_root_for_path(data, ry / "z"), ry);
    EXPECT_EQ(configured_root_for_path(data, ry), ry);
    // "r/yz" begins with the text of "r/y" but is not below it, so the outer root is the answer.
    // The paths asked about need not exist.
    EXPECT_EQ(configured_root_for_path(data, tmp / "r/yz"), r);
    EXPECT_EQ(configured_root_for_path(data, r.native() + "/"), r);
    // No root contains this path, which gives an empty optional and not an error.
    EXPECT_EQ(configured_root_for_path(data, tmp / "other"), std::nullopt);
  }
}

}  // namespace
}  // namespace kestova
