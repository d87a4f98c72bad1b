/*
 * Tests the store that maps note, folder, asset and workspace paths to lasting identifiers,
 * together with its JSON file and the journal beside it. Most tests change the store through the
 * library functions, then check the in-memory document, the file on disk, or both after loading
 * the store afresh. Deleting the file first shows whether an operation writes: if the file is
 * still absent afterwards, nothing was saved. The store keeps its state in memory and shares it
 * between copies of the context, so only a reload shows what really reached the disk.
 */
#include "library/identity_store.h"

#include <regex>

#include <gtest/gtest.h>

#include "library/identity_journal.h"
#include "library/library_context.h"
#include "library/roots.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;
using Kind = IdentityKind;

// Holds one store over a data folder in a temporary directory. Loading happens only in reopen(),
// so a test that writes the file by hand has to call it before the store sees the new content.
class IdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    reopen();
  }

  // Reads the store from the data folder again, as a new process would.
  void reopen() {
    // The new context replaces the whole old one, including a changed data_dir and the journal
    // threshold set by TEST_journal_from. A test that wants journaling after a reload has to set
    // the threshold again.
    library_ = LibraryContext{.data_dir = data_, .identity_store = load_identity_store(data_)};
  }

  fs::path file() const { return data_ / kIdentityStoreFile; }
  fs::path journal() const { return data_ / kIdentityJournalFile; }
  std::string file_text() const { return tmp_.read(file()); }
  // Removes the file, so that a test can tell whether an operation writes it again.
  void forget_file() { fs::remove(file()); }
  bool written() const { return fs::exists(file()); }

  // Returns a copy, so a document taken earlier does not follow later changes.
  IdentityDocument doc() const { return *library_.identity_store->snapshot(); }

  // Makes an identifier if the path has none, so it may write to disk; find() below only looks. A
  // failure is recorded and gives an empty string, which lets the test go on.
  std::string id(Kind kind, const fs::path& path) {
    auto got = identity_for_path(library_, kind, path);
    EXPECT_TRUE(got.ok()) << got.message();
    return got.ok() ? *got : "";
  }
  // Dereferences the result without a check, so it suits only a working store. Tests of a broken
  // store call find_identity directly and read its message.
  std::optional<std::string> find(Kind kind, const fs::path& path) {
    return *find_identity(library_, kind, path);
  }
  // The folder `rest` below the fixture, created, and the root list set to `roots` of them.
  void set_roots(std::initializer_list<fs::path> roots) {
    // The folders are really created, since a root that does not exist is not kept in the list.
    // The assertion below ends only this helper, not the test that called it.
    std::vector<fs::path> list;
    for (const auto& root : roots) list.push_back(tmp_.mkdir(root));
    ASSERT_TRUE(save_folder_roots(data_, list).ok());
  }

  TempDir tmp_;
  fs::path data_;
  LibraryContext library_;
};

TEST_F(IdentityStoreTest, AskingTwiceGivesTheSameIdentifierAndWritesOnce) {
  // The pattern is that of a random UUID in lower case: version digit 4 and a variant digit from 8
  // to b.
  const std::string first = id(Kind::kNote, "/r/n.md");
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The store still knows the note from memory, so asking again must find it without bringing the
  // file back.
  forget_file();
  EXPECT_EQ(id(Kind::kNote, "/r/n.md"), first);
  EXPECT_FALSE(written());
  // Kinds are separate maps, and /r/n.md/ is another key.
  EXPECT_NE(id(Kind::kFolder, "/r/n.md"), first);
  EXPECT_NE(id(Kind::kNote, "/r/n.md/"), first);
}

TEST_F(IdentityStoreTest, FirstSaveWritesAllSixMembersInKeyOrder) {
  const std::string note = id(Kind::kNote, "/r/n.md");
  // The exact text matters: keys sorted, an indent of two spaces, empty maps written out and no
  // newline at the end.
  EXPECT_EQ(file_text(),
            "{\n  \"assets\": {},\n  \"folders\": {},\n  \"notes\": {\n    \"/r/n.md\": \"" + note +
                "\"\n  },\n  \"schemaVersion\": 2,\n  \"syncedWorkspaces\": {},\n  "
                "\"workspaces\": {}\n}");
}

TEST_F(IdentityStoreTest, NewIdentifiersOfALargeStoreAreJournaledAndFoldedInAtStart) {
  // Lowers the size from which new identifiers go to the journal to one, so that a tiny store
  // behaves like a large one.
  library_.identity_store->TEST_journal_from(1);
  const std::string a = id(Kind::kNote, "/r/a.md");  // no file yet: written whole
  const std::string whole = file_text();
  const std::vector<IdentityKey> keys = {{Kind::kNote, "/r/b.md"}, {Kind::kFolder, "/r"}};
  const auto ids = identities_for_paths(library_, keys);
  const std::string c = id(Kind::kAsset, "/r/c.png");
  // The batch and the single call after it both went to the journal, so the main file still holds
  // only a.md.
  EXPECT_EQ(file_text(), whole);
  // The journal starts with a header that ties it to the file it extends; the next test relies on
  // a journal being ignored when that no longer matches.
  EXPECT_EQ(tmp_.read(journal()).substr(0, 12), "{\"extends\":\"");

  reopen();
  EXPECT_EQ(find(Kind::kNote, "/r/a.md"), a);
  EXPECT_EQ(find(Kind::kNote, "/r/b.md"), *ids[0]);
  EXPECT_EQ(find(Kind::kFolder, "/r"), *ids[1]);
  EXPECT_EQ(find(Kind::kAsset, "/r/c.png"), c);
  // Folded into the file, which reads the same without the journal.
  EXPECT_FALSE(fs::exists(journal()));
  // Reading the file alone gives the same document as the store in memory, so nothing still
  // depends on the removed journal.
  EXPECT_EQ(*parse_identity_document(file_text()), doc());
}

TEST_F(IdentityStoreTest, AJournalCutShortOrOutdatedByAWholeWriteLosesNothingAndRevivesNothing) {
  library_.identity_store->TEST_journal_from(1);
  // With no file yet this one is written whole; b.md is then the first entry that goes to the
  // journal.
  id(Kind::kNote, "/r/a.md");
  const std::string b = id(Kind::kNote, "/r/b.md");
  // A crash in the middle of the next append leaves a line cut short.
  tmp_.write(journal(), tmp_.read(journal()) + "[\"notes\",\"/r/c.md\",\"C");
  reopen();
  // The complete line before the damaged one still counts, and only the unfinished entry for c.md
  // is dropped.
  EXPECT_EQ(find(Kind::kNote, "/r/b.md"), b);
  EXPECT_EQ(find(Kind::kNote, "/r/c.md"), std::nullopt);

  // A crash after a whole write but before the journal's removal leaves a journal that no
  // longer extends the file: what the whole write moved away stays away.
  library_.identity_store->TEST_journal_from(1);
  const std::string d = id(Kind::kNote, "/r/d.md");
  // Kept so that it can be put back after the move, which is the state a crash between the two
  // steps would leave.
  const std::string left_behind = tmp_.read(journal());
  // The journal only adds new identifiers. A move also takes an entry away, so it writes the whole
  // file and then removes the journal.
  ASSERT_TRUE(move_note_identity(library_, "/r/d.md", "/r/e.md").ok());
  EXPECT_FALSE(fs::exists(journal()));
  tmp_.write(journal(), left_behind);
  reopen();
  // Had the old journal been replayed, d.md would have its identifier back and share it with e.md.
  EXPECT_EQ(find(Kind::kNote, "/r/d.md"), std::nullopt);
  EXPECT_EQ(find(Kind::kNote, "/r/e.md"), d);

  // Changes that cancel out leave the file as the journal found it: dropping the journal is
  // the whole write.
  library_.identity_store->TEST_journal_from(1);
  id(Kind::kNote, "/r/f.md");
  const std::string whole = file_text();
  ASSERT_TRUE(forget_note_identity(library_, "/r/f.md").ok());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(file_text(), whole);
  reopen();
  EXPECT_EQ(find(Kind::kNote, "/r/f.md"), std::nullopt);
  EXPECT_EQ(find(Kind::kNote, "/r/b.md"), b);
}

TEST_F(IdentityStoreTest, AJournalThatCannotBeWrittenGivesWayToTheWholeFile) {
  library_.identity_store->TEST_journal_from(1);
  id(Kind::kNote, "/r/a.md");
  // A directory in the journal's place makes opening it for appending fail, whatever the
  // permissions of the user running the test.
  fs::create_directories(journal());  // cannot be opened for writing
  const std::string b = id(Kind::kNote, "/r/b.md");
  // The identifier has to be in the main file itself, because no journal could take it.
  EXPECT_NE(file_text().find(b), std::string::npos);
}

TEST(IdentityDocumentTest, ReadsOnlyValidDocuments) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The version must be an integer from 0 to 255, so 255 passes while 256, -1 and 2.0 do not.
  // Unknown members and missing ones are accepted, but a known member of the wrong type, null
  // included, spoils the whole document. A path may repeat inside a map, whereas the map itself
  // may not appear twice. Whitespace may follow the document but other text may not, and invalid
  // UTF-8 is refused.
  const Case cases[] = {
      {"{}", true},
      {"{\"schemaVersion\": 255, \"notes\": {\"/a\": \"x\"}} \n", true},
      {"{\"schemaVersion\": 1, \"other\": [1]}", true},
      {"{\"notes\": {\"/a\": \"x\", \"/a\": \"y\"}}", true},
      {"{\"schemaVersion\": 256}", false},
      {"{\"schemaVersion\": 300}", false},
      {"{\"schemaVersion\": -1}", false},
      {"{\"schemaVersion\": 2.0}", false},
      {"{\"schemaVersion\": \"2\"}", false},
      {"{\"notes\": {\"/a\": 5}}", false},
      {"{\"folders\": []}", false},
      {"{\"assets\": null}", false},
      {"{\"notes\": {}, \"notes\": {}}", false},
      {"[]", false},
      {"{} x", false},
      {"{\"notes\": {\"/a\": \"\xFF\"}}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_identity_document(c.text).has_value(), c.valid) << c.text;
  }
  // For a repeated path the last value wins.
  EXPECT_EQ(parse_identity_document("{\"notes\": {\"/a\": \"x\", \"/a\": \"y\"}}")->notes.at("/a"),
            "y");
}

TEST_F(IdentityStoreTest, OlderDocumentIsUpgradedOnSaveKeepingWorkspaces) {
  tmp_.write(file(),
             R"({"schemaVersion": 1, "legacy": true, "workspaces": {"/w": "W"},
                 "notes": {"/r/n.md": "N"}})");
  reopen();
  // Loading keeps the old version number in memory; only the save below raises it to 2.
  EXPECT_EQ(doc().schema_version, 1);
  EXPECT_EQ(find(Kind::kNote, "/r/n.md"), "N");
  // Any new identifier will do here: it forces a save, which drops the unknown member but carries
  // the workspaces over unchanged.
  id(Kind::kFolder, "/r");
  const json saved = json::parse(file_text());
  EXPECT_EQ(saved["schemaVersion"], 2);
  EXPECT_FALSE(saved.contains("legacy"));
  EXPECT_EQ(saved["workspaces"], json({{"/w", "W"}}));
  EXPECT_EQ(saved["notes"], json({{"/r/n.md", "N"}}));
}

// An unusable file starts an empty store, but its identifiers are kept aside, not overwritten.
TEST_F(IdentityStoreTest, InvalidFileIsKeptAsideBeforeTheFirstSave) {
  // Well-formed JSON, but version 300 is out of range, so the whole document is refused, including
  // its valid note entry.
  const std::string broken = R"({"schemaVersion": 300, "notes": {"/r/n.md": "N"}})";
  tmp_.write(file(), broken);
  reopen();
  EXPECT_EQ(doc(), IdentityDocument{});
  EXPECT_EQ(file_text(), broken);  // untouched until something is saved

  const std::string fresh = id(Kind::kNote, "/r/n.md");
  // The refused document is not mined for identifiers: the note gets a new one instead of N.
  EXPECT_NE(fresh, "N");
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(data_)) {
    if (entry.path().filename().native().starts_with("workspace-identities.json.invalid-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tmp_.read(aside[0]), broken);
  EXPECT_EQ(json::parse(file_text())["notes"]["/r/n.md"], fresh);

  // Only once: the next save simply replaces the now valid file.
  id(Kind::kNote, "/r/m.md");
  // Two entries are the store's file and the one copy set aside; a second copy would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 2);
}

TEST_F(IdentityStoreTest, FailedSaveKeepsTheNewIdentifierInMemory) {
  // A plain file where a folder is needed means the data folder below it can be neither created
  // nor written.
  tmp_.write("blocker", "");
  library_.data_dir = tmp_ / "blocker/data";
  EXPECT_FALSE(identity_for_path(library_, Kind::kNote, "/r/n.md").ok());
  const auto kept = find(Kind::kNote, "/r/n.md");
  ASSERT_TRUE(kept.has_value());
  // This call succeeds although the folder still cannot be written, because a known identifier
  // needs no save. A retry therefore gets the same identifier rather than a second one.
  EXPECT_EQ(id(Kind::kNote, "/r/n.md"), *kept);
}

TEST_F(IdentityStoreTest, ABatchAssignsLikeSingleCallsWithOneWrite) {
  const std::string known = id(Kind::kNote, "/r/known.md");
  // Mixes a known key, a new one, the same new one again, another kind, and a workspace, which
  // cannot be given an identifier this way.
  const std::vector<IdentityKey> keys = {{Kind::kNote, "/r/known.md"},
                                         {Kind::kNote, "/r/new.md"},
                                         {Kind::kFolder, "/r"},
                                         {Kind::kNote, "/r/new.md"},
                                         {Kind::kWorkspace, "/r"}};
  auto ids = identities_for_paths(library_, keys);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(*ids[0], known);
  EXPECT_EQ(*ids[1], *ids[3]);  // the same key twice gets one identifier
  EXPECT_NE(*ids[1], *ids[2]);
  // The refusal stays with its own key: the other four answers are good, and the store goes on
  // working.
  EXPECT_EQ(ids[4].message(), IdentityStore::kUpdateMessage);
  EXPECT_EQ(find(Kind::kFolder, "/r"), *ids[2]);
  reopen();  // saved
  EXPECT_EQ(find(Kind::kNote, "/r/new.md"), *ids[1]);

  // Nothing new: nothing written.
  forget_file();
  // Leaves out the workspace key, so all four remaining keys are already known.
  ids = identities_for_paths(library_, std::span(keys).first(4));
  EXPECT_EQ(*ids[1], *find(Kind::kNote, "/r/new.md"));
  EXPECT_FALSE(written());
}

TEST_F(IdentityStoreTest, AFailedBatchSaveFailsOnlyTheNewKeys) {
  const std::string known = id(Kind::kNote, "/r/known.md");
  tmp_.write("blocker", "");
  library_.data_dir = tmp_ / "blocker/data";
  const std::vector<IdentityKey> keys = {{Kind::kNote, "/r/known.md"}, {Kind::kNote, "/r/new.md"}};
  // The answers are separate results: the known key needs no save and succeeds, while the new one
  // reports the failure.
  auto ids = identities_for_paths(library_, keys);
  EXPECT_EQ(*ids[0], known);
  EXPECT_FALSE(ids[1].ok());
  // As with one key, the new identifier stays in memory and comes back without a write.
  EXPECT_EQ(*identities_for_paths(library_, keys)[1], *find(Kind::kNote, "/r/new.md"));

  library_.identity_store->TEST_fail_next_operation();
  // An abnormal failure differs from a failed save: every key gets the error, even those already
  // in memory.
  for (const auto& answer : identities_for_paths(library_, keys)) {
    EXPECT_EQ(answer.message(), IdentityStore::kUpdateMessage);
  }
}

TEST_F(IdentityStoreTest, WorkspacesOfManyPathsFollowTheDeepestRoot) {
  set_roots({"r", "r/inner", "s"});
  ASSERT_TRUE(link_workspace_root(library_, "W", tmp_ / "r").ok());
  // One path for each case: under the linked root, under an unlinked root nested in it, under a
  // separate unlinked root, and under no root.
  const std::vector<fs::path> list = {tmp_ / "r/n.md", tmp_ / "r/inner/n.md", tmp_ / "s/n.md",
                                      "/elsewhere/n.md"};
  auto ids = synced_workspace_ids_for_paths(library_, list);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::optional<std::string>>{"W", std::nullopt, std::nullopt,
                                                           std::nullopt}));
  // The batch and the single lookup must agree for each path.
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(*synced_workspace_id_for_path(library_, list[i]), (*ids)[i]) << list[i];
  }
}

TEST_F(IdentityStoreTest, MovingANoteKeepsOrMakesItsIdentifier) {
  const std::string n = id(Kind::kNote, "/r/a.md");
  ASSERT_TRUE(move_note_identity(library_, "/r/a.md", "/r/b.md").ok());
  EXPECT_EQ(find(Kind::kNote, "/r/a.md"), std::nullopt);
  EXPECT_EQ(find(Kind::kNote, "/r/b.md"), n);

  // From a path without an identifier onto one that holds X: a fresh one, not X.
  const std::string x = id(Kind::kNote, "/r/x.md");
  ASSERT_TRUE(move_note_identity(library_, "/r/none.md", "/r/x.md").ok());
  EXPECT_NE(find(Kind::kNote, "/r/x.md"), x);

  // Onto a path that already holds the note's identifier (an outside edit made the duplicate):
  // the old entry goes, and nothing needs writing.
  tmp_.write(file(), R"({"notes": {"/r/a.md": "N", "/r/b.md": "N"}})");
  reopen();
  forget_file();
  // The target already maps to N, so only the source entry is removed from memory, and that alone
  // does not cause a save.
  ASSERT_TRUE(move_note_identity(library_, "/r/a.md", "/r/b.md").ok());
  EXPECT_FALSE(written());
  EXPECT_EQ(doc().notes, (std::map<std::string, std::string>{{"/r/b.md", "N"}}));
}

TEST_F(IdentityStoreTest, MovingAFolderRebasesEverythingBelowIt) {
  const std::string f = id(Kind::kFolder, "/r/a");
  const std::string n = id(Kind::kNote, "/r/a/n.md");
  const std::string a = id(Kind::kAsset, "/r/a/images/p.png");
  // Shares the text "/r/a" with the moved folder but is not inside it, so a plain prefix
  // comparison would wrongly rename it to "/r/bb/m.md".
  const std::string m = id(Kind::kNote, "/r/ab/m.md");
  ASSERT_TRUE(move_folder_identities(library_, "/r/a", "/r/b").ok());

  const IdentityDocument d = doc();
  // Identifiers stay and only the start of each path changes, for example "/r/a/images/p.png" to
  // "/r/b/images/p.png".
  EXPECT_EQ(d.folders, (std::map<std::string, std::string>{{"/r/b", f}}));
  EXPECT_EQ(d.notes, (std::map<std::string, std::string>{{"/r/ab/m.md", m}, {"/r/b/n.md", n}}));
  EXPECT_EQ(d.assets, (std::map<std::string, std::string>{{"/r/b/images/p.png", a}}));

  // A folder without an identifier arrives with one; the save happens even with nothing below.
  forget_file();
  ASSERT_TRUE(move_folder_identities(library_, "/r/plain", "/r/renamed").ok());
  EXPECT_TRUE(written());
  EXPECT_TRUE(find(Kind::kFolder, "/r/renamed").has_value());
  EXPECT_FALSE(find(Kind::kFolder, "/r/plain").has_value());
}

TEST_F(IdentityStoreTest, ForgettingUnderAFolderComparesComponents) {
  id(Kind::kFolder, "/r/a");
  id(Kind::kNote, "/r/a/x/y.md");
  const std::string ab = id(Kind::kFolder, "/r/ab");
  ASSERT_TRUE(forget_identities_under(library_, "/r/a").ok());
  // "/r/ab" survives because whole path components are compared, not characters.
  EXPECT_EQ(doc().folders, (std::map<std::string, std::string>{{"/r/ab", ab}}));
  EXPECT_TRUE(doc().notes.empty());

  forget_file();
  // Forgetting something that is not there counts as success and saves nothing, so callers need
  // not look first.
  ASSERT_TRUE(forget_identities_under(library_, "/r/a").ok());
  ASSERT_TRUE(forget_note_identity(library_, "/r/none.md").ok());
  ASSERT_TRUE(forget_identity(library_, Kind::kFolder, "no-such-id").ok());
  EXPECT_FALSE(written());
}

TEST_F(IdentityStoreTest, OnlyTheDeepestRootDecidesTheWorkspace) {
  set_roots({"r", "r/inner"});
  ASSERT_TRUE(link_workspace_root(library_, "W", tmp_ / "r").ok());
  EXPECT_EQ(*synced_workspace_id_for_path(library_, tmp_ / "r/n.md"), "W");
  EXPECT_EQ(*synced_workspace_id_for_path(library_, tmp_ / "r"), "W");
  // r/inner is a root of its own without a link, and it does not inherit the workspace of the root
  // around it.
  EXPECT_EQ(*synced_workspace_id_for_path(library_, tmp_ / "r/inner/n.md"), std::nullopt);
  // "rest" starts with the letter r but is a sibling of that root, not a folder below it.
  EXPECT_EQ(*synced_workspace_id_for_path(library_, tmp_ / "rest/n.md"), std::nullopt);
  EXPECT_EQ(*path_for_identity(library_, Kind::kWorkspace, "W"), tmp_ / "r");
  // An unknown workspace is an empty answer, not an error.
  EXPECT_EQ(*path_for_identity(library_, Kind::kWorkspace, "V"), std::nullopt);
}

TEST_F(IdentityStoreTest, LinkingRefusesConflictsWithTheirTexts) {
  set_roots({"r", "x"});
  const fs::path r = tmp_ / "r", x = tmp_ / "x";
  ASSERT_TRUE(link_workspace_root(library_, "W", r).ok());
  forget_file();
  // Repeating an existing link succeeds without a save.
  EXPECT_TRUE(link_workspace_root(library_, "W", r).ok());
  EXPECT_FALSE(written());

  EXPECT_EQ(link_workspace_root(library_, "V", r).message(),
            "That local root is already linked to a different iCloud workspace.");
  EXPECT_EQ(link_workspace_root(library_, "W", x).message(),
            "This iCloud workspace is already linked to " + r.native() + " on this device.");
  // Neither refused call left a trace: only the first link exists.
  EXPECT_EQ(*linked_workspace_ids(library_), std::set<std::string>{"W"});

  // Once /r is no longer configured, its link moves to the new root and is left out meanwhile.
  set_roots({"x"});
  EXPECT_EQ(*linked_workspace_ids(library_), std::set<std::string>{});
  ASSERT_TRUE(link_workspace_root(library_, "W", x).ok());
  // The entry for the old root was replaced, not joined by a second one, so the workspace still
  // has a single root.
  EXPECT_EQ(doc().synced_workspaces, (std::map<std::string, std::string>{{x.native(), "W"}}));
}

TEST_F(IdentityStoreTest, ForgettingAWorkspaceUnlinksEveryRoot) {
  set_roots({"a", "b"});
  // Two roots with one workspace only arise from outside edits of the file.
  tmp_.write(file(), json{{"syncedWorkspaces",
                           {{(tmp_ / "a").native(), "W"}, {(tmp_ / "b").native(), "W"}}}}
                         .dump());
  reopen();
  // The workspace is searched by value, so both entries that hold W have to go, not just the first
  // one found.
  ASSERT_TRUE(forget_identity(library_, Kind::kWorkspace, "W").ok());
  EXPECT_TRUE(doc().synced_workspaces.empty());
}

TEST_F(IdentityStoreTest, BindingMovesOrRefusesAnIdentifier) {
  const std::string held = id(Kind::kNote, "/r/n.md");
  forget_file();
  // The last argument says whether a different identifier already at the path may be replaced.
  // Without it the call is refused, while binding the identifier already there succeeds and saves
  // nothing.
  EXPECT_EQ(bind_identity(library_, Kind::kNote, "/r/n.md", "R", false).message(),
            "The synced item conflicts with a different local item at the same path.");
  EXPECT_TRUE(bind_identity(library_, Kind::kNote, "/r/n.md", held, false).ok());
  EXPECT_FALSE(written());

  ASSERT_TRUE(bind_identity(library_, Kind::kNote, "/r/other.md", "R", false).ok());
  // R pushes out the identifier n.md had and also leaves other.md, so one entry remains and R
  // never belongs to two paths.
  ASSERT_TRUE(bind_identity(library_, Kind::kNote, "/r/n.md", "R", true).ok());
  EXPECT_EQ(doc().notes, (std::map<std::string, std::string>{{"/r/n.md", "R"}}));

  // Without replace, an identifier held elsewhere moves to a free path.
  ASSERT_TRUE(bind_identity(library_, Kind::kNote, "/r/free.md", "R", false).ok());
  EXPECT_EQ(doc().notes, (std::map<std::string, std::string>{{"/r/free.md", "R"}}));
}

TEST_F(IdentityStoreTest, AnAbnormalFailureBreaksTheStoreForGood) {
  id(Kind::kNote, "/r/n.md");
  library_.identity_store->TEST_fail_next_operation();
  // The forced failure marks the store as broken, and the calls that follow fail without another
  // one being forced.
  EXPECT_EQ(identity_for_path(library_, Kind::kNote, "/r/m.md").message(),
            IdentityStore::kUpdateMessage);
  // Even a note that was stored before the failure can no longer be read. Lookups report the read
  // message and changes the update message.
  EXPECT_EQ(find_identity(library_, Kind::kNote, "/r/n.md").message(), IdentityStore::kReadMessage);
  EXPECT_EQ(linked_workspace_ids(library_).message(), IdentityStore::kReadMessage);
  EXPECT_EQ(forget_note_identity(library_, "/r/n.md").message(), IdentityStore::kUpdateMessage);
  // A copy of LibraryContext shares the broken store.
  LibraryContext copy = library_;
  // Copying the context copies only the handle to the store, so it is no way round the failure.
  EXPECT_EQ(path_for_identity(copy, Kind::kNote, "x").message(), IdentityStore::kReadMessage);
}

}  // namespace
}  // namespace kestova
