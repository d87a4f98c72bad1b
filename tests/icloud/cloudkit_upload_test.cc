// The upload pass against a real local container: what reaches the container, what the outbox
// keeps, and how failures are classified.
#include "provider/cloudkit_upload.h"

#include <gtest/gtest.h>

#include "icloud/container_fixture.h"
#include "provider/cloudkit_provider.h"
#include "provider/cloudkit_records.h"
#include "sync/payloads.h"
#include "sync/sync_repository.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

// Far longer than any test runs, so a change already attempted within the test is held back under
// this delay and only changes never attempted are ready.
constexpr milliseconds kHour{3600 * 1000};
// Compared word for word, both as a failure line of an upload pass and as the error text of
// cloudkit_record_name.
constexpr char kMissingRevision[] =
    "A queued note is missing its immutable revision ID. It will be refreshed before upload.";

// Adds an outbox to the container of the base fixture. Changes go in through queue(), a pass is
// run by upload(), and the outcome is checked from both sides: records() and names() read the
// container, while ready() and the store's own queries show what is still queued. Every store
// opened here shares the one container.
class UploadTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    store_ = open_store("data");
  }

  // Each `data` name gets its own folder and database, so stores under two names act as two
  // computers: neither knows what the other queued or which tags it received, and they meet only
  // in the container.
  std::shared_ptr<SyncRepository> open_store(const std::string& data) const {
    fs::create_directories(tmp_ / data);
    auto store = SyncRepository::open(tmp_ / data / kSyncDatabaseFile);
    EXPECT_TRUE(store.ok());
    return *store;
  }

  // Returns void because ASSERT_TRUE needs that; a failed assertion leaves only this helper and
  // the test itself goes on. Pass nullopt as the workspace for entities that belong to none, since
  // the default is "W".
  static void queue(SyncRepository& store, const std::string& type, const std::string& id,
                    const json& payload, std::optional<std::string> workspace = "W",
                    std::optional<fs::path> path = std::nullopt) {
    const Status s = store.record_entity_change(type, id, workspace, path, payload);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  void queue(const std::string& type, const std::string& id, const json& payload,
             std::optional<std::string> workspace = "W",
             std::optional<fs::path> path = std::nullopt) {
    queue(*store_, type, id, payload, workspace, path);
  }

  // Progress is cleared first, so progress_ describes the latest pass only. With the default delay
  // of zero, changes that failed in an earlier pass are offered again at once.
  UploadSummary upload(SyncRepository& store, milliseconds retry_delay = milliseconds(0)) {
    progress_.clear();
    auto summary = CloudKitProvider().synchronize(
        store, retry_delay, [&](uint64_t done, uint64_t total) { progress_.emplace_back(done, total); });
    EXPECT_TRUE(summary.ok()) << summary.message();
    // After a failed pass the empty summary lets the test run on to its other expectations without
    // reading a value that is not there.
    return summary.ok() ? *summary : UploadSummary{};
  }
  UploadSummary upload(milliseconds retry_delay = milliseconds(0)) {
    return upload(*store_, retry_delay);
  }

  // Asks the container and not a store, so it shows what really arrived, whichever store sent it.
  std::vector<CloudRecord> records(const std::string& type) const {
    auto out = fetch_cloudkit_records(tmp_.path(), type, std::nullopt);
    EXPECT_TRUE(out.ok()) << out.message();
    return out.ok() ? *out : std::vector<CloudRecord>{};
  }
  std::vector<std::string> names(const std::string& type) const {
    std::vector<std::string> out;
    // A record without a name still takes a place in the list, as "?", so a comparison with the
    // expected names shows it.
    for (const auto& record : records(type)) out.push_back(record.record_name.value_or("?"));
    return out;
  }

  // The entity ids of the changes offered to an upload that waits `retry_delay` after failures.
  std::vector<std::string> ready(SyncRepository& store, milliseconds retry_delay) const {
    std::vector<std::string> out;
    auto changes = store.upload_ready_changes_after(retry_delay);
    EXPECT_TRUE(changes.ok());
    // The store's order is kept, because callers compare the list as a sequence.
    for (const auto& change : *changes) out.push_back(change.entity_id);
    return out;
  }

  std::shared_ptr<SyncRepository> store_;
  Progress progress_;
};

// The revision and not the note's id decides the record name: revision "rev-1" of note "n1"
// becomes "note:rev-1". A payload without it cannot be uploaded.
json note_revision(const std::string& id, const std::string& revision, const std::string& text) {
  return {{"id", id},         {"workspaceId", "W"}, {"relativePath", id + ".md"},
          {"content", text},  {"revisionId", revision}, {"parentRevisionId", nullptr},
          {"revisionCreatedAtMs", 1}};
}
// The payload depends on id and name alone, so two stores that queue the same pair hold equal
// payloads, and another name is enough to make them conflict.
json folder(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"relativePath", name}, {"workspaceId", "W"}};
}

TEST_F(UploadTest, EveryKindGoesUpAsItsRecordAndLeavesTheQueue) {
  // The asset's bytes are read from this file during the upload, so it must exist; the 9 in its
  // payload is the length of "png bytes".
  const fs::path picture = tmp_.write("root/picture.png", "png bytes");
  queue(kWorkspaceEntity, "W", workspace_payload("W", tmp_ / "root"), std::nullopt);
  queue(kFolderEntity, "f1", folder("f1", "Ideas"));
  queue(kNoteEntity, "n1", note_revision("n1", "rev-1", "# One\n"));
  queue(kAssetEntity, "a1", asset_payload("a1", "W", "picture.png", 9, "sha"), "W", picture);
  // Shares the id "n1" with the note above. Both go up, so queued changes are told apart by type
  // as well as by id.
  queue(kNoteMetadataEntity, "n1", json{{"tags", {"x"}}});
  queue(kMetadataDefinitionsEntity, kMetadataDefinitionsId, json{{"availableTags", json::array()}},
        std::nullopt);

  const UploadSummary summary = upload();
  EXPECT_EQ(summary.uploaded, 6u);
  EXPECT_TRUE(summary.failures.empty());
  EXPECT_EQ(summary.deferred_conflicts, 0u);
  // One step for each change, against a total that is fixed from the start.
  EXPECT_EQ(progress_, (Progress{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
  EXPECT_EQ(*store_->pending_change_count(), 0);

  EXPECT_EQ(names("Workspace"), std::vector<std::string>{"workspace:W"});
  EXPECT_EQ(names("Folder"), std::vector<std::string>{"folder:f1"});
  EXPECT_EQ(names("Note"), std::vector<std::string>{"note:rev-1"});
  EXPECT_EQ(names("NoteMetadata"), std::vector<std::string>{"note-metadata:n1"});
  EXPECT_EQ(names("MetadataDefinitions"),
            std::vector<std::string>{"metadata-definitions:global"});
  const auto assets = records("Asset");
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].record_name, "asset:W:a1");
  ASSERT_TRUE(assets[0].asset_path);
  // Reads the file that came back with the record, which proves that the contents travelled and
  // not just the payload.
  EXPECT_EQ(tmp_.read(*assets[0].asset_path), "png bytes");

  // The tag came back and is the base of the next change: the edit goes up, not refused.
  queue(kFolderEntity, "f1", folder("f1", "Ideas 2"));
  auto pending = store_->pending_change_for_entity(kFolderEntity, "f1");
  ASSERT_TRUE(pending.ok() && *pending);
  EXPECT_EQ((*pending)->remote_change_tag, records("Folder")[0].record_change_tag);
  // The base is the payload last uploaded, in canonical form, and not the newly queued "Ideas 2".
  EXPECT_EQ((*pending)->remote_payload_json, *canonical_json(folder("f1", "Ideas")));
  EXPECT_EQ(upload().uploaded, 1u);
  EXPECT_EQ(json::parse(records("Folder")[0].payload_json)["name"], "Ideas 2");

  // Nothing ready: an empty summary and no progress.
  const UploadSummary idle = upload();
  // All three are counts, so a sum of zero means that each one is zero.
  EXPECT_EQ(idle.uploaded + idle.deferred_conflicts + idle.failures.size(), 0u);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(UploadTest, ChangesThatCannotGoUpStayQueuedAndTheRestFollowInOrder) {
  // In queue order: asset A1, note N1, asset A2, an unknown type, then a folder that uploads.
  queue(kAssetEntity, "A1", asset_payload("A1", "W", "gone.png", 1, "s"), "W", tmp_ / "gone.png");
  // Neither a revision nor a deletion, so no record name can be formed.
  queue(kNoteEntity, "N1", json{{"id", "N1"}, {"content", "no revision"}});
  // Lacks the workspace and the path; the message expected below names the workspace, so that is
  // checked first.
  queue(kAssetEntity, "A2", asset_payload("A2", "W", "a2.png", 1, "s"), std::nullopt);
  // "Note" is the container's record type. The entity type is spelled "note", and the comparison
  // minds case.
  queue("Note", "X1", json::object());
  queue(kAssetEntity, "A3", asset_payload("A3", "W", "a3.png", 1, "s"), "W");
  queue(kFolderEntity, "F1", folder("F1", "Fine"));

  const UploadSummary summary = upload();
  // The order is not that of the queue: N1 and X1 come first, then the assets A1, A2 and A3.
  // Within each group the queue order holds.
  EXPECT_EQ(summary.failures,
            (std::vector<std::string>{
                kMissingRevision, "CloudKit cannot sync unknown entity type `Note`.",
                "The synced asset no longer exists: " + (tmp_ / "gone.png").string(),
                "A queued asset is missing its workspace ID. It will be refreshed before upload.",
                "A synced asset is missing its local file path."}));
  EXPECT_EQ(summary.uploaded, 1u);
  // Failed changes count as done too: five failures and one upload make six steps.
  EXPECT_EQ(progress_.size(), 6u);
  // Each failure is recorded on its change, which waits out the retry delay.
  EXPECT_EQ(*store_->pending_change_count(), 5);
  EXPECT_TRUE(ready(*store_, kHour).empty());
  // Without a delay the same five are offered again, so a failure postpones a change and never
  // drops it.
  EXPECT_EQ(ready(*store_, milliseconds(0)).size(), 5u);
}

TEST_F(UploadTest, APayloadTheServerHoldsIsMarkedUploadedButNotCounted) {
  queue(kFolderEntity, "f1", folder("f1", "Same"));
  // Asserted because the rest of the test needs the record to be in the container already.
  ASSERT_EQ(upload().uploaded, 1u);

  // Another computer made the very same change without knowing the record.
  const auto other = open_store("other");
  queue(*other, kFolderEntity, "f1", folder("f1", "Same"));
  const UploadSummary summary = upload(*other);
  // The change still leaves the queue and still moves the progress; only the count of uploads
  // passes over it.
  EXPECT_EQ(summary.uploaded, 0u);
  EXPECT_TRUE(summary.failures.empty());
  EXPECT_EQ(*other->pending_change_count(), 0);
  EXPECT_EQ(progress_, (Progress{{1, 1}}));
}

TEST_F(UploadTest, ARecordChangedRemotelyFirstIsDeferredUntilADownloadMeetsIt) {
  queue(kFolderEntity, "f1", folder("f1", "Mine"));
  ASSERT_EQ(upload().uploaded, 1u);
  const auto other = open_store("other");
  queue(*other, kFolderEntity, "f1", folder("f1", "Theirs"));

  // This store holds no tag for the record, and its payload differs from the server's. That makes
  // it a conflict, which is counted apart and adds no failure line.
  const UploadSummary refused = upload(*other);
  EXPECT_EQ(refused.deferred_conflicts, 1u);
  EXPECT_TRUE(refused.failures.empty());
  EXPECT_EQ(progress_, (Progress{{1, 1}}));
  EXPECT_EQ(*other->pending_change_count(), 1);
  EXPECT_TRUE(ready(*other, kHour).empty());  // it waits out the retry delay
  EXPECT_EQ(json::parse(records("Folder")[0].payload_json)["name"], "Mine");

  // A download meets the record: the local change still queued wins, from the server's tag.
  const CloudRecord server = records("Folder")[0];
  // True means that the queued change was given a new base. The next lines check that its tag and
  // remote payload are now the server's while its own payload is untouched.
  EXPECT_EQ(*adopt_remote_change_tag_while_queued(*other, kFolderEntity, server), true);
  auto pending = other->pending_change_for_entity(kFolderEntity, "f1");
  ASSERT_TRUE(pending.ok() && *pending);
  EXPECT_EQ((*pending)->remote_change_tag, server.record_change_tag);
  EXPECT_EQ((*pending)->remote_payload_json, server.payload_json);
  EXPECT_EQ(json::parse((*pending)->payload_json)["name"], "Theirs");

  // The same edit that was refused before now goes up, because it carries the tag the container
  // holds.
  EXPECT_EQ(upload(*other).uploaded, 1u);
  EXPECT_EQ(json::parse(records("Folder")[0].payload_json)["name"], "Theirs");

  // Nothing is adopted without a queued change, nor for notes (their records never change).
  EXPECT_EQ(*adopt_remote_change_tag_while_queued(*other, kFolderEntity, records("Folder")[0]),
            false);
  queue(*other, kNoteEntity, "n1", note_revision("n1", "r1", "x"));
  // A note is queued at this point, so the false below comes from the entity type and not from an
  // empty queue.
  CloudRecord note{"{}", std::nullopt, "n1", "note:r0", "tag"};
  EXPECT_EQ(*adopt_remote_change_tag_while_queued(*other, kNoteEntity, note), false);
}

TEST_F(UploadTest, ATransientFailureStopsThePassAndKeepsTheRestUntouched) {
  struct Case {
    const char* what;
    json faults;
    const char* cause;
  };
  // The first case makes the container unreachable; in the second only the save goes unanswered.
  // Both must be classed as transient.
  const Case cases[] = {
      {"offline", json{{"offline", true}}, "CKErrorDomain error 4"},
      {"no answer", json{{"timeouts", {"save"}}},
       "CloudKit did not respond within 30 seconds. The change remains queued."},
  };
  // The message still speaks of 30 seconds, because its text is fixed and does not follow the
  // shortened deadline.
  set_deadline_ms(1000);  // short, yet long enough for a loaded machine's real operations
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A store of its own for each case, so changes left queued by the first do not show up in the
    // second.
    const auto store = open_store(c.what);
    // The first change fails before reaching the bridge and does not stop the pass.
    queue(*store, kNoteEntity, "N1", json{{"id", "N1"}});
    for (const char* id : {"F2", "F3", "F4", "F5"}) queue(*store, kFolderEntity, id, folder(id, id));
    write_faults(c.faults);

    // The 90.5 seconds are reported as "90 seconds" below: the fraction is dropped, not rounded
    // up.
    const UploadSummary summary = upload(*store, milliseconds(90'500));
    ASSERT_EQ(summary.failures.size(), 2u);
    EXPECT_EQ(summary.failures[0], kMissingRevision);
    const std::string stop = summary.failures[1];
    EXPECT_TRUE(stop.starts_with(
        "CloudKit is temporarily unavailable. Kept the upload queue and will retry in 90 "
        "seconds. First failed record: CloudKit could not upload folder F2: "))
        << stop;
    EXPECT_NE(stop.find(c.cause), std::string::npos) << stop;
    // N1 and F2 were attempted, then the pass stopped, so the total of 5 is never reached.
    EXPECT_EQ(progress_, (Progress{{1, 5}, {2, 5}}));
    // F3 to F5 were neither sent nor marked: still never attempted.
    EXPECT_EQ(ready(*store, kHour), (std::vector<std::string>{"F3", "F4", "F5"}));
    // The container must answer again, both for the next case and for the query after the loop.
    fs::remove(container_ / cloudkit::kTestFaultFile);
  }
  // Both cases used this container, so one look shows that neither saved a folder.
  EXPECT_TRUE(records("Folder").empty());
}

TEST_F(UploadTest, DeletedNotesAndAttachmentsReachTheContainer) {
  const fs::path picture = tmp_.write("root/p.png", "bytes");
  queue(kNoteEntity, "n1", note_revision("n1", "rev-1", "text"));
  queue(kAssetEntity, "a1", asset_payload("a1", "W", "p.png", 5, "sha"), "W", picture);
  ASSERT_EQ(upload().uploaded, 2u);

  // The queued deletion below still names this path. A live asset with a missing file fails, but a
  // deletion goes up without it.
  fs::remove(picture);
  queue(kNoteEntity, "n1", vanished_entity_tombstone("n1", "W", 5));
  queue(kAssetEntity, "a1", vanished_entity_tombstone("a1", "W", 5), "W", picture);
  const UploadSummary summary = upload();
  // The streamed text is evaluated only if the expectation fails, so failures[0] is not read from
  // an empty list.
  EXPECT_TRUE(summary.failures.empty()) << summary.failures[0];
  EXPECT_EQ(summary.uploaded, 2u);
  EXPECT_EQ(*store_->pending_change_count(), 0);

  // The note's revisions stay; its deletion is a record of its own.
  const auto notes = records("Note");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].record_name, "note:rev-1");
  // Only the beginning can be compared, because the rest of the name differs from call to call.
  EXPECT_TRUE(notes[1].record_name->starts_with("note:deleted:n1:")) << *notes[1].record_name;
  EXPECT_EQ(json::parse(notes[1].payload_json)["isDeleted"], true);
  EXPECT_EQ(notes[1].entity_id, "n1");
  // The attachment's record now says it is deleted.
  const auto assets = records("Asset");
  // Unlike the note, the asset keeps one record, which the deletion overwrites under the same
  // name.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].record_name, "asset:W:a1");
  EXPECT_EQ(json::parse(assets[0].payload_json)["isDeleted"], true);

  // Two deletions of one note never collide.
  EXPECT_NE(*cloudkit_record_name({.entity_type = "note", .entity_id = "n1",
                                   .payload_json = R"({"id":"n1","isDeleted":true})"}),
            *cloudkit_record_name({.entity_type = "note", .entity_id = "n1",
                                   .payload_json = R"({"id":"n1","isDeleted":true})"}));
}

TEST_F(UploadTest, AStoreFailureEndsThePassWithItsText) {
  queue(kFolderEntity, "f1", folder("f1", "x"));
  // Set after queueing, so that the failure hits the first thing the pass asks of the store, which
  // is reading the queue.
  store_->TEST_fail_next_operation();
  // Called directly, because upload() would report the expected error as a test failure.
  auto summary = CloudKitProvider().synchronize(*store_, milliseconds(0), nullptr);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.message(), SyncRepository::kReadMessage);
}

// Needs neither a container nor a store: the name is worked out from the change alone.
TEST(CloudKitRecordNameTest, ByEntityType) {
  struct Case {
    std::string type, id;
    std::optional<std::string> workspace;
    std::string payload, expected;
  };
  // A note needs a revisionId that is a string; a number, unreadable JSON or an isDeleted of false
  // all give the same error. The other types ignore the payload, and of them only an asset needs
  // its workspace, which is part of its name.
  const Case cases[] = {
      {"note", "n", "W", R"({"revisionId":"r-9"})", "note:r-9"},
      {"note", "n", "W", R"({"revisionId":9})", kMissingRevision},
      {"note", "n", "W", "not json", kMissingRevision},
      {"note", "n", "W", R"({"isDeleted":false})", kMissingRevision},
      {"asset", "a", "W", "{}", "asset:W:a"},
      {"asset", "a", std::nullopt, "{}",
       "A queued asset is missing its workspace ID. It will be refreshed before upload."},
      {"folder", "f", "W", "{}", "folder:f"},
      {"workspace", "W", std::nullopt, "{}", "workspace:W"},
      {"metadata-definitions", "global", std::nullopt, "{}", "metadata-definitions:global"},
  };
  for (const auto& c : cases) {
    PendingSyncChange change;
    change.entity_type = c.type;
    change.entity_id = c.id;
    change.workspace_id = c.workspace;
    change.payload_json = c.payload;
    const auto name = cloudkit_record_name(change);
    // Name and error text share one column, so a case that succeeds where an error is expected, or
    // the reverse, fails the comparison.
    EXPECT_EQ(name.ok() ? *name : name.message(), c.expected) << c.type << " " << c.payload;
  }
}

}  // namespace
}  // namespace kestova::testing
