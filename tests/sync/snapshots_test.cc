#include "sync/snapshots.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "library/identity_store.h"
#include "library/roots.h"
#include "support/without_file_override.h"
#include "sync/sync_fixture.h"
#include "sync/sync_problems.h"

namespace kestova {
namespace {

using testing::query;

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
    auto opened = testing::open_test_library(data_);
    library_ = opened.library;
    engine_ = opened.engine;
  }
  void link() { ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok()); }

  SyncRepository& repo() { return engine_->repository(); }
  std::string rows(const std::string& sql) { return query(repo(), sql); }
  // The recorded entities: type, relative path ("-" for none) and "deleted" for tombstones, one
  // per line, sorted.
  std::string entities() {
    return rows(
        "SELECT entity_type || ' ' || COALESCE(json_extract(payload_json, '$.relativePath'), '-')"
        " || CASE WHEN deleted_at_ms IS NULL THEN '' ELSE ' deleted' END"
        " FROM sync_entities ORDER BY 1");
  }
  std::string snapshot() {
    Status s = record_all_workspace_snapshots(*engine_, library_);
    return s.ok() ? "ok" : s.message();
  }

  testing::TempDir tmp_;
  fs::path data_, root_;
  LibraryContext library_;
  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(SnapshotTest, WithoutALinkedRootNothingIsWritten) {
  tmp_.write("Root/a.md", "a");
  EXPECT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_entities"), "0");
  std::error_code ec;
  EXPECT_FALSE(fs::exists(data_ / "notes-metadata.json", ec));

  ASSERT_TRUE(save_folder_roots(data_, {}).ok());
  EXPECT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_entities"), "0");
}

TEST_F(SnapshotTest, RecordsEveryFolderNoteAndAttachmentButNeverFollowsLinks) {
  link();
  tmp_.write("Root/a.md", "a");
  tmp_.write("Root/B.MD", "b");
  tmp_.write("Root/c.markdown", "c");
  tmp_.write("Root/.md", "hidden");
  tmp_.write("Root/.DS_Store", "x");
  tmp_.write("Root/.gitignore", "x");
  tmp_.write("Root/.git/config", "x");
  tmp_.write("Root/.a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", "half a save");
  tmp_.write("Root/.github/ci.md", "ci");
  tmp_.write("Root/Sub/images/p.png", "png");
  tmp_.write("Outside/o.md", "o");
  fs::create_symlink(tmp_ / "Outside/o.md", root_ / "link.md");
  fs::create_directory_symlink(tmp_ / "Outside", root_ / "LinkedFolder");

  EXPECT_EQ(snapshot(), "ok");
  EXPECT_EQ(entities(),
            "asset .gitignore\n"
            "asset .md\n"
            "asset Sub/images/p.png\n"
            "asset c.markdown\n"
            "folder \n"
            "folder .github\n"
            "folder Sub\n"
            "folder Sub/images\n"
            "metadata-definitions -\n"
            "note .github/ci.md\n"
            "note B.MD\n"
            "note a.md\n"
            "workspace -");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.name') FROM sync_entities"
                 " WHERE entity_type = 'workspace'"),
            "Root");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox"), "13");

  // An unchanged tree writes nothing more.
  EXPECT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox"), "13");
}

TEST_F(SnapshotTest, TheNotesMetadataIsStoredByIdentityAndRecordedLast) {
  link();
  tmp_.write("Root/a.md", "a");
  ASSERT_TRUE(write_app_json(data_, "notes-metadata.json",
                             {{"availableTags", {"x"}},
                              {"notes", {{(root_ / "a.md").native(), {{"pinned", true}}}}}})
                  .ok());
  EXPECT_EQ(snapshot(), "ok");
  auto note_id = find_identity(library_, IdentityKind::kNote, root_ / "a.md");
  ASSERT_TRUE(note_id.ok() && note_id->has_value());
  const json stored = read_app_json(data_, "notes-metadata.json", nullptr);
  EXPECT_EQ(stored["schemaVersion"], 2);
  EXPECT_EQ(stored["notes"], json({{**note_id, {{"pinned", true}}}}));
  EXPECT_EQ(
      rows("SELECT entity_id, payload_json FROM sync_entities"
           " WHERE entity_type IN ('note-metadata', 'metadata-definitions') ORDER BY entity_type"),
      "global|{\"availablePriorities\":[],\"availableTags\":[\"x\"],\"priorityColors\":{}}\n" +
          **note_id + "|{\"pinned\":true}");
}

TEST_F(SnapshotTest, ADeletedFolderLeavesOneTombstonePerRecordedItem) {
  link();
  tmp_.write("Root/a.md", "a");
  tmp_.write("Root/Trip/day1.md", "1");
  tmp_.write("Root/Trip/day2.md", "2");
  tmp_.write("Root/Trip/map.png", "png");
  ASSERT_EQ(snapshot(), "ok");
  const std::string before = rows("SELECT count(*) FROM sync_outbox");
  fs::remove_all(root_ / "Trip");

  ASSERT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT entity_type, revision, json_extract(payload_json, '$.isDeleted')"
                 " FROM sync_entities WHERE deleted_at_ms IS NOT NULL ORDER BY 1"),
            "asset|2|1\n"
            "folder|2|1\n"
            "note|2|1\n"
            "note|2|1");
  EXPECT_EQ(rows("SELECT count(DISTINCT deleted_at_ms),"
                 " count(DISTINCT json_extract(payload_json, '$.deletedAtMs'))"
                 " FROM sync_entities WHERE deleted_at_ms IS NOT NULL"),
            "1|1");
  EXPECT_EQ(std::stoi(rows("SELECT count(*) FROM sync_outbox")), std::stoi(before) + 4);
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox WHERE payload_json LIKE '%\"isDeleted\":true%'"),
            "4");
}

TEST_F(SnapshotTest, ANoteRenamedOutsideTheProgramIsANewNote) {
  link();
  tmp_.write("Root/old.md", "text");
  ASSERT_EQ(snapshot(), "ok");
  fs::rename(root_ / "old.md", root_ / "new.md");
  ASSERT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.relativePath'), deleted_at_ms IS NULL"
                 " FROM sync_entities WHERE entity_type = 'note' ORDER BY 2"),
            "NULL|0\nnew.md|1");

  // Moved by the program, the identity moves along and nothing is tombstoned.
  ASSERT_TRUE(move_note_identity(library_, root_ / "new.md", root_ / "moved.md").ok());
  fs::rename(root_ / "new.md", root_ / "moved.md");
  ASSERT_EQ(snapshot(), "ok");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.relativePath'), deleted_at_ms IS NULL"
                 " FROM sync_entities WHERE entity_type = 'note' ORDER BY 2"),
            "NULL|0\nmoved.md|1");
}

// Notes that cannot go up stay as they are and are listed with the reason; the rest of the
// snapshot goes on, tombstones included, and a note readable again is taken up.
TEST_F(SnapshotTest, ANoteThatCannotBeReadOrIsNotUtf8IsLeftOutAndListed) {
  link();
  tmp_.write("Root/gone.md", "soon gone");
  tmp_.write("Root/Sub/was fine.md", "fine");
  tmp_.write("Root/locked.md", "locked");
  ASSERT_EQ(snapshot(), "ok");
  fs::remove(root_ / "gone.md");
  tmp_.write("Root/bad.md", "\xff\xfe");
  tmp_.write("Root/Sub/was fine.md", "caf\xe9");
  tmp_.write("Root/later.md", "later");
  fs::permissions(root_ / "locked.md", fs::perms::none);
  {
    testing::WithoutFileOverride modes_count;
    EXPECT_EQ(snapshot(), "ok");
  }
  fs::permissions(root_ / "locked.md", fs::perms::owner_read | fs::perms::owner_write);
  // gone.md's tombstone carries no path.
  EXPECT_EQ(entities(),
            "folder \nfolder Sub\nmetadata-definitions -\nnote - deleted\nnote Sub/was fine.md\n"
            "note later.md\nnote locked.md\nworkspace -");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.content') FROM sync_entities"
                 " WHERE json_extract(payload_json, '$.relativePath') = 'Sub/was fine.md'"),
            "fine");
  const auto listed = engine_->problems().of({"W"});
  std::vector<std::string> shown;
  for (const SyncProblem& problem : listed) {
    EXPECT_TRUE(problem.waiting);
    shown.push_back(problem.item + ": " + problem.reason);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"Sub/was fine.md: The note is not valid UTF-8 text.",
                                             "bad.md: The note is not valid UTF-8 text.",
                                             "locked.md: Permission denied"}));

  tmp_.write("Root/bad.md", "good now");
  tmp_.write("Root/Sub/was fine.md", "café");
  ASSERT_EQ(snapshot(), "ok");
  EXPECT_TRUE(engine_->problems().of({"W"}).empty());
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.content') FROM sync_entities"
                 " WHERE entity_type = 'note' AND deleted_at_ms IS NULL ORDER BY 1"),
            "café\ngood now\nlater\nlocked");
}

// A note larger than the editor can hold cannot travel in a record either: it is left as it
// was last taken up and shown as not synced, without ever being read whole (the peak memory of
// the process grows by far less than its size). Back within the limit, it goes up again. The
// note is a sparse file: its holes read as NULs, which are UTF-8, and it costs no disk space.
TEST_F(SnapshotTest, ANoteLargerThanTheEditorCanHoldIsLeftOutWithoutBeingRead) {
  link();
  const fs::path huge = tmp_.write("Root/Huge.md", "small once");
  ASSERT_EQ(snapshot(), "ok");
  tmp_.write("Root/Sub/other.md", "other");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{300} << 20), 0);

  const auto peak_kib = [] {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  [[maybe_unused]] const long before = peak_kib();
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(snapshot(), "ok");
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitiser keeps freed memory in quarantine, so the peak says nothing there.)
  EXPECT_LT(peak_kib() - before, 100 * 1024) << "KiB more at the peak";
#endif
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.relativePath'),"
                 " json_extract(payload_json, '$.content') FROM sync_entities"
                 " WHERE entity_type = 'note' ORDER BY 1"),
            "Huge.md|small once\nSub/other.md|other");
  const auto listed = engine_->problems().of({"W"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].item, "Huge.md");
  EXPECT_EQ(listed[0].reason, "The note is larger than 100 MB, too large to sync.");
  EXPECT_TRUE(listed[0].waiting);

  tmp_.write("Root/Huge.md", "small again");
  ASSERT_EQ(snapshot(), "ok");
  EXPECT_TRUE(engine_->problems().of({"W"}).empty());
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.content') FROM sync_entities"
                 " WHERE json_extract(payload_json, '$.relativePath') = 'Huge.md'"),
            "small again");
}

// A root inside another is walked by both snapshots; a note of the inner one that cannot go up
// is shown once, under the workspace that would carry it, by its path there. Inside a root that
// is not linked, nothing carries it and it is not shown.
TEST_F(SnapshotTest, ANoteThatCannotGoUpInANestedRootIsListedOnce) {
  const fs::path inner = tmp_.mkdir("Root/Inner");
  const fs::path unlinked = tmp_.mkdir("Root/Unlinked");
  ASSERT_TRUE(save_folder_roots(data_, {root_, inner, unlinked}).ok());
  link();
  ASSERT_TRUE(link_workspace_root(library_, "V", inner).ok());
  tmp_.write("Root/Inner/Deep/bad.md", "\xff");
  tmp_.write("Root/Unlinked/bad.md", "\xff");
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(snapshot(), "ok");
  std::vector<std::string> shown;
  for (const SyncProblem& problem : engine_->problems().of({"W", "V"})) {
    shown.push_back(problem.item + ": " + problem.reason);
  }
  EXPECT_EQ(shown, std::vector<std::string>{"Deep/bad.md: The note is not valid UTF-8 text."});
  EXPECT_EQ(engine_->problems().of({"V"}).size(), 1u);
}

TEST_F(SnapshotTest, AnItemThatCannotBeExaminedCountsAsGone) {
  link();
  tmp_.write("Root/Locked/n.md", "n");
  ASSERT_EQ(snapshot(), "ok");
  fs::rename(root_ / "Locked", tmp_ / "Away");  // the walk no longer meets it
  fs::permissions(tmp_ / "Away", fs::perms::none);
  fs::create_directory_symlink(tmp_ / "Away", root_ / "Locked");
  {
    testing::WithoutFileOverride modes_count;
    ASSERT_EQ(snapshot(), "ok");
  }
  fs::permissions(tmp_ / "Away", fs::perms::owner_all);
  // The folder still answers through the link; the note inside it cannot be reached.
  EXPECT_EQ(rows("SELECT entity_type FROM sync_entities WHERE deleted_at_ms IS NOT NULL"), "note");
}

}  // namespace
}  // namespace kestova
