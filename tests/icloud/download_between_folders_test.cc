// Two data folders on one local container, each with a root linked to the same iCloud
// workspace, driven through the commands as the page drives them: what one side changes appears
// on the other after a manual sync on each.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_watchers.h"
#include "library/roots.h"
#include "provider/cloudkit_provider.h"
#include "provider/cloudkit_records.h"
#include "support/command_runner.h"
#include "sync/snapshots.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class DownloadBetweenFoldersTest : public TwoComputersTest {
 protected:
  void expect_edit_kept_against(const std::function<void(const fs::path&)>& change_on_a,
                                const std::string& tree);
};

TEST_F(DownloadBetweenFoldersTest, NotesAndFoldersCreatedEditedMovedAndDeletedArriveOnTheOtherSide) {
  a_->write("Plans/Trip.md", "# Trip\n");
  a_->write("Plans/Later/Idea.md", "idea\n");
  a_->write("Inbox.md", "inbox\n");
  fs::create_directories(a_->root() / "Empty");
  settle();
  EXPECT_EQ(b_->tree(), "Empty/ Inbox.md Plans/ Plans/Later/ Plans/Later/Idea.md Plans/Trip.md");
  EXPECT_EQ(b_->read("Plans/Trip.md"), "# Trip\n");

  a_->write("Plans/Trip.md", "# Trip\nday one\n");
  ASSERT_EQ(a_->run()
                .invoke("rename_note", {{"request",
                                         {{"filePath", (a_->root() / "Inbox.md").native()},
                                          {"fileName", "Outbox"}}}})
                .resolved,
            true);
  fs::remove(a_->root() / "Plans/Later/Idea.md");
  fs::remove(a_->root() / "Plans/Later");
  fs::remove(a_->root() / "Empty");
  settle();
  EXPECT_EQ(b_->tree(), "Outbox.md Plans/ Plans/Trip.md");
  EXPECT_EQ(b_->read("Plans/Trip.md"), "# Trip\nday one\n");
  EXPECT_EQ(b_->read("Outbox.md"), "inbox\n");
  // Nothing B received goes back up as a change of its own.
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->run().invoke("get_sync_status").text(),
            R"(resolve {"provider":"cloudkit","configured":true,"pendingChanges":0})");
}

TEST_F(DownloadBetweenFoldersTest, AFolderRenamedAndANoteMovedArriveInTheirNewPlaces) {
  a_->write("Plans/Trip.md", "trip\n");
  a_->write("Plans/Budget.md", "budget\n");
  fs::create_directories(a_->root() / "Archive");
  settle();
  const auto request = [](const json& fields) { return json{{"request", fields}}; };
  ASSERT_TRUE(a_->run()
                  .invoke("move_note", request({{"filePath", (a_->root() / "Plans/Budget.md").native()},
                                                {"targetFolderPath", (a_->root() / "Archive").native()}}))
                  .resolved);
  ASSERT_TRUE(a_->run()
                  .invoke("rename_folder", request({{"folderPath", (a_->root() / "Plans").native()},
                                                    {"folderName", "Trips"}}))
                  .resolved);
  settle();
  EXPECT_EQ(b_->tree(), "Archive/ Archive/Budget.md Trips/ Trips/Trip.md");
  EXPECT_EQ(b_->read("Trips/Trip.md"), "trip\n");
}

TEST_F(DownloadBetweenFoldersTest, ChangesMadeOnTheReceivingSideTravelBack) {
  a_->write("Note.md", "one\n");
  settle();
  b_->write("Note.md", "one\ntwo\n");
  b_->write("From B.md", "b\n");
  ASSERT_EQ(b_->sync(), "resolve true");
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->read("Note.md"), "one\ntwo\n");
  EXPECT_EQ(a_->read("From B.md"), "b\n");
}

TEST_F(DownloadBetweenFoldersTest, AWaitingLocalEditMergesWithANewerRemoteEdit) {
  a_->write("Note.md", "a\n");
  settle();
  b_->write("Note.md", "a\nx\n");
  b_->capture();  // B's edit waits for upload
  after(now_unix_ms());
  a_->write("Note.md", "b\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  b_->run().app().clear();
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "b\nx\n");
  EXPECT_THAT(b_->debug_lines(),
              ::testing::Contains("Merged concurrent edits in " + (b_->root() / "Note.md").native() + "."));
  EXPECT_THAT(b_->run().app().payloads(kSyncActivityEvent),
              ::testing::Contains(json("Concurrent note edits were merged.")));
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->read("Note.md"), "b\nx\n");
}

TEST_F(DownloadBetweenFoldersTest, EditsOfTheSameLineBecomeAStoredConflictListingBothSides) {
  a_->write("Note.md", "a\n");
  settle();
  b_->write("Note.md", "b\n");
  b_->capture();
  after(now_unix_ms());
  a_->write("Note.md", "c\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "b\n");
  const auto conflict = b_->run().invoke(
      "get_note_conflict", {{"request", {{"filePath", (b_->root() / "Note.md").native()}}}});
  EXPECT_EQ(conflict.text(), R"(resolve {"local":"b\n","base":"a\n","incoming":"c\n"})");
  // Until the user resolves it, later downloads leave the note on this side.
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "b\n");
}

TEST_F(DownloadBetweenFoldersTest, TheNoteChangedEventTellsThePageWhichNotesTheDownloadWrote) {
  a_->write("Open.md", "v1\n");
  settle();
  a_->write("Open.md", "v2\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  b_->run().app().clear();
  ASSERT_EQ(b_->sync(), "resolve true");
  const auto changes = b_->run().app().payloads(kNoteFileChangedEvent);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["action"], "changed");
  EXPECT_EQ(changes[0]["path"], (b_->root() / "Open.md").native());
}

TEST_F(DownloadBetweenFoldersTest, AttachmentsAndMetadataArrive) {
  const std::string png("\x89PNG\r\n\x1a\nbytes\0more", 17);
  a_->write("Trip.md", "![photo](images/photo.png)\n");
  a_->write("images/photo.png", png);
  settle();
  EXPECT_EQ(b_->read("images/photo.png"), png);

  const auto a_note = (a_->root() / "Trip.md").native();
  auto metadata = json::parse(a_->run().invoke("get_metadata").value);
  metadata["availableTags"].push_back("travel");
  metadata["notes"][a_note] = {{"tags", {"travel"}}};
  ASSERT_EQ(a_->run().invoke("save_metadata", {{"request", {{"metadata", metadata}}}}).text(), "resolve true");
  settle();
  const auto b_metadata = json::parse(b_->run().invoke("get_metadata").value);
  EXPECT_THAT(b_metadata["availableTags"].dump(), HasSubstr("\"travel\""));
  EXPECT_EQ(b_metadata["notes"][(b_->root() / "Trip.md").native()]["tags"], json({"travel"}));
}

// Whoever may write the shared container can point an attachment's record at any file; the
// other computer must never copy a file of its own (a private key beside the container) into
// its notes, from where the next upload would publish it. Such a record is one without its file;
// one that cannot be read is skipped and shown as not synced. Neither holds the other
// attachments back.
TEST_F(DownloadBetweenFoldersTest, AnAssetRecordNamingAFileOutsideTheContainerCopiesNothing) {
  const fs::path secret = tmp_.write("id_private", "-----BEGIN PRIVATE KEY-----");
  a_->write("Trip.md", "![photo](images/photo.png)\n");
  a_->write("images/photo.png", "png bytes");
  ASSERT_EQ(a_->sync(), "resolve true");
  json records;
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  const std::string photo = records[0]["recordName"];
  ASSERT_EQ(upsert("Asset", "asset:broken", "{not json", "", kWorkspace, "broken").code, 0);
  // Inside the asset folder but no regular file of it: a link out, and a folder.
  fs::create_symlink(secret, container_ / "assets/link-out");
  fs::create_directory(container_ / "assets/a-folder");
  const std::string stored_files[] = {"../../id_private", secret.string(), "/proc/self/environ",
                                      "link-out", "a-folder"};
  for (size_t i = 0; i < std::size(stored_files); ++i) {
    SCOPED_TRACE(stored_files[i]);
    set_stored_asset_file(photo, stored_files[i]);
    after(now_unix_ms());
    const std::string later = "images/later-" + std::to_string(i) + ".png";
    a_->write(later, "later bytes");
    a_->capture();
    a_->upload_only();
    EXPECT_THAT(b_->sync(), HasSubstr("CloudKit returned an asset without its file data."));
    EXPECT_EQ(b_->read("Trip.md"), "![photo](images/photo.png)\n");
    EXPECT_FALSE(b_->exists("images/photo.png"));
    EXPECT_EQ(b_->read(later), "later bytes");
    const json shown = json::parse(b_->run().invoke("get_sync_status").value);
    ASSERT_TRUE(shown.contains("notSynced")) << shown;
    ASSERT_EQ(shown["notSynced"].size(), 1u) << shown;
    EXPECT_EQ(shown["notSynced"][0]["item"], "asset:broken");
    EXPECT_THAT(shown["notSynced"][0]["reason"].get<std::string>(),
                HasSubstr("CloudKit supplied invalid asset data: "));
  }
}

TEST_F(DownloadBetweenFoldersTest, ALocalItemAtTheDownloadedPathMovesAsideAndKeepsItsUpload) {
  a_->write("Shared.md", "from A\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  b_->write("Shared.md", "from B\n");
  b_->capture();
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Shared.md"), "from A\n");
  EXPECT_EQ(b_->read("Shared 2.md"), "from B\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->read("Shared 2.md"), "from B\n");
}

TEST_F(DownloadBetweenFoldersTest, NothingIsCreatedOutsideTheRootThroughALink) {
  a_->write("Link/Sub/Note.md", "x\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  const fs::path outside = tmp_.mkdir("outside");
  fs::create_directory_symlink(outside, b_->root() / "Link");
  // The note is skipped, not the download; the status says why it did not arrive.
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_THAT(b_->run().invoke("get_sync_status").text(),
              HasSubstr(R"({"item":"Link/Sub/Note.md","reason":"CloudKit note resolved )"
                        R"(outside its mapped workspace."})"));
}

TEST_F(DownloadBetweenFoldersTest, ADownloadLeavesALinkAtItsPathAndTheLinkedNoteAlone) {
  a_->write("Shared.md", "from A\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  b_->write("Target.md", "target\n");
  fs::create_symlink(b_->root() / "Target.md", b_->root() / "Shared.md");
  // Whatever the record says, the user's link is no note of the workspace.
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_TRUE(fs::is_symlink(b_->root() / "Shared.md"));
  EXPECT_EQ(b_->read("Target.md"), "target\n");
  EXPECT_FALSE(b_->exists("Shared 2.md"));
}

TEST_F(DownloadBetweenFoldersTest, ADeletionHereLosesToANewerEditInICloud) {
  a_->write("Note.md", "a\n");
  settle();
  fs::remove(b_->root() / "Note.md");
  b_->capture();  // B's deletion waits for upload
  after(now_unix_ms());
  a_->write("Note.md", "a\nlater\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "a\nlater\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->read("Note.md"), "a\nlater\n");
}

TEST_F(DownloadBetweenFoldersTest, ADeletionNewerThanTheLastEditRemovesTheNote) {
  a_->write("Note.md", "a\n");
  settle();
  fs::remove(a_->root() / "Note.md");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_FALSE(b_->exists("Note.md"));
  // The deletion is not sent back up by the receiving side.
  ASSERT_EQ(b_->sync(), "resolve true");
  size_t deletions = 0;
  auto notes = fetch_cloudkit_records(tmp_.path(), "Note", std::nullopt);
  ASSERT_TRUE(notes.ok());
  for (const auto& record : *notes) {
    deletions += json::parse(record.payload_json).value("isDeleted", false) ? 1 : 0;
  }
  EXPECT_EQ(deletions, 1u);
}

TEST_F(DownloadBetweenFoldersTest, TwoHeadsUploadedFromOneRevisionAreMergedIntoASuccessor) {
  a_->write("Note.md", "a\n");
  settle();
  a_->write("Note.md", "top\na\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  b_->write("Note.md", "a\nbottom\n");
  b_->capture();
  b_->upload_only();  // from the same revision as A's edit, without seeing it
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "top\na\nbottom\n");
  EXPECT_THAT(b_->debug_lines(),
              ::testing::Contains("Prepared 1 divergent note revision for a three-way merge and "
                                  "queued the merged successor."));
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->read("Note.md"), "top\na\nbottom\n");
  // The successor ended the divergence: nothing more to merge.
  b_->run().app().clear();
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_THAT(b_->debug_lines(), ::testing::Not(::testing::Contains(HasSubstr("divergent"))));
}

// Computers linked to different workspaces.
using WorkspaceLinkTest = ContainerTest;

TEST_F(WorkspaceLinkTest, ANewlyLinkedRootIsNotUnlinkedBeforeItsFirstUpload) {
  {
    Computer a("a0000000-0000-4000-8000-000000000001");
    a.write("A.md", "a\n");
    ASSERT_EQ(a.sync(), "resolve true");
    Computer b("b0000000-0000-4000-8000-000000000002");
    b.write("B.md", "b\n");
    ASSERT_EQ(b.sync(), "resolve true");
    EXPECT_EQ(b.linked_workspace(), "b0000000-0000-4000-8000-000000000002");

    // Once confirmed, a workspace that vanished from iCloud is unlinked and its files kept.
    ASSERT_TRUE(CloudKitProvider().delete_records({"workspace:b0000000-0000-4000-8000-000000000002"}).ok());
    ASSERT_EQ(b.sync(), "resolve true");
    EXPECT_EQ(b.linked_workspace(), std::nullopt);
    EXPECT_THAT(b.debug_lines(),
                ::testing::Contains("iCloud workspace reset received for " + b.root().native() +
                                    "; local copy kept."));
    EXPECT_EQ(b.read("B.md"), "b\n");
  }
}

}  // namespace
}  // namespace kestova::testing

namespace kestova::testing {
namespace {

TEST_F(DownloadBetweenFoldersTest, AFolderDeletedOnBothSidesLeavesNothingWaitingToUpload) {
  a_->write("Gone/Inner/Note.md", "n\n");
  a_->write("Gone/photo.bin", "bytes");
  settle();
  fs::remove_all(a_->root() / "Gone");
  ASSERT_EQ(a_->sync(), "resolve true");
  fs::remove_all(b_->root() / "Gone");
  b_->capture();
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(b_->tree(), "");
}

// B deletes a folder with a note in the app. B's queued deletion of the note wins over the
// older note still in iCloud, and that must not bring the folder back empty on B, from where it
// would travel to A as a new folder.
TEST_F(DownloadBetweenFoldersTest, AFolderDeletedInTheAppStaysGoneOnBothComputers) {
  a_->write("C# & F# %stuff/Note.md", "n\n");
  a_->write("Keep.md", "k\n");
  settle();
  ASSERT_EQ(b_->read("C# & F# %stuff/Note.md"), "n\n");
  const fs::path folder = b_->root() / "C# & F# %stuff";
  ASSERT_TRUE(
      b_->run().invoke("delete_folder", {{"request", {{"folderPath", folder.native()}}}}).resolved);
  sync_in_turn(/*a_first=*/false, 2);
  EXPECT_EQ(b_->tree(), "Keep.md");
  EXPECT_EQ(a_->tree(), "Keep.md");
}

// A moves, or deletes, Old/Note.md in the file system while B edits it; A's capture notices
// only afterwards, so the deletion it uploads is newer than B's edit. B's edit still survives in
// Old/Note.md on both computers, which end up holding `tree`.
void DownloadBetweenFoldersTest::expect_edit_kept_against(
    const std::function<void(const fs::path&)>& change_on_a, const std::string& tree) {
  Computer& a = *a_;
  Computer& b = *b_;
  a.write("Old/Note.md", "# Note\nfirst\n");
  a.write("New/Other.md", "x\n");
  ASSERT_EQ(a.sync(), "resolve true");
  ASSERT_EQ(b.sync(), "resolve true");
  ASSERT_EQ(a.sync(), "resolve true");
  change_on_a(a.root());
  after(now_unix_ms());
  b.write("Old/Note.md", "# Note\nfirst\nfrom B\n");
  b.capture();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(a.sync(), "resolve true");
    ASSERT_EQ(b.sync(), "resolve true");
  }
  EXPECT_EQ(a.tree(), tree);
  EXPECT_EQ(b.tree(), tree);
  EXPECT_EQ(a.read("Old/Note.md"), "# Note\nfirst\nfrom B\n");
  EXPECT_EQ(b.read("Old/Note.md"), "# Note\nfirst\nfrom B\n");
  EXPECT_EQ(b.run().invoke("get_sync_status").text(),
            R"(resolve {"provider":"cloudkit","configured":true,"pendingChanges":0})");
}

TEST_F(DownloadBetweenFoldersTest, AnEditOfANoteMovedOnTheOtherSideIsKept) {
  expect_edit_kept_against(
      [](const fs::path& root) { fs::rename(root / "Old/Note.md", root / "New/Moved.md"); },
      "New/ New/Moved.md New/Other.md Old/ Old/Note.md");
  EXPECT_EQ(a_->read("New/Moved.md"), "# Note\nfirst\n");
}

TEST_F(DownloadBetweenFoldersTest, AnEditOfANoteWhoseFolderMovedOnTheOtherSideIsKept) {
  expect_edit_kept_against(
      [](const fs::path& root) { fs::rename(root / "Old", root / "New/Old"); },
      "New/ New/Old/ New/Old/Note.md New/Other.md Old/ Old/Note.md");
}

TEST_F(DownloadBetweenFoldersTest, AnEditOlderThanADeletionItHadNotSeenKeepsTheNote) {
  expect_edit_kept_against(
      [](const fs::path& root) { fs::remove(root / "Old/Note.md"); },
      "New/ New/Other.md Old/ Old/Note.md");
}

// The other order: B's edit reaches iCloud first, while A's move (a deletion and a new note) still
// waits here; the deletion had not seen the edit, so the edit wins although it is older.
TEST_F(DownloadBetweenFoldersTest, AnEditUploadedWhileAMoveWaitsHereIsKept) {
  a_->write("Old/Note.md", "# Note\nfirst\n");
  a_->write("New/Other.md", "x\n");
  settle();
  ASSERT_EQ(b_->sync(), "resolve true");
  b_->write("Old/Note.md", "# Note\nfirst\nfrom B\n");
  b_->capture();
  after(now_unix_ms());
  fs::rename(a_->root() / "Old/Note.md", a_->root() / "New/Moved.md");
  a_->capture();  // A's move waits for upload, newer than B's edit
  ASSERT_EQ(b_->sync(), "resolve true");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(a_->sync(), "resolve true");
    ASSERT_EQ(b_->sync(), "resolve true");
  }
  for (Computer* side : {a_.get(), b_.get()}) {
    EXPECT_EQ(side->tree(), "New/ New/Moved.md New/Other.md Old/ Old/Note.md");
    EXPECT_EQ(side->read("Old/Note.md"), "# Note\nfirst\nfrom B\n");
    EXPECT_EQ(side->read("New/Moved.md"), "# Note\nfirst\n");
    EXPECT_EQ(side->run().invoke("get_sync_status").text(),
              R"(resolve {"provider":"cloudkit","configured":true,"pendingChanges":0})");
  }
}

TEST_F(DownloadBetweenFoldersTest, AnEditNewerThanADeletionInICloudKeepsTheNote) {
  a_->write("Note.md", "a\n");
  settle();
  fs::remove(a_->root() / "Note.md");
  a_->capture();
  after(now_unix_ms());
  b_->write("Note.md", "a\nlater\n");
  b_->capture();  // B's edit, newer than A's deletion, waits for upload
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Note.md"), "a\nlater\n");
  EXPECT_EQ(a_->read("Note.md"), "a\nlater\n");
}

}  // namespace
}  // namespace kestova::testing
