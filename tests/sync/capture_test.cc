#include "sync/capture.h"

#include <gtest/gtest.h>

#include "library/note_summaries.h"
#include "library/roots.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

using testing::execute;
using testing::query;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
    auto opened = testing::open_test_library(data_);
    library_ = opened.library;
    engine_ = opened.engine;
    ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  }

  SyncRepository& repo() { return engine_->repository(); }
  std::string rows(const std::string& sql) { return query(repo(), sql); }

  Status note(const std::string& content, const std::string& name = "n.md",
              const std::string& folder = "F") {
    return record_note_change(*engine_, library_, "N", "W", folder, root_ / name, content);
  }
  // The note's stored payload.
  json stored() {
    return json::parse(rows("SELECT payload_json FROM sync_entities WHERE entity_id = 'N'"));
  }
  int outbox_rows() { return std::stoi(rows("SELECT count(*) FROM sync_outbox")); }
  // Marks the note's latest change as uploaded, as a successful upload would.
  void confirm() {
    auto change = repo().pending_change_for_entity("note", "N");
    ASSERT_TRUE(change.ok() && change->has_value());
    ASSERT_TRUE(repo().mark_uploaded(**change, "tag").ok());
  }

  testing::TempDir tmp_;
  fs::path data_, root_;
  LibraryContext library_;
  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(CaptureTest, AnUnchangedNoteIsRecordedOnce) {
  ASSERT_TRUE(note("hello").ok());
  const json first = stored();
  ASSERT_TRUE(note("hello").ok());
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(outbox_rows(), 1);
  EXPECT_EQ(rows("SELECT revision, local_path FROM sync_entities"),
            "1|" + (root_ / "n.md").native());

  // A note in the root folder: its relative path is its file name.
  EXPECT_EQ(first["relativePath"], "n.md");
  EXPECT_EQ(first["name"], "n.md");
  EXPECT_EQ(first["folderId"], "F");
  EXPECT_EQ(first["parentRevisionId"], nullptr);
  EXPECT_TRUE(first["revisionCreatedAtMs"].is_number_integer());
  EXPECT_EQ(rows("SELECT updated_at_ms = queued_at_ms FROM sync_entities, sync_outbox"), "1");
  EXPECT_EQ(first["revisionCreatedAtMs"].get<int64_t>(),
            std::stoll(rows("SELECT updated_at_ms FROM sync_entities")));
}

TEST_F(CaptureTest, AListingSkipsUnchangedNotesOnlyWhileNothingElseChangedTheStore) {
  library_.summary_cache->TEST_settle_after(-1);  // notes written just now count as settled
  const fs::path file = tmp_.write("Root/n.md", "# One\n");
  const auto listed = [&] {
    auto files = list_files(library_, root_.native());
    return files.ok() ? files->size() : 0;
  };
  const std::string settings = rows("PRAGMA synchronous") + rows("PRAGMA wal_autocheckpoint");
  ASSERT_EQ(listed(), 1u);
  EXPECT_EQ(outbox_rows(), 1);
  // The capture's own commit settings are gone with it.
  EXPECT_EQ(rows("PRAGMA synchronous") + rows("PRAGMA wal_autocheckpoint"), settings);
  const auto epoch = library_.sync->note_capture_epoch();
  ASSERT_TRUE(epoch.has_value());
  ASSERT_EQ(listed(), 1u);
  EXPECT_EQ(library_.sync->note_capture_epoch(), epoch);  // capture alone never moves it
  EXPECT_EQ(outbox_rows(), 1);

  // Rows dropped behind the listing's back: the next listing records the note again.
  testing::execute(repo(), "DELETE FROM sync_outbox; DELETE FROM sync_entities");
  EXPECT_NE(library_.sync->note_capture_epoch(), epoch);
  ASSERT_EQ(listed(), 1u);
  EXPECT_EQ(outbox_rows(), 1);
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.content') FROM sync_entities"), "# One\n");
  // An edit from outside is recorded by the next listing. (Its size differs: the test trusts
  // files changed just now, which a change within the same clock tick could leave unmarked.)
  tmp_.write("Root/n.md", "# Two, longer\n");
  ASSERT_EQ(listed(), 1u);
  EXPECT_EQ(outbox_rows(), 2);
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.content') FROM sync_entities"),
            "# Two, longer\n");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(CaptureTest, EveryEditNamesTheLastConfirmedRevision) {
  ASSERT_TRUE(note("one").ok());
  EXPECT_EQ(stored()["parentRevisionId"], nullptr);
  ASSERT_TRUE(note("two").ok());
  EXPECT_EQ(stored()["parentRevisionId"], nullptr);  // nothing confirmed yet
  confirm();
  const json confirmed = stored();

  ASSERT_TRUE(note("three").ok());
  ASSERT_TRUE(note("three", "moved.md", "G").ok());
  EXPECT_EQ(stored()["parentRevisionId"], confirmed["revisionId"]);
  EXPECT_NE(stored()["revisionId"], confirmed["revisionId"]);
  EXPECT_EQ(stored()["relativePath"], "moved.md");
  EXPECT_EQ(outbox_rows(), 2);
  EXPECT_EQ(rows("SELECT revision FROM sync_entities"), "4");

  // A confirmed payload from a writer without revision keys stands for one legacy revision.
  execute(repo(), "UPDATE sync_entities SET remote_payload_json = '{\"content\":\"x\"}'");
  ASSERT_TRUE(note("four").ok());
  EXPECT_EQ(stored()["parentRevisionId"], "legacy:N");
  execute(repo(), "UPDATE sync_entities SET remote_payload_json = 'not json'");
  ASSERT_TRUE(note("five").ok());
  EXPECT_EQ(stored()["parentRevisionId"], "legacy:N");
}

TEST_F(CaptureTest, AnEditOfAMergeStillWaitingToUploadNamesTheHeadsTheMergeCombined) {
  ASSERT_TRUE(note("one").ok());
  confirm();
  const json confirmed = stored();
  // A download merged another computer's head H into the note and queued the merge; its upload
  // has not gone through when the user edits the note again.
  ASSERT_TRUE(note("merged").ok());
  execute(repo(),
          "UPDATE sync_entities SET payload_json ="
          " json_set(payload_json, '$.mergedRevisionIds', json('[\"H\"]'))");
  ASSERT_TRUE(note("merged and edited").ok());
  EXPECT_EQ(stored()["parentRevisionId"], confirmed["revisionId"]);
  EXPECT_EQ(stored()["mergedRevisionIds"], json::array({"H"}));
  // Once that edit is up, the next one is made from it alone.
  confirm();
  ASSERT_TRUE(note("later").ok());
  EXPECT_FALSE(stored().contains("mergedRevisionIds"));
}

// A note's text is stored once, in its row, which its queued upload goes up with. A store
// written before, whose queued rows hold copies, opens and uploads what those hold.
TEST_F(CaptureTest, TheTextIsStoredOnceAndOlderStoresStillUploadTheirCopies) {
  const auto pending_text = [&] {
    auto change = repo().pending_change_for_entity("note", "N");
    if (!change.ok() || !change->has_value()) return std::string("[none]");
    return json::parse((*change)->payload_json)["content"].get<std::string>();
  };
  ASSERT_TRUE(note("one").ok());
  EXPECT_EQ(rows("SELECT payload_json FROM sync_outbox"), "");
  EXPECT_EQ(pending_text(), "one");

  // As a store written before: the queued row holds its own copy, and the note row moved on
  // (a download) without queueing.
  execute(repo(),
          "UPDATE sync_outbox SET payload_json = (SELECT payload_json FROM sync_entities);"
          " UPDATE sync_entities SET payload_json = json_set(payload_json, '$.content', 'x')");
  library_ = {};
  engine_.reset();
  auto reopened = testing::open_test_library(data_);
  library_ = reopened.library;
  engine_ = reopened.engine;
  ASSERT_TRUE(engine_);
  EXPECT_EQ(pending_text(), "one");
  confirm();
  EXPECT_EQ(json::parse(rows("SELECT remote_payload_json FROM sync_entities"))["content"], "one");

  ASSERT_TRUE(note("two").ok());
  EXPECT_EQ(pending_text(), "two");
  EXPECT_EQ(outbox_rows(), 1);
}

TEST_F(CaptureTest, RevisionKeysAreIgnoredButOtherStoredKeysAreNot) {
  ASSERT_TRUE(note("text").ok());
  const auto store = [&](const json& value) {
    execute(repo(), "UPDATE sync_entities SET payload_json = '" + value.dump() + "'");
  };
  json with_merge = stored();
  with_merge["mergedRevisionIds"] = json::array({"r1"});
  store(with_merge);
  ASSERT_TRUE(note("text").ok());
  EXPECT_EQ(outbox_rows(), 1);

  json with_extra = stored();
  with_extra["extra"] = 1;
  store(with_extra);
  ASSERT_TRUE(note("text").ok());
  EXPECT_EQ(outbox_rows(), 2);
  EXPECT_FALSE(stored().contains("extra"));
}

// A queued payload without "revisionId" cannot be uploaded, so it is recorded again; once it is
// no longer queued it is left alone.
TEST_F(CaptureTest, AQueuedPayloadWithoutRevisionIdIsRecordedAgain) {
  ASSERT_TRUE(note("text").ok());
  json plain = stored();
  for (const char* key : {"revisionId", "parentRevisionId", "revisionCreatedAtMs"})
    plain.erase(key);
  execute(repo(), "UPDATE sync_entities SET payload_json = '" + plain.dump() + "'");
  ASSERT_TRUE(note("text").ok());
  EXPECT_TRUE(stored().contains("revisionId"));
  EXPECT_EQ(outbox_rows(), 2);

  execute(repo(), "UPDATE sync_entities SET payload_json = '" + plain.dump() + "'");
  execute(repo(), "DELETE FROM sync_outbox");
  ASSERT_TRUE(note("text").ok());
  EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(CaptureTest, NoteFailuresAndNoops) {
  EXPECT_TRUE(
      record_note_change(*engine_, library_, "N", std::nullopt, "F", root_ / "n.md", "x").ok());
  EXPECT_EQ(
      record_note_change(*engine_, library_, "N", "W", "F", tmp_ / "elsewhere/n.md", "x").message(),
      "Note is outside a configured workspace.");
  EXPECT_EQ(
      record_note_change(*engine_, library_, "N", "W", "F", root_ / "../Root2/n.md", "x").message(),
      "A synced path cannot escape its workspace root.");
  EXPECT_EQ(outbox_rows(), 0);

  ASSERT_TRUE(note("x").ok());
  execute(repo(), "UPDATE sync_entities SET payload_json = '{'");
  EXPECT_EQ(note("x").message().rfind("Stored note sync payload is invalid: ", 0), 0u);
  execute(repo(), "UPDATE sync_entities SET payload_json = '[]'");
  EXPECT_EQ(note("x").message(), "Stored note sync payload is not an object.");
}

TEST_F(CaptureTest, ABatchRecordsLikeSingleCalls) {
  // Escapes, control characters and non-ASCII text must read back as unchanged.
  const std::string tricky = "a\"b\\c\n\t\x01\x1f\x7f \xC3\xA9\xF0\x9F\x98\x80 </x>";
  const auto batch = [&](const std::string& first_text) {
    const std::string texts[] = {*json_string_of_text(first_text), *json_string_of_text("x"),
                                 *json_string_of_text(tricky)};
    const std::vector<NoteChange> changes = {
        {"N1", "W", "F", root_ / "one.md", texts[0]},
        {"N2", "W", "F", tmp_ / "elsewhere/n.md", texts[1]},
        {"N3", std::nullopt, "F", root_ / "three.md", {}},
        {"N4", "W", "F", root_ / "sub/four.md", texts[2]},
    };
    return record_note_changes(*engine_, library_, changes);
  };
  auto statuses = batch("first");
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_TRUE(statuses[0].ok());
  EXPECT_EQ(statuses[1].message(), "Note is outside a configured workspace.");
  EXPECT_TRUE(statuses[2].ok());
  EXPECT_TRUE(statuses[3].ok());
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY rowid"), "N1\nN4");
  EXPECT_EQ(
      json::parse(rows("SELECT payload_json FROM sync_entities WHERE entity_id = 'N4'"))["content"],
      tricky);

  batch("first");
  EXPECT_EQ(outbox_rows(), 2);
  batch("first, edited");
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY rowid"), "N1\nN4\nN1");
  // A note whose stored text cannot be read fails alone.
  execute(repo(), "UPDATE sync_entities SET payload_json = '[]' WHERE entity_id = 'N4'");
  statuses = batch("first, edited");
  EXPECT_TRUE(statuses[0].ok());
  EXPECT_EQ(statuses[3].message(), "Stored note sync payload is not an object.");
  EXPECT_EQ(outbox_rows(), 3);

  // A failing store rolls the whole batch back.
  repo().TEST_fail_next_operation();
  statuses = batch("edited again");
  EXPECT_EQ(statuses[0].message(), SyncRepository::kUpdateMessage);
  EXPECT_TRUE(statuses[2].ok());
}

TEST_F(CaptureTest, OnlyANoteInAWorkspaceNeedsItsText) {
  const std::string given = *json_string_of_text("given");
  const std::vector<NoteChange> changes = {
      {"N1", "W", "F", root_ / "one.md", given},
      {"N2", "W", "F", root_ / "two.md", {}},
      {"N3", std::nullopt, "F", root_ / "three.md", {}},
  };
  const auto statuses = record_note_changes(*engine_, library_, changes);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_TRUE(statuses[0].ok());
  EXPECT_EQ(statuses[1].message(), "Note text is missing.");  // that note alone fails
  EXPECT_TRUE(statuses[2].ok());
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY rowid"), "N1");
  EXPECT_EQ(
      json::parse(rows("SELECT payload_json FROM sync_entities WHERE entity_id = 'N1'"))["content"],
      "given");
  // Ill-formed UTF-8 is refused in the JSON layer's words, and only inside a workspace.
  EXPECT_NE(note("\xFF").message().find("invalid UTF-8 byte"), std::string::npos);
  EXPECT_TRUE(
      record_note_change(*engine_, library_, "N5", std::nullopt, "F", root_ / "n5.md", "\xFF")
          .ok());
}

// A text is compared by what it says, whatever escaping its stored payload holds it in; the
// quick comparison of the same JSON string and the decoding one must agree.
TEST_F(CaptureTest, TextsCompareByValueWhateverTheirStoredEscaping) {
  const std::string tricky = "a\"b\\c\n\t\x01 \xC3\xA9 </x>";
  const auto capture = [&](const std::string& text) {
    const std::string escaped = *json_string_of_text(text);
    const NoteChange change{"N", "W", "F", root_ / "n.md", escaped};
    return record_note_changes(*engine_, library_, std::span(&change, 1)).front();
  };
  ASSERT_TRUE(capture(tricky).ok());
  EXPECT_EQ(stored()["content"], tricky);
  ASSERT_TRUE(capture(tricky).ok());
  EXPECT_EQ(outbox_rows(), 1);
  ASSERT_TRUE(note(tricky).ok());  // the same text given as itself
  EXPECT_EQ(outbox_rows(), 1);
  // The same text escaped otherwise ("\u0061" for "a", "\/" for "/") is still the same text.
  execute(repo(),
          "UPDATE sync_entities SET payload_json = replace(replace(payload_json,"
          " '{\"content\":\"a', '{\"content\":\"\\u0061'), '</x>', '<\\/x>')");
  ASSERT_NE(rows("SELECT payload_json FROM sync_entities").find("\\u0061"), std::string::npos);
  ASSERT_TRUE(capture(tricky).ok());
  EXPECT_EQ(outbox_rows(), 1);
  ASSERT_TRUE(capture(tricky + "!").ok());
  EXPECT_EQ(outbox_rows(), 2);
  EXPECT_EQ(stored()["content"], tricky + "!");
}

TEST_F(CaptureTest, AFolderBatchRecordsEachFolderOnce) {
  const std::vector<FolderChange> changes = {{"R", "W", root_},
                                             {"S", "W", root_ / "Sub"},
                                             {"O", "W", tmp_ / "other"},
                                             {"X", std::nullopt, root_ / "X"}};
  auto statuses = record_folder_changes(*engine_, library_, changes);
  EXPECT_TRUE(statuses[0].ok() && statuses[1].ok() && statuses[3].ok());
  EXPECT_EQ(statuses[2].message(), "Folder is outside a configured workspace.");
  EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY rowid"), "R\nS");
  record_folder_changes(*engine_, library_, changes);
  EXPECT_EQ(outbox_rows(), 2);
}

// A batch whose ids were looked up before the identity store changed (a download may have given
// a folder another id meanwhile) writes nothing and answers so for every folder; looked up as the
// store stands, it is recorded.
TEST_F(CaptureTest, AFolderBatchLookedUpBeforeTheIdentitiesChangedRecordsNothing) {
  const uint64_t before = library_.identity_store->generation();
  ASSERT_TRUE(identity_for_path(library_, IdentityKind::kFolder, root_).ok());
  ASSERT_TRUE(bind_identity(library_, IdentityKind::kFolder, root_, "R", /*replace=*/true).ok());
  const uint64_t now = library_.identity_store->generation();
  ASSERT_NE(before, now);
  for (const auto& [as_of, recorded] : {std::pair{before, false}, std::pair{now, true}}) {
    SCOPED_TRACE(recorded);
    const std::vector<FolderChange> changes = {{"R", "W", root_, as_of},
                                               {"S", "W", root_ / "Sub", as_of}};
    for (const Status& status : record_folder_changes(*engine_, library_, changes)) {
      EXPECT_EQ(status.ok() ? "" : status.message(), recorded ? "" : kFolderIdsChanged);
    }
    EXPECT_EQ(rows("SELECT entity_id FROM sync_outbox ORDER BY rowid"), recorded ? "R\nS" : "");
  }
}

TEST_F(CaptureTest, FoldersAndAssetsAreRecordedInTheirWorkspace) {
  ASSERT_TRUE(record_folder_change(*engine_, library_, "R", "W", root_).ok());
  ASSERT_TRUE(record_folder_change(*engine_, library_, "S", "W", root_ / "Sub").ok());
  ASSERT_TRUE(record_folder_change(*engine_, library_, "S", "W", root_ / "Sub").ok());
  ASSERT_TRUE(record_folder_change(*engine_, library_, "X", std::nullopt, root_ / "X").ok());
  EXPECT_EQ(record_folder_change(*engine_, library_, "O", "W", tmp_ / "other").message(),
            "Folder is outside a configured workspace.");
  EXPECT_EQ(rows("SELECT entity_id, payload_json FROM sync_entities ORDER BY entity_id"),
            "R|{\"id\":\"R\",\"name\":\"Root\",\"relativePath\":\"\",\"workspaceId\":\"W\"}\n"
            "S|{\"id\":\"S\",\"name\":\"Sub\",\"relativePath\":\"Sub\",\"workspaceId\":\"W\"}");
  EXPECT_EQ(outbox_rows(), 2);

  tmp_.write("Root/images/empty.png", "");
  tmp_.write("Root/images/abc.bin", "abc");
  ASSERT_TRUE(record_asset_change(*engine_, library_, "A", "W", root_ / "images/empty.png").ok());
  ASSERT_TRUE(record_asset_change(*engine_, library_, "B", "W", root_ / "images/abc.bin").ok());
  EXPECT_EQ(
      rows("SELECT payload_json FROM sync_entities WHERE entity_type = 'asset' ORDER BY entity_id"),
      "{\"contentSha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
      "\"id\":\"A\",\"relativePath\":\"images/empty.png\",\"sizeBytes\":0,\"workspaceId\":\"W\"}\n"
      "{\"contentSha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
      "\"id\":\"B\",\"relativePath\":\"images/abc.bin\",\"sizeBytes\":3,\"workspaceId\":\"W\"}");
  EXPECT_EQ(record_asset_change(*engine_, library_, "M", "W", root_ / "missing.png").message(),
            "No such file or directory");
  EXPECT_EQ(record_asset_change(*engine_, library_, "M", "W", tmp_ / "out.png").message(),
            "Asset is outside a configured workspace.");
}

TEST_F(CaptureTest, MetadataRecordsDefinitionsAndLinkedEntries) {
  const std::string folder = *identity_for_path(library_, IdentityKind::kFolder, root_ / "Sub");
  const std::string inside = *identity_for_path(library_, IdentityKind::kNote, root_ / "n.md");
  const std::string outside = *identity_for_path(library_, IdentityKind::kNote, tmp_ / "x/n.md");
  const json doc = {{"availableTags", json::array({"a"})},
                    {"folders", {{folder, {{"view", "board"}}}}},
                    {"notes",
                     {{inside, {{"pinned", true}}},
                      {outside, {{"pinned", false}}},
                      {"unknown", json::object()}}}};
  ASSERT_TRUE(record_metadata_changes(*engine_, library_, doc).ok());
  const std::string listing =
      "SELECT entity_type, entity_id = 'global' OR entity_id = '" + folder + "' OR entity_id = '" +
      inside + "', workspace_id, payload_json FROM sync_entities ORDER BY entity_type";
  EXPECT_EQ(rows(listing),
            "folder-metadata|1|W|{\"view\":\"board\"}\n"
            "metadata-definitions|1|NULL|{\"availablePriorities\":[],\"availableTags\":[\"a\"],"
            "\"priorityColors\":{}}\n"
            "note-metadata|1|W|{\"pinned\":true}");
  ASSERT_TRUE(record_metadata_changes(*engine_, library_, doc).ok());
  EXPECT_EQ(outbox_rows(), 3);

  // Entries that left the document are cleared to {} in place.
  ASSERT_TRUE(
      record_metadata_changes(*engine_, library_, {{"availableTags", json::array({"a"})}}).ok());
  EXPECT_EQ(rows(listing),
            "folder-metadata|1|W|{}\n"
            "metadata-definitions|1|NULL|{\"availablePriorities\":[],\"availableTags\":[\"a\"],"
            "\"priorityColors\":{}}\n"
            "note-metadata|1|W|{}");
  EXPECT_EQ(rows("SELECT local_path FROM sync_entities WHERE entity_type = 'note-metadata'"),
            (root_ / "n.md").native());
  EXPECT_EQ(record_metadata_changes(*engine_, library_, json::array()).message(),
            "Metadata must be an object.");
}

TEST_F(CaptureTest, MetadataWithoutLinkedRootsStillQueuesTheDefinitions) {
  ASSERT_TRUE(forget_identity(library_, IdentityKind::kWorkspace, "W").ok());
  const std::string note = *identity_for_path(library_, IdentityKind::kNote, root_ / "n.md");
  ASSERT_TRUE(
      record_metadata_changes(*engine_, library_, {{"notes", {{note, {{"pinned", true}}}}}}).ok());
  EXPECT_EQ(rows("SELECT entity_type FROM sync_outbox"), "metadata-definitions");
}

TEST(JsonValuesEqualTest, NumbersMustAgreeInKind) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.5", "1.5", true},
      {"-1", "18446744073709551615", false},
      {"3", "-3", false},
      {R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", true},
      {R"([1,2])", R"([2,1])", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"("1")", "1", false},
      {"null", "false", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(json_values_equal(json::parse(c.b), json::parse(c.a)), c.equal) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace kestova
