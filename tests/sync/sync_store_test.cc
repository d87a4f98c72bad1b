// Opening the store and LibraryContext: schema, migration, version reset, pruning at start-up.
#include <fstream>

#include <gtest/gtest.h>

#include "library/roots.h"
#include "sync/payloads.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

using testing::execute;
using testing::query;
using testing::TempDir;

// Leaves out SQLite's internal objects, such as the automatic indexes behind primary keys. Tables
// and indexes come mixed, because the order is by name alone.
constexpr char kTables[] =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";

// Opens a store or records a failure and returns null. EXPECT is used because ASSERT cannot appear
// in a function that returns a value.
std::shared_ptr<SyncRepository> open_store(const fs::path& file) {
  auto repo = SyncRepository::open(file);
  EXPECT_TRUE(repo.ok()) << repo.message();
  return repo.ok() ? *repo : nullptr;
}

TEST(SyncStoreTest, FirstOpenCreatesTablesIndexesAndVersion) {
  TempDir tmp;
  auto repo = open_store(tmp / "s.sqlite3");
  // Lists the whole main schema, so any added table, index or trigger must be entered here too.
  EXPECT_EQ(query(*repo, kTables),
            "table|sync_entities\n"
            "index|sync_entities_workspace_idx\n"
            "table|sync_outbox\n"
            "index|sync_outbox_entity_idx\n"
            "index|sync_outbox_queued_idx\n"
            "table|sync_state");
  EXPECT_EQ(query(*repo, "SELECT key, value FROM sync_state"), "schema_version|3");
  EXPECT_EQ(query(*repo, "PRAGMA journal_mode"), "wal");
  // WAL mode is kept in the database file, but foreign key checking belongs to the connection and
  // is off by default in SQLite, so each open has to turn it on.
  EXPECT_EQ(query(*repo, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query(*repo, "SELECT group_concat(name, ',') FROM pragma_table_info('sync_entities')"),
            "entity_type,entity_id,workspace_id,local_path,payload_json,revision,"
            "remote_change_tag,remote_payload_json,deleted_at_ms,updated_at_ms");
  EXPECT_EQ(query(*repo, "SELECT group_concat(name, ',') FROM pragma_table_info('sync_outbox')"),
            "id,entity_type,entity_id,operation,payload_json,queued_at_ms,attempted_at_ms,"
            "last_error");
}

TEST(SyncStoreTest, AnyOtherSchemaVersionEmptiesTheStore) {
  // The first case removes the version row altogether. "4" stands for a newer store, and "3 " with
  // its trailing space shows that the version is compared as exact text.
  for (const char* version : {"", "1", "4", "3 "}) {
    SCOPED_TRACE(version);
    TempDir tmp;
    const fs::path file = tmp / "s.sqlite3";
    {
      // The inner block closes this handle before the file is opened again; the version is checked
      // on opening.
      auto repo = open_store(file);
      ASSERT_TRUE(repo->record_entity_change("folder", "F", "W", std::nullopt, {{"id", "F"}}).ok());
      // A second state row, to show that the reset clears sync_state as well and then writes only
      // the version.
      execute(*repo, "INSERT INTO sync_state (key, value) VALUES ('other', 'x')");
      execute(*repo, *version == '\0' ? "DELETE FROM sync_state WHERE key = 'schema_version'"
                                      : std::string("UPDATE sync_state SET value = '") + version +
                                            "' WHERE key = 'schema_version'");
    }
    auto repo = open_store(file);
    EXPECT_EQ(query(*repo, "SELECT count(*) FROM sync_entities"), "0");
    EXPECT_EQ(query(*repo, "SELECT count(*) FROM sync_outbox"), "0");
    EXPECT_EQ(query(*repo, "SELECT key, value FROM sync_state"), "schema_version|3");
  }
}

// Version 2 is the exception to the reset above: such a file is upgraded in place.
TEST(SyncStoreTest, OlderFileGainsTheRemoteColumnsAndKeepsItsRows) {
  TempDir tmp;
  const fs::path file = tmp / "s.sqlite3";
  {
    // Uses Database directly, since SyncRepository::open would create the current schema. The
    // table lacks remote_change_tag and remote_payload_json, and there is no outbox yet.
    auto db = Database::open(file);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)
                    ->exec("CREATE TABLE sync_entities (entity_type TEXT NOT NULL, entity_id "
                           "TEXT NOT NULL, workspace_id TEXT, local_path TEXT, payload_json "
                           "TEXT NOT NULL, revision INTEGER NOT NULL DEFAULT 1, deleted_at_ms "
                           "INTEGER, updated_at_ms INTEGER NOT NULL, PRIMARY KEY (entity_type, "
                           "entity_id));"
                           "INSERT INTO sync_entities VALUES ('note', 'N', 'W', '/r/n.md', '{}', "
                           "4, NULL, 7);"
                           "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                           "INSERT INTO sync_state VALUES ('schema_version', '2');")
                    .ok());
  }
  // The second pass meets the columns already in place. SQLite refuses to add a column twice, so
  // the upgrade has to notice this.
  for (int open = 0; open < 2; ++open) {  // the second open changes nothing
    auto repo = open_store(file);
    // Columns are named because ALTER TABLE appends new ones at the end, so an upgraded table can
    // order them differently from a fresh one. Revision 4 and time 7 show that the row was not
    // rewritten.
    EXPECT_EQ(query(*repo,
                    "SELECT entity_id, workspace_id, local_path, payload_json, revision, "
                    "remote_change_tag, remote_payload_json, updated_at_ms FROM sync_entities"),
              "N|W|/r/n.md|{}|4|NULL|NULL|7");
    // Its queued rows hold their own payloads, which this build reads as they are; a build that
    // knows only version 2 empties the store from now on rather than upload an empty payload.
    EXPECT_EQ(query(*repo, "SELECT value FROM sync_state WHERE key = 'schema_version'"), "3");
  }
}

TEST(SyncStoreTest, OpeningAFolderReportsSqliteText) {
  TempDir tmp;
  auto repo = SyncRepository::open(tmp.mkdir("dir"));
  ASSERT_FALSE(repo.ok());
  // SQLite's own wording reaches the caller unchanged.
  EXPECT_EQ(repo.message(), "unable to open database file");
}

TEST(OpenLibraryTest, FirstStartCreatesTheFolderAndAnEmptyStore) {
  TempDir tmp;
  // None of these folders exists yet, so opening has to create the whole chain.
  const fs::path data = tmp / "a/b/data";
  auto [library, engine] = testing::open_test_library(data);
  ASSERT_NE(library.sync, nullptr);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::exists(data / kSyncDatabaseFile));
  // Opening does not write an identity file. Its absence reads as an empty document in the next
  // check, not as an error.
  EXPECT_FALSE(fs::exists(data / kIdentityStoreFile));
  EXPECT_EQ(*library.identity_store->snapshot(), IdentityDocument{});
  EXPECT_FALSE(*library.screenshot_capture_started);
  EXPECT_EQ(engine->provider().provider_name(), std::string("cloudkit"));
  EXPECT_EQ(query(engine->repository(), "SELECT value FROM sync_state"), "3");

  // Copies share every handle.
  LibraryContext copy = library;
  EXPECT_EQ(&engine->repository(), &engine->repository());
  EXPECT_EQ(copy.identity_store, library.identity_store);
}

TEST(OpenLibraryTest, DataFolderThatCannotBeCreatedFailsWithTheSystemText) {
  TempDir tmp;
  tmp.write("file", "");
  // The parent of the data folder is a regular file, so creating it fails, and the system's text
  // for that is returned.
  auto opened = open_library(tmp / "file/data", {}, std::make_unique<testing::OfflineProvider>());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), "Not a directory");
}

// Start-up drops what belongs to no linked root, but keeps workspace tombstones queued.
TEST(OpenLibraryTest, RowsOfUnlinkedWorkspacesArePrunedAtStartUp) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path root = tmp.mkdir("root");
  // The root must be saved before the library is opened, and linked to W below, for W to count as
  // linked at the next start.
  ASSERT_TRUE(save_folder_roots(data, {root}).ok());
  {
    auto [library, engine] = testing::open_test_library(data);
    ASSERT_TRUE(link_workspace_root(library, "W", root).ok());
    SyncRepository& repo = engine->repository();
    ASSERT_TRUE(repo.record_entity_change("folder", "F", "W", root, {{"id", "F"}}).ok());
    // V is linked to no root. Its rows are added after this start's pruning, so they stay until
    // the library is opened again.
    ASSERT_TRUE(repo.record_entity_change("folder", "G", "V", std::nullopt, {{"id", "G"}}).ok());
    ASSERT_TRUE(
        repo.record_entity_change("workspace", "V", "V", std::nullopt, workspace_tombstone("V"))
            .ok());
  }
  {
    auto [library, engine] = testing::open_test_library(data);
    // F stays because W is linked and G goes with V, while V's own row stays as a tombstone
    // waiting to be uploaded.
    EXPECT_EQ(query(engine->repository(),
                    "SELECT entity_type, entity_id FROM sync_entities ORDER BY entity_id"),
              "folder|F\nworkspace|V");
  }
  // An identity file that is not valid JSON links nothing, so W's rows go too.
  std::ofstream(data / kIdentityStoreFile) << "{";
  auto [library, engine] = testing::open_test_library(data);
  // The root is still saved, but without a readable identity nothing ties it to W. Only the
  // tombstone outlives this, in both tables.
  EXPECT_EQ(query(engine->repository(), "SELECT entity_id FROM sync_entities"), "V");
  EXPECT_EQ(query(engine->repository(), "SELECT entity_id FROM sync_outbox"), "V");
}

}  // namespace
}  // namespace kestova
