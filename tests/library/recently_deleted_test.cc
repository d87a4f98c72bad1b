/*
 * Checks the map from deleted notes to the folders they came from, and the life of the built-in
 * tutorial. The map decides which deleted notes belong to the tutorial, so purging reads it,
 * removes those files and writes back the entries that remain. Rebuilding the tutorial folder
 * replaces whatever it held, and a small file records whether the tutorial was dismissed.
 */
#include "library/recently_deleted.h"

#include <set>

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "library/roots.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RecentlyDeletedOrigins, AnyNonStringValueEmptiesTheMap) {
  TempDir dir;
  // One number among the values discards the valid entry for "/d/a.md" as well; the map is taken
  // whole or not at all.
  dir.write(kRecentlyDeletedOriginsFile, R"({"/d/a.md": "/r", "/d/b.md": 3})");
  EXPECT_TRUE(load_recently_deleted_origins(dir.path()).empty());
  dir.write(kRecentlyDeletedOriginsFile, "[]");
  EXPECT_TRUE(load_recently_deleted_origins(dir.path()).empty());

  // The entries are passed with z before a and written in key order, so the same map gives the
  // same bytes.
  ASSERT_TRUE(
      save_recently_deleted_origins(dir.path(), {{"/d/z.md", "/r"}, {"/d/a.md", "/s"}}).ok());
  EXPECT_EQ(dir.read(kRecentlyDeletedOriginsFile),
            "{\n  \"/d/a.md\": \"/s\",\n  \"/d/z.md\": \"/r\"\n}");
  EXPECT_EQ(load_recently_deleted_origins(dir.path()).at("/d/z.md"), "/r");
}

TEST(Tutorial, WorkspaceHoldsExactlyTheBuiltInNotes) {
  TempDir dir;
  dir.write("tutorial/mine.md", "user note");
  // Planted inside a built-in subfolder, to show that the rebuild clears nested folders and not
  // just the top level.
  dir.write("tutorial/LaTeX/extra/x.md", "x");
  ASSERT_TRUE(create_tutorial_workspace(dir.path()).ok());

  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir / "tutorial")) {
    // Folders are skipped because the built-in list names notes only.
    if (!e.is_regular_file()) continue;
    files.insert(fs::relative(e.path(), dir / "tutorial").native());
  }
  std::set<std::string> built_in;
  for (const auto& note : tutorial_notes()) built_in.insert(std::string(note.path));
  EXPECT_EQ(files, built_in);  // the user's own files are gone
  // Ends the test before the first element is read if the list is empty.
  ASSERT_FALSE(tutorial_notes().empty());
  EXPECT_EQ(tutorial_notes()[0].path, "AsciiMath.md");
  for (const auto& note : tutorial_notes()) {
    EXPECT_EQ(note.content.substr(0, 2), "# ") << note.path;
    EXPECT_EQ(note.content.back(), '\n') << note.path;
    EXPECT_EQ(dir.read(dir / "tutorial" / std::string(note.path)), note.content);
  }
}

TEST(Tutorial, PurgeRemovesOnlyDeletedTutorialNotes) {
  TempDir dir;
  const fs::path deleted = dir / "recently-deleted";
  const fs::path tutorial = dir / "tutorial";
  const auto from_tutorial = dir.write("recently-deleted/Demo.md", "x");
  const auto from_latex = dir.write("recently-deleted/Calculus.md", "x");
  const auto from_root = dir.write("recently-deleted/Mine.md", "x");
  const auto outside = dir.write("elsewhere/keep.md", "x");  // hand-edited entry
  // Each entry maps a deleted file to its folder of origin. A subfolder of the tutorial counts as
  // tutorial, "gone.md" has no file behind it, and the last key lies outside the recently deleted
  // folder.
  ASSERT_TRUE(save_recently_deleted_origins(dir.path(),
                                            {{from_tutorial.native(), tutorial.native()},
                                             {from_latex.native(), (tutorial / "LaTeX").native()},
                                             {from_root.native(), "/home/u/Notes"},
                                             {(deleted / "gone.md").native(), tutorial.native()},
                                             {outside.native(), tutorial.native()}})
                  .ok());
  ASSERT_TRUE(purge_deleted_tutorial_notes(dir.path()).ok());
  EXPECT_FALSE(fs::exists(from_tutorial));
  EXPECT_FALSE(fs::exists(from_latex));
  EXPECT_TRUE(fs::exists(from_root));
  // A tutorial origin alone is not enough to delete a file: its path must also lie in the recently
  // deleted folder.
  EXPECT_TRUE(fs::exists(outside));
  const auto origins = load_recently_deleted_origins(dir.path());
  // Four of the five entries go, including those for the absent file and the outside one; just the
  // note from the user's own folder keeps its entry.
  EXPECT_EQ(origins.size(), 1u);
  EXPECT_TRUE(origins.count(from_root.native()));
}

TEST(Tutorial, DismissedOnlyByTheValueTrue) {
  TempDir dir;
  struct Case {
    const char* content;  // nullptr: no file
    bool dismissed;
  };
  // The content must be the JSON value true. The string "true", the number 1 and the cut-off "tru"
  // all leave the tutorial shown.
  const Case cases[] = {{nullptr, false}, {"true", true},   {"\"true\"", false},
                        {"1", false},     {"false", false}, {"tru", false}};
  for (const auto& c : cases) {
    // Clears the file of the row before, so a row with nullptr really runs without one. Removing a
    // file that does not exist is no error.
    fs::remove(dir / kTutorialDismissedFile);
    if (c.content) dir.write(kTutorialDismissedFile, c.content);
    EXPECT_EQ(is_tutorial_dismissed(dir.path()), c.dismissed) << (c.content ? c.content : "none");
  }
}

}  // namespace
}  // namespace kestova
