// Reading a workspace by change: the container's answer to "what changed since this token", the
// download that keeps each workspace's records between passes and reads only what changed, and
// the snapshot that reads only the local files that changed. A change either of them misses is
// lost, so these tests are about changes that must still be seen.
#include <fstream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "download/record_mirror.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "library/identity_store.h"
#include "sync/snapshot_memo.h"
#include "sync/snapshots.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordChangesTest : public ContainerTest {
 protected:
  // The answer of notes_cloudkit_query_changes for workspace "W".
  json changes(const std::string& token) const {
    std::vector<char> buffer(4096, '\0');
    const std::string out = (tmp_ / "changes.json").string();
    const int code = notes_cloudkit_query_changes(kContainerId, "W", token.c_str(), out.c_str(),
                                                  buffer.data(), buffer.size());
    EXPECT_EQ(code, 0) << buffer.data();
    return code == 0 ? json::parse(tmp_.read(out)) : json();
  }
  static std::vector<std::string> names(const json& answer) {
    std::vector<std::string> out;
    for (const json& record : answer["records"]) out.push_back(record["recordName"]);
    return out;
  }
};

TEST_F(RecordChangesTest, ATokenAnswersOnlyWhatWasWrittenOrDeletedAfterIt) {
  ASSERT_EQ(upsert("Note", "note:1", R"({"n":1})").code, 0);
  const Answer folder = upsert("Folder", "folder:1", R"({"f":1})");
  ASSERT_EQ(upsert("Note", "note:2", R"({"n":2})").code, 0);
  ASSERT_EQ(upsert("Note", "note:other", R"({"n":0})", "", "V").code, 0);

  const json all = changes("");
  EXPECT_THAT(names(all), ElementsAre("note:1", "folder:1", "note:2"));
  EXPECT_EQ(all["records"][1]["recordType"], "Folder");
  EXPECT_EQ(all["records"][1]["payloadJson"], R"({"f":1})");
  EXPECT_EQ(all["changeTokenExpired"], false);
  const std::string token = all["changeToken"];
  EXPECT_THAT(names(changes(token)), IsEmpty());
  EXPECT_EQ(changes(token)["changeToken"], token);

  ASSERT_EQ(upsert("Folder", "folder:1", R"({"f":2})", folder.message.c_str()).code, 0);
  ASSERT_EQ(upsert("Note", "note:3", R"({"n":3})").code, 0);
  ASSERT_EQ(remove(R"(["note:2"])").code, 0);
  const json since = changes(token);
  EXPECT_THAT(names(since), ElementsAre("folder:1", "note:3"));  // in creation order
  EXPECT_EQ(since["records"][0]["payloadJson"], R"({"f":2})");
  EXPECT_EQ(since["deletedRecordNames"], json::array({"note:2"}));
  EXPECT_EQ(since["changeTokenExpired"], false);
  EXPECT_NE(since["changeToken"], token);
  EXPECT_THAT(names(changes(since["changeToken"])), IsEmpty());
}

TEST_F(RecordChangesTest, ARecordDeletedAndMadeAgainIsBothGoneAndPresent) {
  ASSERT_EQ(upsert("Note", "note:1", R"({"n":1})").code, 0);
  ASSERT_EQ(upsert("Note", "note:2", R"({"n":2})").code, 0);
  const std::string token = changes("")["changeToken"];
  ASSERT_EQ(remove(R"(["note:1"])").code, 0);
  ASSERT_EQ(upsert("Note", "note:1", R"({"n":10})").code, 0);
  const json since = changes(token);
  EXPECT_THAT(names(since), ElementsAre("note:1"));
  EXPECT_EQ(since["deletedRecordNames"], json::array({"note:1"}));
  // Folded in, it stands after note:2 as a full read lists it.
  EXPECT_THAT(names(changes("")), ElementsAre("note:2", "note:1"));
}

TEST_F(RecordChangesTest, ATokenTheContainerCannotAnswerFromGivesEveryRecord) {
  ASSERT_EQ(upsert("Note", "note:1", R"({"n":1})").code, 0);
  const std::string token = changes("")["changeToken"];
  const std::string instance = token.substr(0, token.rfind(':'));
  for (const std::string& stale :
       {std::string("0f3c2a4e-0000-4000-8000-000000000000:1"), instance + ":999",
        instance + ":-1", instance + ":x", std::string("nonsense")}) {
    SCOPED_TRACE(stale);
    const json answer = changes(stale);
    EXPECT_EQ(answer["changeTokenExpired"], true);
    EXPECT_THAT(names(answer), ElementsAre("note:1"));
    EXPECT_EQ(answer["changeToken"], token);
  }

  // The container made anew numbers its history from the start again: the old token must not
  // be read against it.
  fs::remove_all(container_);
  ASSERT_TRUE(notes_cloudkit_is_available());
  ASSERT_EQ(upsert("Note", "note:new", R"({"n":5})").code, 0);
  ASSERT_EQ(upsert("Note", "note:newer", R"({"n":6})").code, 0);
  const json answer = changes(token);
  EXPECT_EQ(answer["changeTokenExpired"], true);
  EXPECT_THAT(names(answer), ElementsAre("note:new", "note:newer"));
}

TEST_F(RecordChangesTest, AnOlderContainerIsGivenItsNameWhenFirstAskedForChanges) {
  ASSERT_EQ(upsert("Note", "note:1", R"({"n":1})").code, 0);
  const std::string named = changes("")["changeToken"];
  {
    // As a container written before it had a name.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((container_ / "container.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE container_instance", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(changes(named)["changeTokenExpired"], true);  // named anew: another container
  const json all = changes("");
  EXPECT_THAT(names(all), ElementsAre("note:1"));
  ASSERT_EQ(upsert("Note", "note:2", R"({"n":2})").code, 0);
  EXPECT_THAT(names(changes(all["changeToken"])), ElementsAre("note:2"));
  json records;
  EXPECT_EQ(query("Note", "W", &records).code, 0);
  EXPECT_EQ(records.size(), 2u);
}

// Two computers on the container; B's download keeps its records in `mirrors_`.
class IncrementalDownloadTest : public TwoComputersTest {
 protected:
  std::unique_ptr<Computer> make_b() override {
    mirrors_ = std::make_shared<RecordMirrors>();
    return std::make_unique<Computer>(kWorkspace, mirrors_);
  }
  MirrorReads reads() const {
    auto reads = mirrors_->reads(kWorkspace);
    EXPECT_TRUE(reads.has_value());
    return reads.value_or(MirrorReads{});
  }

  std::shared_ptr<RecordMirrors> mirrors_;
};

TEST_F(IncrementalDownloadTest, APassReadsOnlyWhatChangedAndAppliesIt) {
  for (int i = 0; i < 20; ++i) a_->write("Folder/Note " + std::to_string(i) + ".md", "text\n");
  settle();
  const MirrorReads before = reads();
  EXPECT_EQ(before.full, 1u);

  a_->write("Folder/Note 3.md", "changed\n");
  fs::remove(a_->root() / "Folder/Note 4.md");
  settle();
  EXPECT_EQ(b_->read("Folder/Note 3.md"), "changed\n");
  EXPECT_FALSE(b_->exists("Folder/Note 4.md"));
  EXPECT_EQ(b_->read("Folder/Note 5.md"), "text\n");
  const MirrorReads after = reads();
  EXPECT_EQ(after.full, 1u);
  // The new revision and the deletion, not the twenty notes again.
  EXPECT_LE(after.records - before.records, 4u);

  // And back the other way: B's edit reaches A, and B reads its own upload only once.
  b_->write("Folder/Note 5.md", "from b\n");
  settle();
  EXPECT_EQ(a_->read("Folder/Note 5.md"), "from b\n");
  EXPECT_EQ(reads().full, 1u);
  EXPECT_EQ(b_->run().invoke("get_sync_status").text(),
            R"(resolve {"provider":"cloudkit","configured":true,"pendingChanges":0})");
}

// Uploads a change of A's at the moment B's download starts applying what it read.
class ChangeDuringDownload final : public AppHandle {
 public:
  explicit ChangeDuringDownload(Computer& a) : a_(a) {}
  void emit(const std::string& event, const nlohmann::json& payload) override {
    if (done_ || event != kSyncProgressEvent || !payload.is_string() ||
        !payload.get<std::string>().starts_with("Reading ")) {
      return;
    }
    done_ = true;
    a_.write("Note.md", "written while B downloaded\n");
    a_.capture();
    a_.upload_only();
  }
  void run_on_main_thread(std::function<void()> job) override { job(); }

 private:
  Computer& a_;
  bool done_ = false;
};

TEST_F(IncrementalDownloadTest, AChangeMadeWhileADownloadRanIsSeenByTheNext) {
  a_->write("Note.md", "first\n");
  settle();
  ChangeDuringDownload app(*a_);
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), &app).ok());
  EXPECT_EQ(b_->read("Note.md"), "first\n");  // read before the change was made
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(b_->read("Note.md"), "written while B downloaded\n");
  EXPECT_EQ(reads().full, 1u);
}

// After a download that applied everything, the next one is handed only what may need applying:
// the items whose records changed, and those whose rows in B's store changed since.
TEST_F(IncrementalDownloadTest, ADownloadAppliesAgainWhatTheLocalStoreLostSinceTheLast) {
  for (int i = 0; i < 5; ++i) {
    a_->write("Note " + std::to_string(i) + ".md", "text " + std::to_string(i) + "\n");
  }
  settle();
  const size_t partial_before = reads().partial;
  a_->write("Note 1.md", "changed\n");
  settle();
  EXPECT_EQ(b_->read("Note 1.md"), "changed\n");
  EXPECT_GT(reads().partial, partial_before);

  // B loses a note's file and its rows, as a reset of its local state would: no record changed,
  // but the store did, so the note is applied again.
  auto id = find_identity(b_->library(), IdentityKind::kNote, b_->root() / "Note 2.md");
  ASSERT_TRUE(id.ok() && *id);
  fs::remove(b_->root() / "Note 2.md");
  ASSERT_TRUE(b_->engine()
                  .repository()
                  .with_connection(SyncRepository::kUpdateMessage,
                                   [&](Database& db) -> Status {
                                     auto st = db.prepare(
                                         "DELETE FROM sync_entities WHERE entity_type = 'note'"
                                         " AND entity_id = ?1");
                                     if (!st.ok()) return st.status();
                                     return st->bind(1, **id).run();
                                   })
                  .ok());
  const size_t partial_now = reads().partial;
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(reads().partial, partial_now + 1);
  EXPECT_EQ(b_->read("Note 2.md"), "text 2\n");
  EXPECT_EQ(b_->read("Note 3.md"), "text 3\n");
}

TEST_F(IncrementalDownloadTest, ADownloadIsWholeAfterAFailedOneOrAMovedIdentifier) {
  a_->write("One.md", "one\n");
  settle();
  // A record the apply skips: the next download must read it again, so it cannot trust what
  // this one left.
  const std::string broken =
      std::string(R"({"content":"fixed\n","id":"broken","workspaceId":")") + kWorkspace + "\"";
  const Answer first = upsert("Note", "note:broken", (broken + "}").c_str(), "", kWorkspace);
  ASSERT_EQ(first.code, 0) << first.message;
  EXPECT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_TRUE(b_->engine().problems().any(kWorkspace));
  ASSERT_EQ(upsert("Note", "note:broken",
                   (broken + R"(,"name":"Fixed.md","relativePath":"Fixed.md"})").c_str(),
                   first.message.c_str(), kWorkspace)
                .code,
            0);
  const size_t partial_before = reads().partial;
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(b_->read("Fixed.md"), "fixed\n");
  EXPECT_EQ(reads().partial, partial_before);  // handed whole
  EXPECT_EQ(reads().full, 1u);                 // though read by change
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(reads().partial, partial_before + 1);

  // An identifier forgotten (or moved) since: whole again.
  ASSERT_TRUE(forget_identity(b_->library(), IdentityKind::kNote, "no-such-note").ok());
  a_->write("One.md", "again\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(b_->read("One.md"), "again\n");
  EXPECT_EQ(reads().partial, partial_before + 1);
}

// Notes competing for one file path: the partial download lets the same record write it as a
// whole one would, also when the note that held the path moves away.
TEST_F(IncrementalDownloadTest, APathTwoNotesClaimGoesToTheSameRecordAsInAWholeDownload) {
  a_->write("Keep.md", "keep\n");
  settle();
  const auto note = [&](const char* id, const char* path, const char* text, int64_t time) {
    return std::string(R"({"content":")") + text + R"(","id":")" + id + R"(","name":"x.md",)" +
           R"("relativePath":")" + path + R"(","revisionCreatedAtMs":)" + std::to_string(time) +
           R"(,"revisionId":")" + id + std::to_string(time) + R"(","workspaceId":")" + kWorkspace +
           "\"}";
  };
  ASSERT_EQ(upsert("Note", "note:x1", note("x", "Shared.md", "older", 1000).c_str(), "",
                   kWorkspace).code, 0);
  ASSERT_EQ(upsert("Note", "note:y1", note("y", "Shared.md", "newer", 2000).c_str(), "",
                   kWorkspace).code, 0);
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(b_->read("Shared.md"), "newer");
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());

  // The newer note moves away: the older one now wins the path, and is written.
  const size_t partial_before = reads().partial;
  ASSERT_EQ(upsert("Note", "note:y2", note("y", "Moved.md", "newer", 3000).c_str(), "",
                   kWorkspace).code, 0);
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_EQ(reads().partial, partial_before + 1);
  EXPECT_EQ(b_->read("Moved.md"), "newer");
  EXPECT_EQ(b_->read("Shared.md"), "older");
  EXPECT_EQ(b_->read("Keep.md"), "keep\n");
}

TEST_F(IncrementalDownloadTest, ARootLinkedAnewOrANewContainerIsReadWhole) {
  a_->write("One.md", "one\n");
  a_->write("Two.md", "two\n");
  settle();
  ASSERT_TRUE(forget_identity(b_->library(), IdentityKind::kWorkspace, kWorkspace).ok());
  ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
  EXPECT_FALSE(mirrors_->reads(kWorkspace).has_value());  // no longer linked: forgotten
  ASSERT_TRUE(link_workspace_root(b_->library(), kWorkspace, b_->root()).ok());
  a_->write("Three.md", "three\n");
  settle();
  EXPECT_EQ(b_->read("Three.md"), "three\n");
  EXPECT_EQ(reads().full, 1u);  // a new mirror, begun with a full read
  EXPECT_GE(reads().records, 4u);

  // Another container under the same name: what B kept says nothing about it.
  const fs::path other = tmp_ / "other-container";
  ::setenv(cloudkit::kContainerVariable, other.c_str(), 1);
  ASSERT_TRUE(notes_cloudkit_is_available());
  auto c = std::make_unique<Computer>();
  c->write("Elsewhere.md", "elsewhere\n");
  ASSERT_EQ(c->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Elsewhere.md"), "elsewhere\n");
  EXPECT_EQ(reads().full, 2u);
}

// Between two snapshots the memo knows rows unchanged from the store's touch log: a row changed
// by any statement, the file left alone, is compared again.
TEST_F(IncrementalDownloadTest, ASnapshotComparesAgainARowChangedSinceTheLast) {
  a_->engine().snapshot_memo().settled_after_ms = 0;
  a_->write("Note.md", "text\n");
  settle();
  a_->capture();
  a_->capture();  // remembered, and the rows known from the log from here on
  SyncRepository& store = a_->engine().repository();
  auto id = find_identity(a_->library(), IdentityKind::kNote, a_->root() / "Note.md");
  ASSERT_TRUE(id.ok() && *id);
  ASSERT_TRUE(store
                  .with_connection(SyncRepository::kUpdateMessage,
                                   [&](Database& db) -> Status {
                                     auto st = db.prepare(
                                         "UPDATE sync_entities SET deleted_at_ms = 1,"
                                         " revision = revision + 1 WHERE entity_type = 'note'"
                                         " AND entity_id = ?1");
                                     if (!st.ok()) return st.status();
                                     return st->bind(1, **id).run();
                                   })
                  .ok());
  a_->capture();
  auto pending = store.latest_pending_changes();
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().entity_id, **id);
  EXPECT_EQ(json::parse(pending->front().payload_json).value("content", ""), "text\n");
}

// The snapshot's memo: a file it knows is read again whenever anything its capture compares
// against may have changed.
TEST_F(IncrementalDownloadTest, ASnapshotSeesEveryChangeOfAFileItAlreadyRead) {
  a_->engine().snapshot_memo().settled_after_ms = 0;  // remember files however new
  a_->write("Note.md", "aaaa\n");
  a_->write("Other.md", "other\n");
  settle();
  a_->capture();  // remembered unchanged
  SyncRepository& store = a_->engine().repository();
  const auto pending_content = [&]() -> std::string {
    auto changes = store.latest_pending_changes();
    if (!changes.ok() || changes->empty()) return "(nothing queued)";
    return json::parse(changes->back().payload_json).value("content", "(no content)");
  };
  EXPECT_EQ(pending_content(), "(nothing queued)");

  // The same size and the old modification time put back: the status-change time still moves.
  const fs::path note = a_->root() / "Note.md";
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  std::ofstream(note, std::ios::binary | std::ios::in | std::ios::out) << "bbbb\n";
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
  a_->capture();
  EXPECT_EQ(pending_content(), "bbbb\n");
  ASSERT_EQ(a_->sync(), "resolve true");

  // Replaced by another file renamed over it.
  a_->write("Note.tmp", "cccc\n");
  fs::rename(a_->root() / "Note.tmp", note);
  a_->capture();
  EXPECT_EQ(pending_content(), "cccc\n");
  ASSERT_EQ(a_->sync(), "resolve true");

  // The rows of the workspace dropped with the files untouched: every note is recorded again.
  ASSERT_TRUE(store.remove_workspace_rows(kWorkspace).ok());
  a_->capture();
  auto count = store.pending_change_count();
  ASSERT_TRUE(count.ok());
  EXPECT_GE(*count, 3);  // the workspace, its root folder and both notes
}

}  // namespace
}  // namespace kestova::testing
