// Opening the store: schema, migration of older files and the schema-version reset.
#include <string>
#include <vector>

#include "sync/sync_repository.h"

namespace kestova {

namespace {

constexpr char kSchema[] =
    // Note payloads carry the whole note text: with 32 KiB pages most fit in their row, without
    // overflow chains, and a first listing of many notes writes half the WAL frames that 16 KiB
    // pages took (each frame costs its own writes, and a spilled frame its read back at commit).
    // Larger pages gained no more and would make every small change write more. Only a new file
    // takes it; an existing store keeps its page size.
    "PRAGMA page_size = 32768;\n"
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "CREATE TABLE IF NOT EXISTS sync_entities (\n"
    "  entity_type TEXT NOT NULL,\n"
    "  entity_id TEXT NOT NULL,\n"
    "  workspace_id TEXT,\n"
    "  local_path TEXT,\n"
    "  payload_json TEXT NOT NULL,\n"
    "  revision INTEGER NOT NULL DEFAULT 1,\n"
    "  remote_change_tag TEXT,\n"
    "  remote_payload_json TEXT,\n"
    "  deleted_at_ms INTEGER,\n"
    "  updated_at_ms INTEGER NOT NULL,\n"
    "  PRIMARY KEY (entity_type, entity_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS sync_entities_workspace_idx ON sync_entities(workspace_id, "
    "entity_type);\n"
    "CREATE TABLE IF NOT EXISTS sync_outbox (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  entity_type TEXT NOT NULL,\n"
    "  entity_id TEXT NOT NULL,\n"
    "  operation TEXT NOT NULL,\n"
    "  payload_json TEXT NOT NULL,\n"
    "  queued_at_ms INTEGER NOT NULL,\n"
    "  attempted_at_ms INTEGER,\n"
    "  last_error TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS sync_outbox_queued_idx ON sync_outbox(queued_at_ms);\n"
    // Captures look an entity's queued rows up on every note they list; without this every
    // lookup scans the whole queue, and listing a folder grows with the square of its notes.
    "CREATE INDEX IF NOT EXISTS sync_outbox_entity_idx ON sync_outbox(entity_type, entity_id);\n"
    "CREATE TABLE IF NOT EXISTS sync_state (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n";

// 3: a queued note row may hold no payload of its own and go up with its entity row's. A store of
// version 2 is read as it is (each of its queued rows holds its payload) and marked 3; a build
// that knows only 2 empties a store of 3 rather than upload a queued row's empty payload.
constexpr char kSchemaVersion[] = "3";
constexpr char kReadableSchemaVersion[] = "2";

// Files written before the confirmed remote state was kept lack its two columns.
Status add_remote_columns(Database& db) {
  std::vector<std::string> columns;
  {
    auto info = db.prepare("PRAGMA table_info(sync_entities)");
    if (!info.ok()) return info.status();
    for (;;) {
      auto row = info->step();
      if (!row.ok()) return row.status();
      if (!*row) break;
      columns.push_back(info->column_text(1));
    }
  }
  const auto has = [&](const char* name) {
    for (const auto& column : columns) {
      if (column == name) return true;
    }
    return false;
  };
  if (!has("remote_change_tag")) {
    if (Status s = db.exec("ALTER TABLE sync_entities ADD COLUMN remote_change_tag TEXT");
        !s.ok()) {
      return s;
    }
  }
  if (!has("remote_payload_json")) {
    return db.exec("ALTER TABLE sync_entities ADD COLUMN remote_payload_json TEXT");
  }
  return {};
}

// A store of another schema version (or none) is emptied, never converted; one of the version
// before this is only marked as this one.
Status check_schema_version(Database& db) {
  std::optional<std::string> version;
  {
    auto read = db.prepare("SELECT value FROM sync_state WHERE key = 'schema_version'");
    if (!read.ok()) return read.status();
    auto row = read->step();
    if (!row.ok()) return row.status();
    if (*row) version = read->column_text(0);
  }
  if (version == kSchemaVersion) return {};
  if (version == kReadableSchemaVersion) {
    auto mark = db.prepare("UPDATE sync_state SET value = ?1 WHERE key = 'schema_version'");
    if (!mark.ok()) return mark.status();
    return mark->bind(1, kSchemaVersion).run();
  }

  auto tx = Transaction::begin(db);
  if (!tx.ok()) return tx.status();
  if (Status s = db.exec("DELETE FROM sync_entities; DELETE FROM sync_outbox; DELETE FROM "
                         "sync_state;");
      !s.ok()) {
    return s;
  }
  {
    auto insert = db.prepare("INSERT INTO sync_state (key, value) VALUES ('schema_version', ?1)");
    if (!insert.ok()) return insert.status();
    if (Status s = insert->bind(1, kSchemaVersion).run(); !s.ok()) return s;
  }
  return (*tx)->commit();
}

}  // namespace

Result<std::shared_ptr<SyncRepository>> SyncRepository::open(const fs::path& file) {
  auto db = Database::open(file);
  if (!db.ok()) return db.error();
  Database& conn = **db;
  if (Status s = conn.exec(kSchema); !s.ok()) return fail(s.message());
  if (Status s = add_remote_columns(conn); !s.ok()) return fail(s.message());
  if (Status s = check_schema_version(conn); !s.ok()) return fail(s.message());
  std::shared_ptr<SyncRepository> repository(new SyncRepository(std::move(*db)));
  if (Status s = repository->start_touch_log(); !s.ok()) return fail(s.message());
  return repository;
}

namespace {

// The position of `column` in `table`'s columns, from 0.
Result<int> column_position(Database& db, const std::string& table, const char* column) {
  auto info = db.prepare("PRAGMA table_info(" + table + ")");
  if (!info.ok()) return info.error();
  for (;;) {
    auto row = info->step();
    if (!row.ok()) return row.error();
    if (!*row) return fail("no column " + std::string(column) + " in " + table);
    if (info->column_text(1) == column) return static_cast<int>(info->column_int64(0));
  }
}

}  // namespace

Status SyncRepository::start_touch_log() {
  const auto touch_row = [this](std::string_view type, std::string_view id) { touch(type, id); };
  if (Database::can_watch_rows()) {
    // A hook rather than triggers: a statement that fires a trigger keeps a statement journal,
    // a copy of every page it changes, which made each capture write its pages twice more.
    std::vector<Database::WatchedTable> tables;
    for (const char* table : {"sync_entities", "sync_outbox"}) {
      auto type = column_position(*db_, table, "entity_type");
      if (!type.ok()) return type.status();
      auto id = column_position(*db_, table, "entity_id");
      if (!id.ok()) return id.status();
      tables.push_back({table, *type, *id});
    }
    return db_->watch_rows(std::move(tables), touch_row);
  }
  if (Status s = db_->create_function("kestova_touch", touch_row); !s.ok()) return s;
  std::string sql;
  for (const char* table : {"sync_entities", "sync_outbox"}) {
    const std::string t = table;
    sql += "CREATE TEMP TRIGGER IF NOT EXISTS kestova_" + t + "_inserted AFTER INSERT ON main." +
           t + " BEGIN SELECT kestova_touch(NEW.entity_type, NEW.entity_id); END;\n";
    sql += "CREATE TEMP TRIGGER IF NOT EXISTS kestova_" + t + "_updated AFTER UPDATE ON main." +
           t + " BEGIN SELECT kestova_touch(OLD.entity_type, OLD.entity_id);" +
           " SELECT kestova_touch(NEW.entity_type, NEW.entity_id); END;\n";
    sql += "CREATE TEMP TRIGGER IF NOT EXISTS kestova_" + t + "_deleted AFTER DELETE ON main." +
           t + " BEGIN SELECT kestova_touch(OLD.entity_type, OLD.entity_id); END;\n";
  }
  return db_->exec(sql.c_str());
}

}  // namespace kestova
