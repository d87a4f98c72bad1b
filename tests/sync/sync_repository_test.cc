/*
 * Runs SyncRepository against a real SQLite file in a temporary folder, usually by calling an
 * operation and then reading the tables back with plain SQL. A local change updates its entity's
 * row in sync_entities and appends a row to sync_outbox; the pending-change calls then pick an
 * entity's newest outbox row, and the mark calls settle or annotate the row they are handed.
 * Timestamps and tombstones are set by direct UPDATE statements, so no test waits for the clock.
 * Expected strings have columns joined by '|', rows by a newline, and SQL NULL written as NULL.
 */
#include "sync/sync_repository.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::execute;
using testing::query;

class SyncRepositoryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference repo_
  // without checking it.
  void SetUp() override {
    auto repo = SyncRepository::open(tmp_ / "s.sqlite3");
    ASSERT_TRUE(repo.ok()) << repo.message();
    repo_ = *repo;
  }

  // The path comes last here so that it can be left out, while record_entity_change takes it
  // before the payload. The ASSERT leaves only this helper: a failed record is reported, but the
  // calling test goes on.
  void record(const std::string& type, const std::string& id,
              const std::optional<std::string>& workspace, const json& payload,
              const std::optional<fs::path>& path = std::nullopt) {
    Status s = repo_->record_entity_change(type, id, workspace, path, payload);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  std::string rows(const std::string& sql) { return query(*repo_, sql); }
  // Reads as payload, revision, 1 when not tombstoned, remote tag, and the payload last confirmed
  // by the server. So {"v":2}|2|1|tag-1|{"v":1} is a live entity whose local text is ahead of the
  // confirmed one. The id is spliced into the SQL unescaped and the type is not compared, so ids
  // must hold no quote and be unique in a test.
  std::string entity(const std::string& id) {
    return rows(
        "SELECT payload_json, revision, deleted_at_ms IS NULL, remote_change_tag,"
        " remote_payload_json FROM sync_entities WHERE entity_id = '" +
        id + "'");
  }
  // Ordering by rowid gives insertion order, whatever queued_at_ms has been set to.
  std::string outbox() {
    return rows("SELECT entity_id, payload_json FROM sync_outbox ORDER BY rowid");
  }
  // The entity ids of a list of changes, with their payloads.
  static std::string ids(const std::vector<PendingSyncChange>& changes) {
    // Keeps the order of the list, so comparing the result checks the order of the changes as well
    // as their content.
    std::string out;
    for (const auto& c : changes) out += (out.empty() ? "" : " ") + c.entity_id + c.payload_json;
    return out;
  }
  // Looks up entities of type "note" only. When there is no change, the failure is recorded and an
  // empty change is returned, so the caller's own checks still run.
  PendingSyncChange latest(const std::string& id) {
    auto change = repo_->pending_change_for_entity("note", id);
    EXPECT_TRUE(change.ok() && change->has_value()) << id;
    return change.ok() && change->has_value() ? **change : PendingSyncChange{};
  }

  testing::TempDir tmp_;
  // Declared after tmp_ and therefore destroyed first, so the fixture lets go of the store before
  // the folder object goes.
  std::shared_ptr<SyncRepository> repo_;
};

TEST_F(SyncRepositoryTest, RecordingTheSameStateTwiceWritesOnce) {
  record("folder", "F", "W", {{"id", "F"}}, fs::path("/r/f"));
  const std::string first = rows("SELECT updated_at_ms FROM sync_entities");
  record("folder", "F", "W", {{"id", "F"}}, fs::path("/r/f"));
  // The revision is still 1 and there is one outbox row. These show that the second call wrote
  // nothing, since two writes within one millisecond could leave equal timestamps.
  EXPECT_EQ(entity("F"), "{\"id\":\"F\"}|1|1|NULL|NULL");
  EXPECT_EQ(rows("SELECT updated_at_ms FROM sync_entities"), first);
  EXPECT_EQ(outbox(), "F|{\"id\":\"F\"}");

  // Workspace, path and payload each count; an absent workspace is not the empty one.
  record("folder", "F", "", {{"id", "F"}}, fs::path("/r/f"));
  record("folder", "F", "", {{"id", "F"}}, fs::path("/r/g"));
  record("folder", "F", "", {{"id", "F"}, {"n", 1}}, fs::path("/r/g"));
  // Three recordings that each differ from the stored row in one thing take the revision from 1 to
  // 4, and each adds an outbox row to the first one.
  EXPECT_EQ(entity("F"), "{\"id\":\"F\",\"n\":1}|4|1|NULL|NULL");
  EXPECT_EQ(rows("SELECT count(*), max(operation) FROM sync_outbox"), "4|upsert");
  EXPECT_EQ(rows("SELECT local_path FROM sync_entities"), "/r/g");
}

TEST_F(SyncRepositoryTest, RecordingATombstonedEntityRevivesIt) {
  record("note", "N", "W", {{"id", "N"}});
  execute(*repo_, "UPDATE sync_entities SET deleted_at_ms = 5");
  // The payload is the same as before, but the row is tombstoned, so this counts as a change: the
  // mark is cleared, the revision goes to 2 and a second row is queued.
  record("note", "N", "W", {{"id", "N"}});
  EXPECT_EQ(entity("N"), "{\"id\":\"N\"}|2|1|NULL|NULL");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox"), "2");
}

TEST_F(SyncRepositoryTest, PathsAreStoredAsText) {
  // A POSIX file name may be any bytes, and 0xFF never occurs in UTF-8. The stored text has
  // U+10FFFF in its place, so the column stays valid text.
  record("asset", "A", "W", json::object(), fs::path("/r/\xFF.png"));
  EXPECT_EQ(rows("SELECT local_path FROM sync_entities"), "/r/\xF4\x8F\xBF\xBF.png");  // path_text
}

TEST_F(SyncRepositoryTest, ThePayloadThatCannotBeSerialisedFailsUntouched) {
  // A JSON value can hold a string with invalid bytes; the error appears when it is turned into
  // text. It has to come back as a Status and leave no entity row behind.
  Status s = repo_->record_entity_change("note", "N", "W", std::nullopt, {{"c", "\xFF"}});
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("invalid UTF-8"), std::string::npos) << s.message();
  EXPECT_EQ(rows("SELECT count(*) FROM sync_entities"), "0");
}

TEST_F(SyncRepositoryTest, LatestChangeIsByQueueTimeThenRowid) {
  record("note", "N", "W", {{"v", 1}});
  record("note", "N", "W", {{"v", 2}});
  record("note", "M", "W", {{"v", 3}});
  // Same millisecond for both rows of N: the later insert wins.
  execute(*repo_, "UPDATE sync_outbox SET queued_at_ms = 1000");
  auto changes = repo_->latest_pending_changes();
  ASSERT_TRUE(changes.ok());
  // N is represented by its second row, and with equal times the list follows rowid, so N's row 2
  // comes before M's row 3.
  EXPECT_EQ(ids(*changes), "N{\"v\":2} M{\"v\":3}");
  // Counts entities, not rows: three rows are queued for two entities.
  EXPECT_EQ(*repo_->pending_change_count(), 2);

  // A row queued earlier in time is not the latest, whatever its rowid.
  execute(*repo_, "UPDATE sync_outbox SET queued_at_ms = 2000 WHERE payload_json = '{\"v\":1}'");
  // The row with v 1 has the lower rowid but the later time, 2000 against 1000, so time is
  // compared first and rowid only breaks ties.
  EXPECT_EQ(latest("N").payload_json, "{\"v\":1}");
  // An entity with nothing queued gives a successful result holding no change, which is different
  // from an error.
  EXPECT_EQ(*repo_->pending_change_for_entity("note", "X"), std::nullopt);
}

TEST_F(SyncRepositoryTest, ChangesWithoutAnEntityRowCountButAreNotListed) {
  record("note", "N", "W", {{"v", 1}});
  record("note", "M", "W", {{"v", 1}});
  // Deleting the entity row does not cascade, so M's outbox row stays. The count and
  // has_pending_upload still see it, but the listing needs the entity's columns and leaves M out.
  execute(*repo_, "DELETE FROM sync_entities WHERE entity_id = 'M'");
  EXPECT_EQ(*repo_->pending_change_count(), 2);
  EXPECT_EQ(ids(*repo_->latest_pending_changes()), "N{\"v\":1}");
  EXPECT_TRUE(*repo_->has_pending_upload("note", "M"));
  EXPECT_FALSE(*repo_->has_pending_upload("note", "X"));
}

TEST_F(SyncRepositoryTest, PendingChangeCarriesTheEntityColumns) {
  record("note", "N", "W", {{"v", 1}}, fs::path("/r/n.md"));
  const PendingSyncChange c = latest("N");
  EXPECT_GT(c.rowid, 0);
  EXPECT_EQ(c.entity_type, "note");
  EXPECT_EQ(c.workspace_id, "W");
  EXPECT_EQ(c.local_path, "/r/n.md");
  EXPECT_EQ(c.revision, 1);
  // The tolerance is one minute in milliseconds, enough for a slow run while still catching a
  // value in seconds. Present-day milliseconds fit exactly in a double.
  EXPECT_NEAR(static_cast<double>(c.updated_at_ms), static_cast<double>(now_unix_ms()), 60000);
  EXPECT_EQ(c.remote_change_tag, std::nullopt);
}

// The confirmed payload is the uploaded one: a change captured during the upload stays
// unconfirmed and queued, so a later merge starts from what the server really holds.
TEST_F(SyncRepositoryTest, MarkUploadedConfirmsTheUploadedPayloadOnly) {
  record("note", "N", "W", {{"v", 1}});
  const PendingSyncChange uploading = latest("N");
  record("note", "N", "W", {{"v", 2}});  // captured while the upload was in flight

  ASSERT_TRUE(repo_->mark_uploaded(uploading, "tag-1").ok());
  // The local payload and revision are those of the second edit, while the tag and the confirmed
  // payload come from the change that was passed in.
  EXPECT_EQ(entity("N"), "{\"v\":2}|2|1|tag-1|{\"v\":1}");
  EXPECT_EQ(outbox(), "N|{\"v\":2}");
  EXPECT_EQ(latest("N").payload_json, "{\"v\":2}");

  // Without a tag the rows go and the confirmed state stays.
  ASSERT_TRUE(repo_->mark_uploaded(latest("N"), std::nullopt).ok());
  EXPECT_EQ(entity("N"), "{\"v\":2}|2|1|tag-1|{\"v\":1}");
  EXPECT_EQ(outbox(), "");
}

TEST_F(SyncRepositoryTest, FailedUploadsWaitForTheRetryDelay) {
  record("note", "A", "W", {{"v", 1}});
  record("note", "B", "W", {{"v", 1}});
  record("note", "C", "W", {{"v", 1}});
  record("note", "D", "W", {{"v", 1}});
  ASSERT_TRUE(repo_->mark_upload_failed(latest("A"), "boom").ok());
  EXPECT_EQ(rows("SELECT entity_id, last_error FROM sync_outbox WHERE attempted_at_ms IS NOT NULL"),
            "A|boom");

  // Read once, so that the three ages below are measured from the same instant.
  const std::string now = std::to_string(now_unix_ms());
  execute(*repo_,
          "UPDATE sync_outbox SET attempted_at_ms = " + now + " - 59000 WHERE entity_id = 'A'");
  execute(*repo_,
          "UPDATE sync_outbox SET attempted_at_ms = " + now + " - 60000 WHERE entity_id = 'B'");
  execute(*repo_,
          "UPDATE sync_outbox SET attempted_at_ms = " + now + " - 90000 WHERE entity_id = 'D'");
  // A was tried 59 s ago and is still held back; B, at 60 s, is ready, so the limit is inclusive.
  // C was never tried and comes first, then the oldest attempt: D at 90 s before B at 60 s.
  EXPECT_EQ(ids(*repo_->upload_ready_changes_after(60s)), "C{\"v\":1} D{\"v\":1} B{\"v\":1}");

  // Only the latest row counts: A's newer failure hides its older, never-attempted row.
  record("note", "A", "W", {{"v", 2}});
  // The payload condition picks out A's new row, the only one with v 2.
  execute(*repo_,
          "UPDATE sync_outbox SET attempted_at_ms = " + now + " WHERE payload_json = '{\"v\":2}'");
  EXPECT_EQ(ids(*repo_->upload_ready_changes_after(60s)), "C{\"v\":1} D{\"v\":1} B{\"v\":1}");

  ASSERT_TRUE(repo_->clear_upload_retry_delays().ok());
  // With every attempt time cleared, the order is that of queueing. A comes last because its
  // newest row was inserted after those of B, C and D.
  EXPECT_EQ(ids(*repo_->upload_ready_changes_after(60s)),
            "B{\"v\":1} C{\"v\":1} D{\"v\":1} A{\"v\":2}");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox WHERE last_error IS NOT NULL"), "0");
  // A huge delay saturates instead of wrapping around.
  EXPECT_TRUE(repo_->upload_ready_changes_after(std::chrono::milliseconds::max()).ok());
}

TEST_F(SyncRepositoryTest, MarkUploadFailedLeavesLaterRowsAlone) {
  record("note", "N", "W", {{"v", 1}});
  const PendingSyncChange first = latest("N");
  record("note", "N", "W", {{"v", 2}});
  // Only the row that was uploaded gets the error. N's newest row stays unattempted, so an edit
  // made during a failed upload does not inherit its retry delay.
  ASSERT_TRUE(repo_->mark_upload_failed(first, "boom").ok());
  EXPECT_EQ(rows("SELECT payload_json, last_error FROM sync_outbox ORDER BY rowid"),
            "{\"v\":1}|boom\n{\"v\":2}|NULL");
}

TEST_F(SyncRepositoryTest, RemoteEntityBecomesConfirmedStateWithoutQueueing) {
  ASSERT_TRUE(
      repo_->record_remote_entity("note", "N", "W", fs::path("/r/n.md"), "{\"v\":1}", "t1").ok());
  // One call fills both the local and the confirmed payload, and queues nothing, since the server
  // already has this text.
  EXPECT_EQ(entity("N"), "{\"v\":1}|1|1|t1|{\"v\":1}");
  EXPECT_EQ(outbox(), "");

  record("note", "N", "W", {{"v", 2}}, fs::path("/r/n.md"));
  // Sets a tombstone and a zero time so that the next call's effect on both can be seen even
  // though the payload does not change.
  execute(*repo_, "UPDATE sync_entities SET deleted_at_ms = 5, updated_at_ms = 0");
  // Same payload as stored: revision unchanged, tag replaced, tombstone cleared, time now.
  ASSERT_TRUE(
      repo_->record_remote_entity("note", "N", "W", fs::path("/r/n.md"), "{\"v\":2}", std::nullopt)
          .ok());
  // A missing tag overwrites t1 with NULL here, whereas mark_uploaded without a tag keeps the old
  // one.
  EXPECT_EQ(entity("N"), "{\"v\":2}|2|1|NULL|{\"v\":2}");
  EXPECT_NE(rows("SELECT updated_at_ms FROM sync_entities"), "0");
  EXPECT_EQ(outbox(), "N|{\"v\":2}");  // the local row is not touched

  ASSERT_TRUE(
      repo_->record_remote_entity("note", "N", "W", fs::path("/r/n.md"), "{\"v\":3}", "t3").ok());
  // This payload differs from the stored one, so the revision moves from 2 to 3.
  EXPECT_EQ(entity("N"), "{\"v\":3}|3|1|t3|{\"v\":3}");
}

// A queued row may name no payload of its own (kQueuedEntityPayload): it goes up with its entity
// row's. A row with a payload of its own, as every store written before holds, keeps it.
TEST_F(SyncRepositoryTest, AQueuedRowWithoutItsOwnPayloadGoesUpWithTheEntityRows) {
  record("note", "Own", "W", {{"v", 1}});
  record("note", "Ref", "W", {{"v", 1}});
  execute(*repo_, "UPDATE sync_outbox SET payload_json = '' WHERE entity_id = 'Ref'");
  // A direct UPDATE leaves the revision at 1. Own still goes up with v 1 from its outbox row,
  // while Ref takes v 2 from here.
  execute(*repo_, "UPDATE sync_entities SET payload_json = '{\"v\":2}'");
  EXPECT_EQ(ids(*repo_->latest_pending_changes()), "Own{\"v\":1} Ref{\"v\":2}");

  // A download replaces the row's payload without queueing: the queued change still goes up
  // with the text it was queued with, and is confirmed with it.
  ASSERT_TRUE(repo_->record_remote_entity("note", "Ref", "W", std::nullopt, "{\"v\":9}", "t").ok());
  // The download had to copy v 2 into Ref's outbox row before overwriting the entity row with v 9;
  // otherwise the queued change would have turned into the server's own text.
  EXPECT_EQ(outbox(), "Own|{\"v\":1}\nRef|{\"v\":2}");
  ASSERT_TRUE(repo_->mark_uploaded(latest("Ref"), "t2").ok());
  // The upload confirms v 2, the text that was sent, and leaves the downloaded v 9 as the local
  // payload. Revision 2 comes from the download.
  EXPECT_EQ(entity("Ref"), "{\"v\":9}|2|1|t2|{\"v\":2}");
}

TEST_F(SyncRepositoryTest, ActiveEntitiesLeaveOutTombstones) {
  record("folder-metadata", "A", "W", json::object(), fs::path("/r/a"));
  record("folder-metadata", "B", std::nullopt, json::object());
  record("folder-metadata", "C", "W", json::object());
  record("note-metadata", "D", "W", json::object());
  execute(*repo_, "UPDATE sync_entities SET deleted_at_ms = 1 WHERE entity_id = 'C'");
  auto live = repo_->active_entities_of_type("folder-metadata");
  ASSERT_TRUE(live.ok());
  // Sorted here so that the test does not depend on the order of the query. C is left out by its
  // tombstone and D by its type.
  std::sort(live->begin(), live->end(),
            [](const auto& a, const auto& b) { return a.entity_id < b.entity_id; });
  EXPECT_EQ(*live,
            (std::vector<ActiveEntity>{{"A", "W", "/r/a"}, {"B", std::nullopt, std::nullopt}}));
}

TEST_F(SyncRepositoryTest, RemovingAWorkspaceAndTheDefinitions) {
  record("note", "N", "W", {{"v", 1}});
  record("workspace", "W", "W", {{"isDeleted", true}});
  record("note", "M", "V", {{"v", 1}});
  record("metadata-definitions", "global", std::nullopt, json::object());
  // An outbox row with no entity row. The outbox has no workspace column, so a row's workspace is
  // known only through sync_entities, and this one belongs to none.
  execute(*repo_,
          "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, "
          "queued_at_ms) VALUES ('x', 'note', 'orphan', 'upsert', '{}', 1)");
  ASSERT_TRUE(repo_->remove_workspace_rows("W").ok());
  ASSERT_TRUE(repo_->remove_workspace_rows("none").ok());
  // The workspace's own tombstone goes as well, which pruning would have kept. Text sorts by byte
  // value, so M comes before global.
  EXPECT_EQ(rows("SELECT entity_id FROM sync_entities ORDER BY entity_id"), "M\nglobal");
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY entity_id"), "M\nglobal\norphan");

  ASSERT_TRUE(repo_->clear_metadata_definitions().ok());
  EXPECT_EQ(rows("SELECT entity_id FROM sync_entities"), "M");
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY entity_id"), "M\norphan");
}

TEST_F(SyncRepositoryTest, PruningKeepsLinkedWorkspacesTombstonesAndUnownedRows) {
  record("note", "N", "W", {{"v", 1}});
  record("note", "M", "V", {{"v", 1}});
  // V is not linked, but its workspace row is a deletion that still has to reach the server, so it
  // must outlive the prune while V's note M goes.
  record("workspace", "V", "V", {{"id", "V"}, {"isDeleted", true}, {"syncVersion", "2"}});
  // Holds isDeleted as a value, not as a key, so U is no tombstone and is pruned. A plain text
  // search of the payload would wrongly keep it.
  record("workspace", "U", "U", {{"id", "U"}, {"name", "isDeleted"}});
  record("note", "E", "", {{"v", 1}});
  record("metadata-definitions", "global", std::nullopt, json::object());

  // A linked id without rows, such as "gone", is accepted. E and global stay because neither
  // belongs to a named workspace.
  ASSERT_TRUE(repo_->prune_unlinked_workspaces({"W", "gone"}).ok());
  EXPECT_EQ(rows("SELECT entity_id FROM sync_entities ORDER BY entity_id"), "E\nN\nV\nglobal");
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY entity_id"), "E\nN\nV\nglobal");

  // An empty list means that nothing is linked, not that there is nothing to do: N goes now, while
  // the tombstone and the unowned rows stay.
  ASSERT_TRUE(repo_->prune_unlinked_workspaces({}).ok());
  EXPECT_EQ(rows("SELECT entity_id FROM sync_entities ORDER BY entity_id"), "E\nV\nglobal");
}

TEST_F(SyncRepositoryTest, APoisonedStoreAnswersItsSentencesForGood) {
  record("note", "N", "W", {{"v", 1}});
  // Fetched before the store is poisoned, because no read succeeds afterwards.
  const PendingSyncChange change = latest("N");
  // Despite the name, the failure lasts: every call below fails, each with the fixed sentence for
  // its kind of operation.
  repo_->TEST_fail_next_operation();
  EXPECT_EQ(repo_->pending_change_count().message(), SyncRepository::kReadMessage);
  EXPECT_EQ(repo_->latest_pending_changes().message(), SyncRepository::kReadMessage);
  EXPECT_EQ(repo_->pending_change_for_entity("note", "N").message(), SyncRepository::kReadMessage);
  EXPECT_EQ(repo_->mark_uploaded(change, "t").message(), SyncRepository::kUpdateMessage);
  EXPECT_EQ(repo_->record_entity_change("note", "N", "W", std::nullopt, json::object()).message(),
            SyncRepository::kUpdateMessage);
  EXPECT_EQ(repo_->remove_workspace_rows("W").message(), SyncRepository::kResetMessage);
  EXPECT_EQ(repo_->clear_metadata_definitions().message(), SyncRepository::kResetMessage);
  EXPECT_EQ(repo_->prune_unlinked_workspaces({}).message(), SyncRepository::kReconcileMessage);
}

TEST_F(SyncRepositoryTest, AFailedStatementRollsTheWholeChangeBack) {
  // A trigger makes the outbox insert fail after the entity upsert has run.
  execute(*repo_,
          "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox "
          "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  Status s = repo_->record_entity_change("note", "N", "W", std::nullopt, {{"v", 1}});
  EXPECT_EQ(s.message(), "outbox refused");
  EXPECT_EQ(rows("SELECT count(*) FROM sync_entities"), "0");
  // The connection is usable afterwards, outside any transaction.
  execute(*repo_, "DROP TRIGGER refuse");
  // Would fail if the earlier transaction were still open, since SQLite does not nest BEGIN.
  // Revision 1 shows that nothing of the failed attempt remained.
  record("note", "N", "W", {{"v", 1}});
  EXPECT_EQ(entity("N"), "{\"v\":1}|1|1|NULL|NULL");
}

// Caches of what depends on rows read the touch log to know which entries to look at again, so
// it must name every entity whose row changed, however the row was changed: by the repository's
// own operations or by any other statement, an update under both its old and new names, a
// delete of every row at once, and a change rolled back afterwards.
TEST_F(SyncRepositoryTest, TheTouchLogNamesEveryEntityWhoseRowChanged) {
  // Runs a change and returns the entities logged during it. The first touched_since call supplies
  // only the current position, and the second asks for what came after it. Keys are type and id
  // joined by a newline, shown here with a colon, and are sorted because their order is not part
  // of the check.
  const auto touched = [&](const std::function<void()>& change) {
    auto before = repo_->touched_since(std::nullopt);
    EXPECT_TRUE(before.ok());
    change();
    auto after = repo_->touched_since(before->first);
    EXPECT_TRUE(after.ok() && after->second);
    std::vector<std::string> keys(after->second->begin(), after->second->end());
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (auto& key : keys) out += (out.empty() ? "" : " ") + key.replace(key.find('\n'), 1, ":");
    return out;
  };
  EXPECT_EQ(touched([&] { record("folder", "F", "W", {{"id", "F"}}); }), "folder:F");
  EXPECT_EQ(touched([&] {
              execute(*repo_, "UPDATE sync_entities SET entity_id = 'G' WHERE entity_id = 'F'");
            }),
            "folder:F folder:G");
  // The rename above changed only sync_entities, so the outbox row still carries the name F.
  EXPECT_EQ(touched([&] { execute(*repo_, "UPDATE sync_outbox SET last_error = 'x'"); }),
            "folder:F");
  // SQLite can empty a table without visiting its rows when a DELETE has no WHERE, so this case
  // needs its own check.
  EXPECT_EQ(touched([&] { execute(*repo_, "DELETE FROM sync_outbox"); }), "folder:F");
  EXPECT_EQ(touched([&] {
              execute(*repo_,
                      "BEGIN; INSERT INTO sync_entities (entity_type, entity_id, payload_json,"
                      " updated_at_ms) VALUES ('note', 'N', '{}', 1); ROLLBACK");
            }),
            "note:N");
  EXPECT_EQ(rows("SELECT entity_type, entity_id FROM sync_entities"), "folder|G");
  EXPECT_EQ(touched([&] { execute(*repo_, "DELETE FROM sync_entities"); }), "folder:G");
}

}  // namespace
}  // namespace kestova
