// Applying records put straight into the container, as another computer (or a damaged one) might
// have written them: the order of folders, what ends an apply, what is only collected, and the
// workspace-level changes of a download.
#include "download/remote_apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download/mapped_download.h"
#include "download/remote_metadata.h"
#include "download/remote_payloads.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "library/note_conflicts.h"
#include "library/note_watchers.h"
#include "sync/payloads.h"

namespace kestova::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

// Puts records into the container by hand and checks what one computer, b_, makes of them. apply()
// runs the apply of one workspace alone and returns its answer as text, while b_->sync() runs a
// whole sync and returns a command's answer; the metadata tests call their own apply functions
// directly. Files are then read back through b_, and skipped records through the engine's list of
// problems. The computer is created after the container is set up and destroyed before it is torn
// down, and that order has to stay.
class RemoteApplyTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    b_ = std::make_unique<Computer>();
  }
  void TearDown() override {
    b_.reset();
    ContainerTest::TearDown();
  }

  // The workspace here goes into the payload only. put() files each record under kWorkspace, so
  // passing another name gives a record that the workspace's query can return but whose payload
  // belongs elsewhere.
  static json item(const std::string& id, const std::string& path,
                   const std::string& workspace = kWorkspace) {
    return {{"id", id}, {"relativePath", path}, {"workspaceId", workspace}};
  }
  // Static, as is put_note, so that the captureless lambdas in the table of bad records can call
  // it. Folder records mostly keep the entity "e"; they are told apart by their record name and by
  // the id in the payload.
  static void put(const char* type, const std::string& name, const json& payload,
                  const std::string& entity = "e") {
    const Answer answer = upsert(type, name.c_str(), payload.dump().c_str(), "", kWorkspace,
                                 entity.c_str());
    ASSERT_EQ(answer.code, 0) << answer.message;
  }
  // The record is named after the revision, not the note: id "n" gives revision "r-n" and record
  // "note:r-n". A later revision of the same note therefore needs a record of its own.
  static void put_note(const std::string& id, const std::string& path, const std::string& text,
                       int64_t time = 1000) {
    json payload = item(id, path);
    payload["content"] = text;
    payload["revisionId"] = "r-" + id;
    payload["revisionCreatedAtMs"] = time;
    put("Note", "note:r-" + id, payload, id);
  }
  void put_asset(const std::string& id, const std::string& path, const std::string& bytes) {
    // The bridge takes an attachment as a path, so the bytes are first written to a file.
    const fs::path file = tmp_.write("source-" + id, bytes);
    const std::string name = "asset:" + std::string(kWorkspace) + ":" + id;
    // Filled with zeros, so it is a valid, empty text for the failure message below even if the
    // bridge writes nothing into it.
    std::vector<char> buffer(4096, '\0');
    const int code = notes_cloudkit_upsert_asset(kContainerId, name.c_str(), id.c_str(), kWorkspace,
                                                 item(id, path).dump().c_str(), file.c_str(), "", 1,
                                                 1000, buffer.data(), buffer.size());
    ASSERT_EQ(code, 0) << buffer.data();
  }

  // The apply's answer: "ok" or its error.
  std::string apply() {
    const Status s = apply_remote_workspace(b_->engine(), b_->library(), kWorkspace, b_->root(),
                                            &b_->run().app());
    // "ok" also covers an apply that skipped records; those have to be looked up in
    // engine().problems().
    return s.ok() ? "ok" : s.message();
  }

  std::unique_ptr<Computer> b_;
};

TEST_F(RemoteApplyTest, FoldersArePlacedParentsFirstAndTheRootIsRecordedAsAFolder) {
  // The deepest folder goes in first, so an apply that took the records in the order stored would
  // meet a/b/c before a exists.
  put("Folder", "folder:c", item("c", "a/b/c"));
  put("Folder", "folder:a", item("a", "a"));
  put("Folder", "folder:b", item("b", "a/b"));
  put("Folder", "folder:root", item("root", ""));
  // Stored under this workspace but with another one in its payload: the tree below must not
  // contain it.
  put("Folder", "folder:x", item("x", "elsewhere", "another-workspace"));
  EXPECT_EQ(apply(), "ok");
  EXPECT_EQ(b_->tree(), "a/ a/b/ a/b/c/");
  // The record with the empty path creates nothing on disk; its id, "root", becomes the identity
  // of the root folder itself.
  auto root_id = find_identity(b_->library(), IdentityKind::kFolder, b_->root());
  ASSERT_TRUE(root_id.ok());
  EXPECT_EQ(*root_id, "root");
}

// The page hears of a download by the folders whose listings it changed, once, and of nothing
// when the download changed nothing on disk; each note it wrote also comes as a note event
// marked as the download's, which the folder event follows.
TEST_F(RemoteApplyTest, ThePageHearsWhichFoldersADownloadChangedAndNothingWhenNothingChanged) {
  RecordingApp& app = b_->run().app();
  // The events are compared as texts, so the root must be in its resolved form.
  const fs::path root = fs::canonical(b_->root());
  // Reading also clears every recorded event, so note events have to be taken before this is
  // called.
  const auto heard = [&] {
    std::vector<json> folders;
    for (const json& payload : app.payloads(kFolderTreeChangedEvent)) folders.push_back(payload["folders"]);
    app.clear();
    return folders;
  };
  put("Folder", "folder:a", item("a", "Ideas"));
  put_note("n", "Ideas/Plan.md", "plan\n");
  EXPECT_EQ(apply(), "ok");
  const auto notes = app.payloads(kNoteFileChangedEvent);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["path"], (root / "Ideas/Plan.md").native());
  EXPECT_EQ(notes[0]["action"], "changed");
  EXPECT_EQ(notes[0]["fromSync"], true);
  // Two listings changed: the root gained Ideas, and Ideas gained Plan.md.
  EXPECT_EQ(heard(), std::vector<json>({json{root.native(), (root / "Ideas").native()}}));

  EXPECT_EQ(apply(), "ok");
  EXPECT_EQ(heard(), std::vector<json>());
  EXPECT_TRUE(app.payloads(kNoteFileChangedEvent).empty());

  // Naming r-n as parent makes this the successor of the revision already applied rather than a
  // rival to it.
  json newer = item("n", "Ideas/Plan.md");
  newer["content"] = "plan, changed\n";
  newer["revisionId"] = "r-n2";
  newer["parentRevisionId"] = "r-n";
  newer["revisionCreatedAtMs"] = 2000;
  put("Note", "note:r-n2", newer, "n");
  EXPECT_EQ(apply(), "ok");
  // Plan.md only got new text inside Ideas, and the root still lists the same entries, so the root
  // is not named this time.
  EXPECT_EQ(heard(), std::vector<json>({json{(root / "Ideas").native()}}));
}

TEST_F(RemoteApplyTest, ARecordThatCannotBePlacedIsSkippedWithItsTextAndTheRestApplied) {
  struct Case {
    std::function<void()> put;
    // A record refused for its path is reported by that path; one whose payload lacks a field is
    // reported by its record name, even if it has a path.
    std::string item;
    std::string error;
  };
  const Case cases[] = {
      {[] { put_note("n", "Notes/idea.txt", "x"); }, "Notes/idea.txt",
       "CloudKit supplied a non-Markdown note path."},
      {[] { put_note("n", "Notes/../x.md", "x"); }, "Notes/../x.md", kUnsafeRelativePath},
      {[] { put("Folder", "folder:f", {{"id", "f"}, {"relativePath", "a"}}); }, "folder:f",
       "CloudKit supplied an invalid sync record: missing field `workspaceId`"},
      {[] { put("Note", "note:r", {{"id", "n"}, {"revisionId", "r"}, {"relativePath", "a.md"}}); },
       "note:r", "CloudKit supplied a note without a workspace ID."},
  };
  put_note("good", "Good.md", "good\n");
  for (const Case& c : cases) {
    // Clears whatever the round before put there; in the first round none of the three exist, and
    // removing them still answers 0. Without this, earlier bad records would add their own
    // problems.
    ASSERT_EQ(remove(R"(["note:r-n","note:r","folder:f"])").code, 0);
    c.put();
    EXPECT_EQ(apply(), "ok");
    const auto problems = b_->engine().problems().of({kWorkspace});
    // Exactly one, although the engine is the same in each round: a problem does not outlive the
    // record that caused it.
    ASSERT_EQ(problems.size(), 1u) << c.error;
    EXPECT_EQ(problems[0].item, c.item);
    EXPECT_EQ(problems[0].reason, c.error);
  }
  EXPECT_EQ(b_->tree(), "Good.md");
}

TEST_F(RemoteApplyTest, ANoteWithMarkersGetsItsLocalSideAndAStoredConflict) {
  // The text holds both sides of a conflict between markers. The file gets the part after
  // "=======", "local\n", and the part before it, "remote\n", is kept as the incoming side.
  put_note("n", "Plan.md", "<<<<<<< iCloud\nremote\n=======\nlocal\n>>>>>>> This Mac\n");
  EXPECT_EQ(apply(), "ok");
  EXPECT_EQ(b_->read("Plan.md"), "local\n");
  const auto conflicts = load_note_conflicts(b_->library().data_dir);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts.begin()->second.incoming, "remote\n");
}

TEST_F(RemoteApplyTest, AttachmentFailuresAreCollectedWhileTheOthersArrive) {
  put_asset("good", "images/photo.png", "png bytes");
  // The capital extension matters: "MD" must be recognised as Markdown just like "md". Unlike a
  // note that cannot be placed, a refused attachment turns the apply's answer into an error,
  // though photo.png still arrives.
  put_asset("bad", "images/photo.MD", "not markdown");
  EXPECT_EQ(apply(),
            "Workspace download partially completed: Attachment bad: CloudKit supplied "
            "a Markdown file as an asset.");
  EXPECT_EQ(b_->read("images/photo.png"), "png bytes");
  EXPECT_FALSE(b_->exists("images/photo.MD"));
}

TEST_F(RemoteApplyTest, ADeletionOfANoteWithAWaitingLocalChangeIsIgnored) {
  put_note("n", "Note.md", "text\n");
  ASSERT_EQ(apply(), "ok");
  b_->write("Note.md", "text\nmore\n");
  // Turns the edit into a waiting change before the deletion is seen; that change is what protects
  // the text.
  b_->capture();
  put("Note", "note:deleted:n:1", {{"id", "n"}, {"isDeleted", true}, {"deletedAtMs", 1}});
  EXPECT_EQ(apply(), "ok");
  EXPECT_EQ(b_->read("Note.md"), "text\nmore\n");
}

TEST_F(RemoteApplyTest, AFolderDeletedInICloudGoesOnlyWhenEmpty) {
  put("Folder", "folder:a", item("a", "a"));
  put("Folder", "folder:b", item("b", "a/b"));
  put("Folder", "folder:k", item("k", "keep"));
  ASSERT_EQ(apply(), "ok");
  b_->write("keep/mine.md", "not uploaded yet\n");
  // The deletions are stored parent first, yet a can go only once a/b has gone, so the apply
  // cannot simply follow this order. The folder keep stays because of a file iCloud knows nothing
  // about.
  for (const char* id : {"a", "b", "k"}) {
    put("Folder", std::string("folder:deleted:") + id, {{"id", id}, {"isDeleted", true}});
  }
  EXPECT_EQ(apply(), "ok");
  EXPECT_EQ(b_->tree(), "keep/ keep/mine.md");
}

TEST_F(RemoteApplyTest, AWorkspaceDeletedInICloudIsUnlinkedAndItsFilesKept) {
  b_->write("Mine.md", "mine\n");
  put("Workspace", "workspace:other", {{"id", "other"}, {"name", "Other"}, {"syncVersion", "2"}});
  put("Workspace", std::string("workspace:") + kWorkspace,
      {{"id", kWorkspace}, {"isDeleted", true}, {"syncVersion", "2"}});
  EXPECT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->linked_workspace(), std::nullopt);
  EXPECT_THAT(b_->debug_lines(), Contains("iCloud folder removal received for " +
                                          b_->root().native() + "; local copy kept."));
  EXPECT_EQ(b_->read("Mine.md"), "mine\n");
  // Only the link is dropped; the folder is still one of the configured roots.
  EXPECT_EQ(load_folder_roots(b_->library().data_dir), std::vector<fs::path>{b_->root()});
}

TEST_F(RemoteApplyTest, AnUnreadableWorkspaceRecordStopsTheDownloadBeforeAnyRoot) {
  // Goes through upsert directly because put() takes a json value and could not store broken text.
  ASSERT_EQ(upsert("Workspace", "workspace:bad", "{not json").code, 0);
  put_note("n", "Note.md", "x\n");
  EXPECT_THAT(b_->sync(), HasSubstr("reject CloudKit supplied an invalid workspace record: "));
  // The note itself was good, so its absence shows that the sync stopped before downloading.
  EXPECT_FALSE(b_->exists("Note.md"));
}

TEST_F(RemoteApplyTest, MetadataDefinitionsMergeWithAWaitingLocalChange) {
  // Nothing in iCloud: nothing read, written or sent.
  EXPECT_TRUE(
      apply_remote_metadata_definitions(b_->engine(), b_->library(), &b_->run().app()).ok());
  EXPECT_TRUE(b_->run().app().payloads(kMetadataChangedEvent).empty());

  auto metadata = json::parse(b_->run().invoke("get_metadata").value);
  metadata["availableTags"] = {"local"};
  ASSERT_EQ(b_->run().invoke("save_metadata", {{"request", {{"metadata", metadata}}}}).text(),
            "resolve true");
  put("MetadataDefinitions", "metadata-definitions:global",
      {{"availableTags", {"remote"}},
       {"availablePriorities", json::array()},
       {"priorityColors", {{"high", "#f00"}}}},
      "global");
  EXPECT_TRUE(
      apply_remote_metadata_definitions(b_->engine(), b_->library(), &b_->run().app()).ok());
  // Without an earlier iCloud version the local definitions stand whole and go up again.
  const auto after = json::parse(b_->run().invoke("get_metadata").value);
  // With no common earlier version there is nothing to merge against, so "remote" is not added to
  // the tags.
  EXPECT_EQ(after["availableTags"], json({"local"}));
  auto pending = b_->engine().repository().pending_change_for_entity("metadata-definitions",
                                                                     "global");
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(*pending);
  EXPECT_EQ(json::parse((*pending)->payload_json)["availableTags"], json({"local"}));
  // The waiting change keeps the local payload and now also carries the version read from iCloud.
  EXPECT_TRUE((*pending)->remote_payload_json.has_value());
}

TEST_F(RemoteApplyTest, ItemMetadataOfUnknownNotesIsSkippedAndBadRecordsKeepTheDocument) {
  put_note("n", "Note.md", "x\n");
  ASSERT_EQ(apply(), "ok");
  put("NoteMetadata", "note-metadata:unknown", {{"tags", {"a"}}}, "unknown");
  EXPECT_TRUE(apply_remote_item_metadata(b_->engine(), b_->library(), kWorkspace, nullptr).ok());
  // Taken after the unknown note's record was skipped, so the comparison at the end isolates the
  // effect of the broken record.
  const std::string before = b_->run().dir().read(b_->library().data_dir / "notes-metadata.json");

  ASSERT_EQ(upsert("NoteMetadata", "note-metadata:n", "{bad", "", kWorkspace, "n").code, 0);
  const Status s = apply_remote_item_metadata(b_->engine(), b_->library(), kWorkspace, nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.message(), ::testing::StartsWith("CloudKit supplied invalid note-metadata: "));
  EXPECT_EQ(b_->run().dir().read(b_->library().data_dir / "notes-metadata.json"), before);
}

}  // namespace
}  // namespace kestova::testing
