/*
 * Checks how far a link climbs above its note, and how a note and its referenced files are staged
 * into a workspace for screenshots. The two belong together: the climb decides how deep the note
 * is placed, so that links with ".." still resolve inside the staged tree. The seeding tests write
 * source files into a temporary folder, run the seed, then compare the complete workspace listing
 * and the JSON files written to the data folder.
 */
#include "appcore/screenshot_workspace.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::TempDir;

TEST(ParentLevelsOfLink, CountsTheHighestClimb) {
  // The result is the deepest point of the walk, not a count of ".." parts: "a/../../b.png" goes
  // down one, back to the start, then up one, which gives 1. An absolute path has no such count
  // and gives nullopt, distinct from 0.
  const struct {
    const char* reference;
    std::optional<uint64_t> levels;
  } cases[] = {
      {"img/a.png", 0},
      {"../a.png", 1},
      {"a/../../b.png", 1},
      {"../../x/../y.png", 2},
      {"./a.png", 0},
      {"a//b/../c.png", 0},
      {"%2E%2E/a.png", 1},       // decoded before the walk
      {"a.png?up=../../..", 0},  // the query is cut off
      {"a.png#../../..", 0},     // and so is the fragment
      {"", 0},
      {"/abs/a.png", std::nullopt},
      {"%2Fabs/a.png", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parent_levels_of_link(c.reference), c.levels) << c.reference;
}

// A note in notes/trips beside its files, and the data folder of the screenshot mode.
class ScreenshotSeed : public ::testing::Test {
 protected:
  fs::path note(const std::string& text) { return dir_.write("notes/trips/Trip.md", text); }
  Status seed(const fs::path& note_path) { return seed_screenshot_workspace(data_, note_path); }
  fs::path workspace() const { return data_ / "workspace"; }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  fs::path data_ = dir_.mkdir("data/screenshot");
};

TEST_F(ScreenshotSeed, StagesTheNoteAndTheFilesItReferences) {
  dir_.write("notes/trips/images/a.png", "A");
  dir_.write("notes/trips/b c.png", "B");
  dir_.write("notes/trips/q.png", "Q");  // bare names like q.png read as web hosts
  dir_.write("notes/trips/files/doc.pdf", "D");
  dir_.write("notes/trips/other.md", "# other\n");
  // A folder with a picture's name: the link to it resolves, but only files are staged.
  dir_.mkdir("notes/trips/folder.png");
  // The text mixes links that must be staged with ones that must not: another note, a missing
  // file, a folder, a web address and an absolute path. The name "b%20c.png" has to be decoded to
  // find "b c.png", and "./q.png?w=2#top" must lose its query and fragment.
  const std::string text =
      "# Trip\n![a](images/a.png) ![b](b%20c.png) ![q](./q.png?w=2#top)\n"
      "[doc](files/doc.pdf) [again](images/a.png) [note](other.md) [gone](img/missing.png) "
      "[bare](q.png)\n"
      "[folder](./folder.png) [web](https://example.test/x.png) ![abs](/etc/hostname)\n";
  const fs::path original = note(text);
  ASSERT_TRUE(seed(original).ok());

  EXPECT_EQ(
      listing(workspace()),
      (std::set<std::string>{"note/", "note/Trip.md", "note/images/", "note/images/a.png",
                             "note/b c.png", "note/q.png", "note/files/", "note/files/doc.pdf"}));
  // The note is copied byte for byte; its links work because the files keep their relative places.
  EXPECT_EQ(dir_.read(workspace() / "note/Trip.md"), text);
  EXPECT_EQ(dir_.read(workspace() / "note/images/a.png"), "A");
  EXPECT_EQ(dir_.read(original), text);

  const std::string w = workspace().native();
  // The root is the workspace itself, while the active folder below is the one that holds the
  // note.
  EXPECT_EQ(read_app_json(data_, "folder-roots.json", nullptr), json::array({w}));
  EXPECT_EQ(read_app_json(data_, "notes-metadata.json", nullptr),
            json::parse(R"({"availableTags": ["work", "personal", "idea", "planning", "reference"],
                            "availablePriorities": ["now", "high", "medium", "low"],
                            "folders": {}, "notes": {}})"));
  EXPECT_EQ(read_app_json(data_, "app-state.json", nullptr),
            (json{{"activeFolder", w + "/note"},
                  {"activeFile", w + "/note/Trip.md"},
                  {"fileListWidth", 350}}));
  EXPECT_EQ(read_app_json(data_, "tutorial-dismissed.json", nullptr), true);
}

TEST_F(ScreenshotSeed, ReferencesAboveTheNoteDeepenTheStagingFolder) {
  dir_.write("notes/shared/b.png", "B");
  dir_.write("notes/top.png", "T");
  // The second link climbs two levels, so the note goes two folders down. From
  // note/parent-0/parent-1, "../shared" leads to note/parent-0/shared and "../../notes" to
  // note/notes.
  const fs::path original = note("![b](../shared/b.png)\n![t](../../notes/top.png)\n");
  ASSERT_TRUE(seed(original).ok());
  EXPECT_EQ(
      listing(workspace()),
      (std::set<std::string>{"note/", "note/parent-0/", "note/parent-0/parent-1/",
                             "note/parent-0/parent-1/Trip.md", "note/parent-0/shared/",
                             "note/parent-0/shared/b.png", "note/notes/", "note/notes/top.png"}));
  EXPECT_EQ(read_app_json(data_, "app-state.json", nullptr)["activeFolder"],
            (workspace() / "note/parent-0/parent-1").native());
}

TEST_F(ScreenshotSeed, EveryRunStartsFromAnEmptyWorkspace) {
  dir_.write("notes/trips/img/a.png", "1");
  const fs::path original = note("![a](img/a.png)\n");
  ASSERT_TRUE(seed(original).ok());
  // Leftovers are put both beside the staged note and outside its folder, and the source picture
  // changes, so neither merging into the old tree nor keeping old copies would pass.
  dir_.write(workspace() / "note/left-over.md", "# old\n");
  dir_.write(workspace() / "elsewhere/x.png", "x");
  dir_.write("notes/trips/img/a.png", "2");
  ASSERT_TRUE(seed(original).ok());
  EXPECT_EQ(listing(workspace()),
            (std::set<std::string>{"note/", "note/Trip.md", "note/img/", "note/img/a.png"}));
  EXPECT_EQ(dir_.read(workspace() / "note/img/a.png"), "2");
}

TEST_F(ScreenshotSeed, AWorkspaceThatIsALinkIsReplacedNotFollowed) {
  const fs::path outside = dir_.write("outside/keep.txt", "keep");
  // Clearing the workspace through this link would delete keep.txt, so the link itself has to go.
  fs::create_directory_symlink(outside.parent_path(), workspace());
  ASSERT_TRUE(seed(note("# Trip\n")).ok());
  EXPECT_FALSE(fs::is_symlink(workspace()));
  EXPECT_EQ(dir_.read(outside), "keep");
}

TEST_F(ScreenshotSeed, AnUnreadableNoteEndsTheSeed) {
  EXPECT_EQ(seed(dir_ / "notes/none.md").message(),
            "Could not read screenshot note: No such file or directory");
  // The byte E9 opens a three-byte UTF-8 sequence, but a newline follows instead of a continuation
  // byte.
  EXPECT_EQ(seed(dir_.write("notes/bad.md", "caf\xE9\n")).message(),
            "Could not read screenshot note: the note is not valid UTF-8.");
}

}  // namespace
}  // namespace kestova
