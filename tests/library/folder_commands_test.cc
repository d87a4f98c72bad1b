/*
 * Runs the commands that create, delete, rename and move folders against real folders on disk, and
 * checks everything that has to follow such a change: note identities, the root list, workspace
 * links, the origins of deleted notes, the tutorial's state and the events sent to the windows. A
 * test sets up its tree under Root, calls a command through the fixture's short verbs and compares
 * the answered trees or the error text. Tables of refusals share one tree, so they also rely on a
 * refused command leaving the disk as it was. The last test covers the rename that refuses to
 * replace its target.
 */
#include "library/folder_commands.h"

#include <algorithm>
#include <functional>

#include <unistd.h>

#include "library/command_fixture.h"
#include "library/markdown_import.h"
#include "library/note_moves.h"
#include "library/note_summaries.h"
#include "library/rename_no_replace.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Adds one verb for each folder command, passing the fixture's app, library and watch state, so
// that a test names only folders and names. Creating needs the library alone. Creating and
// deleting answer the trees; renaming and moving answer the folder's new path as well.
class FolderCommandsTest : public testing::LibraryCommandTest {
 protected:
  Result<std::vector<FolderNode>> create(const std::string& name, const fs::path& parent) {
    return create_folder(library_, {name, parent.native()});
  }
  Result<std::vector<FolderNode>> remove(const fs::path& folder) {
    return delete_folder(app_, library_, watch_, folder.native());
  }
  Result<FolderPathResult> rename(const fs::path& folder, const std::string& name) {
    return rename_folder(app_, library_, watch_, {folder.native(), name});
  }
  Result<FolderPathResult> move(const fs::path& folder, const fs::path& target) {
    return move_folder(app_, library_, watch_, {folder.native(), target.native()});
  }
  // The tutorial folder, rebuilt and shown again.
  fs::path tutorial() {
    // These helpers return a value, and gtest's ASSERT macros work only in functions returning
    // void, so failures are recorded with EXPECT and the test goes on.
    EXPECT_TRUE(create_tutorial_workspace(data_).ok());
    EXPECT_TRUE(set_tutorial_dismissed(data_, false).ok());
    return tutorial_folder(data_);
  }
  // A second root beside Root.
  fs::path add_root(const fs::path& folder) {
    // Appends to the saved list, so the roots stand in the order in which a test adds them. The
    // tests that compare the whole roots file depend on that order.
    auto roots = load_folder_roots(data_);
    roots.push_back(folder);
    EXPECT_TRUE(save_folder_roots(data_, roots).ok());
    return folder;
  }
};

TEST_F(FolderCommandsTest, CreateFolderTrimsTheNameAndAnswersTheTrees) {
  // The name ends in a space and U+3000, the ideographic space, so trimming must cover more than
  // ASCII blanks.
  auto trees = create("  Ideas \u3000", root_);
  ASSERT_TRUE(trees.ok()) << trees.message();
  EXPECT_TRUE(fs::is_directory(root_ / "Ideas"));
  EXPECT_EQ(tree_text(*trees), "Root[Ideas]");
  EXPECT_EQ(outcome(create("Ideas", root_)), "File exists");
  EXPECT_EQ(outcome(create("Deeper", root_ / "missing")), "No such file or directory");
  // Elsewhere exists but lies beside Root, so the refusal comes from the check against the roots
  // and not from a missing folder.
  EXPECT_EQ(outcome(create("Away", tmp_.mkdir("Elsewhere"))),
            "Path is outside the configured folders.");
}

TEST_F(FolderCommandsTest, CreateFolderRefusesBadNamesBeforeReadingTheParent) {
  // The explicit length of 3 keeps the NUL byte and the "b" after it; without it the string would
  // end at "a" and be a good name.
  const std::string names[] = {"a/b", "a\\b", ".", "..", "   ", "", std::string("a\0b", 3)};
  for (const auto& name : names) {
    EXPECT_EQ(outcome(create_folder(library_, {name, fail("no parent")})), "Invalid folder name.")
        << name;
  }
  // The app hides such a folder: it would be lost as soon as it was made.
  EXPECT_EQ(outcome(create_folder(library_, {" .hidden", fail("no parent")})),
            "A folder name cannot start with a dot.");
  // With a good name the parent's own error comes through. Together with the cases above, where
  // the name's error wins, this fixes the order of the two checks.
  EXPECT_EQ(outcome(create_folder(library_, {"x", fail("no parent")})), "no parent");
  // A default-constructed directory iterator is the end iterator, so equality means that Root is
  // still empty.
  EXPECT_EQ(fs::directory_iterator(root_), fs::directory_iterator());
}

TEST_F(FolderCommandsTest, DeleteFolderRemovesItForGoodWithItsIdentities) {
  tmp_.write("Root/Old/Sub/n.md", "# n");
  // The note gets an identity first, so that the look-up after the deletion has something to miss.
  ASSERT_TRUE(identity_for_path(library_, IdentityKind::kNote, root_ / "Old/Sub/n.md").ok());
  auto trees = remove(root_ / "Old");
  ASSERT_TRUE(trees.ok()) << trees.message();
  EXPECT_FALSE(fs::exists(root_ / "Old"));
  EXPECT_EQ(note_id(root_ / "Old/Sub/n.md"), std::nullopt);
  EXPECT_EQ(tree_text(*trees), "Root");
  // The bin folder was never made: a deleted folder does not pass through the recently deleted
  // notes.
  EXPECT_FALSE(fs::exists(recently_deleted_folder(data_)));
}

TEST_F(FolderCommandsTest, DeleteFolderRefusesRootsNotesAndFoldersHoldingARoot) {
  tmp_.write("Root/n.md", "# n");
  // Inner is a root and also lies two levels below Root, so Projects is an ordinary folder that
  // holds a root.
  const fs::path inner = add_root(tmp_.mkdir("Root/Projects/Inner"));
  tmp_.write("Root/Projects/Inner/keep.md", "keep");
  EXPECT_EQ(outcome(remove(inner)), "Configured root folders cannot be deleted from the app.");
  // Deleting a folder that holds a root would delete the root's notes with it.
  EXPECT_EQ(outcome(remove(root_ / "Projects")),
            "Configured root folders cannot be deleted from the app.");
  EXPECT_EQ(outcome(remove(root_)), "Configured root folders cannot be deleted from the app.");
  // A note and a missing path get the same answer, since neither is a folder.
  EXPECT_EQ(outcome(remove(root_ / "n.md")), "Invalid folder path.");
  EXPECT_EQ(outcome(remove(root_ / "missing")), "Invalid folder path.");
  EXPECT_EQ(tmp_.read("Root/Projects/Inner/keep.md"), "keep");
}

TEST_F(FolderCommandsTest, DeletingInsideTheTutorialDismissesIt) {
  // The empty name stands for the tutorial folder itself, because joining it adds only a trailing
  // slash. Each round calls tutorial() again, as the round before deleted part of the tutorial and
  // dismissed it.
  for (const char* folder : {"LaTeX", ""}) {
    const fs::path target = tutorial() / folder;
    auto trees = remove(target);
    ASSERT_TRUE(trees.ok()) << trees.message();
    EXPECT_FALSE(fs::exists(target)) << folder;
    EXPECT_TRUE(is_tutorial_dismissed(data_)) << folder;
    // Deleting one lesson folder is enough to take the whole tutorial out of the trees.
    EXPECT_EQ(tree_text(*trees), "Root") << folder;
  }
}

TEST_F(FolderCommandsTest, RenameFolderMovesIdentifiersAndAsksForARescan) {
  tmp_.write("Root/Projects/Sub/n.md", "# n");
  // Taken before the rename and compared after it: the note must be found under its new path with
  // the same identity, not with a fresh one.
  const auto id = identity_for_path(library_, IdentityKind::kNote, root_ / "Projects/Sub/n.md");
  ASSERT_TRUE(id.ok());
  auto result = rename(root_ / "Projects", " Archive ");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result->folder_path, root_ / "Archive");
  EXPECT_EQ(tree_text(result->trees), "Root[Archive[Sub]]");
  EXPECT_EQ(note_id(root_ / "Archive/Sub/n.md"), *id);
  const auto requests = sync_->requests();
  // One rename queues exactly one request. It asks for a scan of the local folders and waits five
  // seconds, the same time its message gives.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].scan_local_folders);
  EXPECT_EQ(requests[0].delay, std::chrono::seconds(5));
  EXPECT_EQ(requests[0].message, "Local change queued; waiting 5 seconds for more changes.");

  // The folder's own name again is no clash.
  auto same = rename(root_ / "Archive", "Archive");
  ASSERT_TRUE(same.ok()) << same.message();
  EXPECT_EQ(same->folder_path, root_ / "Archive");
}

// Notes deleted from a folder can still be restored after the folder is renamed or moved.
TEST_F(FolderCommandsTest, RenamingOrMovingAFolderTakesTheOriginsOfNotesDeletedFromIt) {
  tmp_.mkdir("Root/Projects/Sub");
  tmp_.mkdir("Root/Other");
  tmp_.mkdir("Root/Target");
  const fs::path bin = recently_deleted_folder(data_);
  fs::create_directories(bin);
  // Each entry maps a note's path in the bin to the folder it was deleted from. The three cover
  // the renamed folder itself, a folder below it and an unrelated one.
  const std::string in_folder = (bin / "a.md").native();
  const std::string below = (bin / "b.md").native();
  const std::string elsewhere = (bin / "c.md").native();
  for (const auto& note : {in_folder, below, elsewhere}) tmp_.write(fs::path(note), "# deleted");
  ASSERT_TRUE(save_recently_deleted_origins(data_, {{in_folder, (root_ / "Projects").native()},
                                                    {below, (root_ / "Projects/Sub").native()},
                                                    {elsewhere, (root_ / "Other").native()}})
                  .ok());

  ASSERT_TRUE(rename(root_ / "Projects", "Archive").ok());
  // Only the origins change, and only their leading part: Projects/Sub becomes Archive/Sub, while
  // Other stays. The keys keep their paths, because the notes in the bin do not move.
  EXPECT_EQ(load_recently_deleted_origins(data_),
            (RecentlyDeletedOrigins{{in_folder, (root_ / "Archive").native()},
                                    {below, (root_ / "Archive/Sub").native()},
                                    {elsewhere, (root_ / "Other").native()}}));
  // The move starts from the origins that the rename has just rewritten, so Archive/Sub has to
  // become Target/Archive/Sub.
  ASSERT_TRUE(move(root_ / "Archive", root_ / "Target").ok());
  EXPECT_EQ(load_recently_deleted_origins(data_),
            (RecentlyDeletedOrigins{{in_folder, (root_ / "Target/Archive").native()},
                                    {below, (root_ / "Target/Archive/Sub").native()},
                                    {elsewhere, (root_ / "Other").native()}}));
}

TEST_F(FolderCommandsTest, RenameFolderErrors) {
  tmp_.mkdir("Root/A");
  tmp_.mkdir("Root/B");
  tmp_.write("Root/n.md", "# n");
  ASSERT_EQ(::symlink((root_ / "A").c_str(), (root_ / "LinkToA").c_str()), 0);
  // Renaming tells the bad names apart with a text for each kind, where creating answers most of
  // them with one. The clash with n.md shows that a file blocks a name just as a folder does.
  // Apart from the note and Elsewhere, the rows try to rename the same folder A, so a rename that
  // went through would upset the rows after it.
  const struct {
    fs::path folder;
    std::string name;
    std::string error;
  } cases[] = {
      {root_ / "n.md", "x", "The selected item is not a folder."},
      {root_ / "A", "  ", "A folder name cannot be empty."},
      {root_ / "A", "x/y", "A folder name cannot contain / or \\."},
      {root_ / "A", "x\\y", "A folder name cannot contain / or \\."},
      {root_ / "A", "..", "“.” and “..” are reserved folder names."},
      {root_ / "A", " .hidden", "A folder name cannot start with a dot."},
      {root_ / "A", std::string("x\0y", 3), "Invalid folder name."},
      {root_ / "A", "B", "A folder with that name already exists."},
      {root_ / "A", "n.md", "A folder with that name already exists."},
      // A link that leads to the folder itself names the same folder, but renaming over it
      // would replace the link.
      {root_ / "A", "LinkToA", "A folder with that name already exists."},
      {tmp_.mkdir("Elsewhere"), "x", "Path is outside the configured folders."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(rename(c.folder, c.name)), c.error) << c.name;
  EXPECT_TRUE(fs::is_symlink(root_ / "LinkToA"));
  EXPECT_TRUE(fs::is_directory(root_ / "A"));
  // A name that could not be read hands on its own error instead of being judged as a folder name.
  EXPECT_EQ(
      rename_folder(app_, library_, watch_, {(root_ / "A").native(), fail("no name")}).message(),
      "no name");
}

TEST_F(FolderCommandsTest, RenamingARootKeepsItsPlaceAndItsICloudLink) {
  // The renamed root is the middle one of three. If it were removed and added again at the end,
  // the order would become Root, Third, Renamed, and the comparison below would fail.
  const fs::path second = add_root(tmp_.mkdir("Second"));
  const fs::path third = add_root(tmp_.mkdir("Third"));
  ASSERT_TRUE(link_workspace_root(library_, "workspace-2", second).ok());
  auto result = rename(second, "Renamed");
  ASSERT_TRUE(result.ok()) << result.message();
  const fs::path renamed = tmp_ / "Renamed";
  EXPECT_EQ(roots_file(), json::array({root_.native(), renamed.native(), third.native()}).dump());
  EXPECT_EQ(*synced_workspace_id_for_path(library_, renamed), "workspace-2");
  auto links = linked_workspace_ids(library_);
  ASSERT_TRUE(links.ok());
  // Exactly one link is left, so the link moved to the new path and no second one was made.
  EXPECT_EQ(*links, std::set<std::string>{"workspace-2"});
}

TEST_F(FolderCommandsTest, RenamingAFolderThatHoldsARootMovesTheRootAlong) {
  const fs::path inner = add_root(tmp_.mkdir("Outer/Inner"));
  add_root(tmp_.mkdir("Outer/Other"));
  ASSERT_TRUE(link_workspace_root(library_, "workspace-inner", inner).ok());
  // The outer folder is reachable as a root of its own.
  add_root(tmp_ / "Outer");
  auto result = rename(tmp_ / "Outer", "Moved");
  ASSERT_TRUE(result.ok()) << result.message();
  const fs::path moved = tmp_ / "Moved";
  // All three entries under the old path change while keeping their places: Outer/Inner,
  // Outer/Other and Outer itself, which was added last. Root, outside the renamed folder, stays
  // first.
  EXPECT_EQ(roots_file(), json::array({root_.native(), (moved / "Inner").native(),
                                       (moved / "Other").native(), moved.native()})
                              .dump());
  // The link was made for Outer/Inner, which was not the folder named in the command, yet it must
  // follow too.
  EXPECT_EQ(*synced_workspace_id_for_path(library_, moved / "Inner"), "workspace-inner");
}

TEST_F(FolderCommandsTest, MoveFolderMovesIdentifiersAndAnswersTheNewPath) {
  tmp_.write("Root/A/Sub/n.md", "# n");
  tmp_.mkdir("Root/B");
  const auto id = identity_for_path(library_, IdentityKind::kNote, root_ / "A/Sub/n.md");
  ASSERT_TRUE(id.ok());
  auto result = move(root_ / "A", root_ / "B");
  ASSERT_TRUE(result.ok()) << result.message();
  // The target is the folder to move into, so the new path is the target plus the folder's own
  // name.
  EXPECT_EQ(result->folder_path, root_ / "B/A");
  EXPECT_EQ(tree_text(result->trees), "Root[B[A[Sub]]]");
  EXPECT_EQ(note_id(root_ / "B/A/Sub/n.md"), *id);
  // Unlike a rename, a move has queued no request of its own by the time it returns.
  EXPECT_TRUE(sync_->requests().empty());
}

TEST_F(FolderCommandsTest, MoveFolderErrors) {
  tmp_.mkdir("Root/a/b");
  tmp_.write("Root/a/b/n.md", "# n");
  tmp_.mkdir("Root/c/b");
  tmp_.mkdir("Root/d");
  tmp_.write("Root/d/b", "a file of that name");
  const fs::path holder = tmp_.mkdir("Root/Holder");
  add_root(tmp_.mkdir("Root/Holder/Inner"));
  // Calling tutorial() here also builds the folder that the last row uses as its target.
  const fs::path tutorial_notes = tutorial() / "LaTeX";
  // The pairs are chosen by how folder and target relate. Moving a/b into a would leave it where
  // it is; moving a into a/b would put it below itself. The folder c already holds a folder named
  // b and d holds a file named b, and either one blocks the move of a/b.
  const struct {
    fs::path folder;
    fs::path target;
    std::string error;
  } cases[] = {
      {root_ / "a/b", root_ / "a", "That folder is already in the selected destination."},
      {root_ / "a", root_ / "a/b",
       "A folder cannot be moved into itself or one of its subfolders."},
      {root_ / "a", root_ / "a", "A folder cannot be moved into itself or one of its subfolders."},
      {root_ / "a/b", root_ / "c",
       "A folder with that name already exists in the selected destination."},
      {root_ / "a/b", root_ / "d",
       "A folder with that name already exists in the selected destination."},
      {root_ / "a/b/n.md", root_ / "c", "Only folders can be moved into folders."},
      {root_ / "a", root_ / "missing", "Only folders can be moved into folders."},
      {root_, root_ / "c", "Configured root folders cannot be moved from the app."},
      // Moving a folder that holds a root would leave the root list pointing nowhere.
      {holder, root_ / "c", "Configured root folders cannot be moved from the app."},
      {tutorial_notes, root_ / "c", "Tutorial folders can only be moved within the tutorial."},
      // The tutorial is rebuilt at every start: what is moved into it would be lost.
      {root_ / "a", tutorial_folder(data_),
       "Folders cannot be moved into the tutorial: it is reset when Kestova starts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(move(c.folder, c.target)), c.error) << c.folder << " -> " << c.target;
  }
  // The rows reuse the same folders, so these last checks cover the whole table: the note is still
  // in a/b, the file named b was not replaced and the inner root is still in its holder.
  EXPECT_EQ(tmp_.read("Root/a/b/n.md"), "# n");
  EXPECT_EQ(tmp_.read("Root/d/b"), "a file of that name");
  EXPECT_TRUE(fs::is_directory(holder / "Inner"));
}

// The tutorial is rebuilt at every start: a note or folder of the user's moved into it would be
// deleted then, whichever way it was moved there.
TEST_F(FolderCommandsTest, NothingOfTheUsersIsMovedIntoTheTutorial) {
  const fs::path tutorial_root = tutorial();
  const fs::path lessons = tutorial_root / "LaTeX";
  tmp_.write("Root/Mine.md", "mine");
  tmp_.write("Root/Box/Inside.md", "inside");
  const std::string note_refused =
      "Notes cannot be moved into the tutorial: it is reset when Kestova starts.";
  const std::string folder_refused =
      "Folders cannot be moved into the tutorial: it is reset when Kestova starts.";
  // The three ways of moving get the same signature, two paths in and an outcome text out, so that
  // one table can drive them all.
  const auto note = [&](const fs::path& from, const fs::path& to) {
    return outcome(move_note(app_, library_, watch_, {from.native(), to.native()}));
  };
  const auto folder = [&](const fs::path& from, const fs::path& to) {
    return outcome(move(from, to));
  };
  // A Markdown file dropped from the file manager and imported by moving it.
  const auto import = [&](const fs::path& from, const fs::path& to) {
    // The request names the target folder, the mode "move" and a single source file.
    const ImportMarkdownRequest request{to.native(), std::string("move"), {{from.native()}}};
    return outcome(import_markdown_files(library_, request, build_markdown_file));
  };
  // The rows run in order on one disk. The first six are refused and change nothing; the next two
  // put Demo.md and math.md into LaTeX, and the last takes LaTeX into Drawer. Both notes are
  // therefore expected under Drawer/LaTeX at the end, and changing the order of the last three
  // rows would break that.
  struct Case {
    const char* what;
    std::function<std::string(const fs::path&, const fs::path&)> move;
    fs::path from, to;
    std::string outcome;
  } cases[] = {
      {"note into the tutorial", note, root_ / "Mine.md", tutorial_root, note_refused},
      {"note into a tutorial folder", note, root_ / "Mine.md", lessons, note_refused},
      {"folder into the tutorial", folder, root_ / "Box", tutorial_root, folder_refused},
      {"folder into a tutorial folder", folder, root_ / "Box", lessons, folder_refused},
      {"imported note into the tutorial", import, root_ / "Mine.md", tutorial_root, note_refused},
      {"imported note into a tutorial folder", import, root_ / "Box/Inside.md", lessons,
       note_refused},
      // Within the tutorial everything still moves.
      {"tutorial note within it", note, tutorial_root / "Demo.md", lessons, "ok"},
      {"imported tutorial note within it", import, tutorial_root / "math.md", lessons, "ok"},
      {"tutorial folder within it", folder, lessons, tutorial_root / "Drawer", "ok"},
  };
  // Drawer must exist before the loop, because a folder can only be moved into an existing folder.
  fs::create_directory(tutorial_root / "Drawer");
  for (const auto& c : cases) EXPECT_EQ(c.move(c.from, c.to), c.outcome) << c.what;
  // An error text alone would not show that the refused notes stayed put, so their old places are
  // read as well.
  EXPECT_EQ(tmp_.read("Root/Mine.md"), "mine");
  EXPECT_EQ(tmp_.read("Root/Box/Inside.md"), "inside");
  EXPECT_TRUE(fs::exists(tutorial_root / "Drawer/LaTeX/Demo.md"));
  EXPECT_TRUE(fs::exists(tutorial_root / "Drawer/LaTeX/math.md"));
}

TEST_F(FolderCommandsTest, FoldersMoveFreelyWithinTheTutorial) {
  const fs::path tutorial_root = tutorial();
  const fs::path target = tutorial_root / "Drawer";
  fs::create_directory(target);
  // The same rule with the library's folder command alone, without notes moved beforehand.
  auto result = move(tutorial_root / "LaTeX", target);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_TRUE(fs::is_directory(target / "LaTeX"));
}

// The watchers name no note of a folder these commands rename, move or delete, so the commands
// tell every window of each note below it themselves: a note window showing one must follow it,
// or show it gone, and never write it back where it was. Each step: the events, sorted, as
// "action path -> movedTo" (paths relative to the root), "" when none.
TEST_F(FolderCommandsTest, FolderCommandsTellEveryWindowOfTheNotesInside) {
  // Takes the events recorded since the last call and turns them into one line of text. Clearing
  // the recorder at the end keeps each step's events apart, and sorting makes the comparison
  // independent of the order in which the notes were visited.
  const auto events = [&] {
    std::vector<std::string> lines;
    for (const json& event : app_->payloads("notes:note-file-changed")) {
      const auto relative = [&](const json& path) {
        // Works on the path text alone, so it also serves for paths that no longer exist on disk.
        return fs::path(path.get<std::string>()).lexically_relative(root_).native();
      };
      std::string line = event["action"].get<std::string>() + " " + relative(event["path"]);
      if (event.contains("movedTo")) line += " -> " + relative(event["movedTo"]);
      EXPECT_EQ(event["fromApp"], true) << line;
      lines.push_back(line);
    }
    app_->clear();
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "; ") + line;
    return out;
  };
  // Only two entries in A count as notes: n.md and the hidden .m.md one level down. The picture
  // and the folder named Folder.md must bring no event, although the latter ends like a note.
  tmp_.write("Root/A/n.md", "# n");
  tmp_.write("Root/A/Sub/.m.md", "# m");
  tmp_.write("Root/A/pic.png", "png");
  tmp_.mkdir("Root/A/Folder.md");
  tmp_.mkdir("Root/Target");
  tmp_.write("Root/C/n.md", "# n");
  tmp_.write("Root/C/Sub/.m.md", "# m");

  // Deleted first: a folder renamed or moved in this fixture and then deleted leaves the watcher's
  // debounced job waiting in the sync scheduler at the end of the test; it holds the library, which
  // holds the scheduler, and LeakSanitizer reports the cycle.
  ASSERT_TRUE(remove(root_ / "C").ok());
  EXPECT_EQ(events(), "deleted C/Sub/.m.md; deleted C/n.md");

  // Succeeds without moving anything, so the windows have nothing to follow.
  ASSERT_TRUE(rename(root_ / "A", "A").ok());
  EXPECT_EQ(events(), "") << "renamed to its own name";
  EXPECT_EQ(outcome(move(root_ / "A", root_ / "A/Sub")),
            "A folder cannot be moved into itself or one of its subfolders.");
  EXPECT_EQ(events(), "") << "refused";

  ASSERT_TRUE(rename(root_ / "A", "B").ok());
  // A rename is told as the deletion of the old path with the new path in movedTo. A real
  // deletion, as for C above, comes without movedTo.
  EXPECT_EQ(events(), "deleted A/Sub/.m.md -> B/Sub/.m.md; deleted A/n.md -> B/n.md");
  // Starts from B, the name given by the rename before, so the old paths in these events begin
  // with B and no longer with A.
  ASSERT_TRUE(move(root_ / "B", root_ / "Target").ok());
  EXPECT_EQ(events(), "deleted B/Sub/.m.md -> Target/B/Sub/.m.md; deleted B/n.md -> Target/B/n.md");
}

// Runs the same refusals through both ways of renaming without replacing, then lets each of them
// succeed once the target is free. The refusals cover a file over a file, a filled folder over an
// empty one and a file over a dangling link.
TEST(RenameNoReplace, NeverReplacesWhatIsAtTheTarget) {
  testing::TempDir tmp;
  tmp.write("file", "mine");
  tmp.write("other", "theirs");
  tmp.mkdir("folder/inside");
  tmp.mkdir("empty");
  ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
  // A plain rename would replace "other", the empty folder and the dangling link.
  for (const auto& rename : {rename_no_replace, TEST_rename_without_flag}) {
    EXPECT_EQ(rename(tmp / "file", tmp / "other"), std::errc::file_exists);
    EXPECT_EQ(rename(tmp / "folder", tmp / "empty"), std::errc::file_exists);
    EXPECT_EQ(rename(tmp / "file", tmp / "dangling"), std::errc::file_exists);
    // The second function runs on the same entries, so the first must have left each of them in
    // place.
    EXPECT_EQ(tmp.read("file"), "mine");
    EXPECT_EQ(tmp.read("other"), "theirs");
    EXPECT_TRUE(fs::is_directory(tmp / "folder/inside"));
    EXPECT_TRUE(fs::is_empty(tmp / "empty"));
  }
  // The result converts to false when there is no error, so EXPECT_FALSE means here that the
  // rename worked.
  EXPECT_FALSE(rename_no_replace(tmp / "file", tmp / "renamed"));
  // Undoes the rename above, which is why "file" is expected under its first name again and
  // "renamed" is gone.
  EXPECT_FALSE(TEST_rename_without_flag(tmp / "renamed", tmp / "file"));
  EXPECT_FALSE(TEST_rename_without_flag(tmp / "folder", tmp / "moved"));
  EXPECT_EQ(tmp.read("file"), "mine");
  EXPECT_FALSE(fs::exists(tmp / "renamed"));
  // The folder was moved with its content, not made anew at the target.
  EXPECT_TRUE(fs::is_directory(tmp / "moved/inside"));
  EXPECT_FALSE(fs::exists(tmp / "folder"));
}

}  // namespace
}  // namespace kestova
