/*
 * Keeps a container's records, subscriptions and change feed in one SQLite database, with asset
 * files in a folder beside it. A session borrows a connection from a per-container pool through
 * open() and gives it back in its destructor. Writers call begin_write(), then find_record(),
 * save_record() or delete_records(), then commit(). Each saved or deleted record adds a feed entry
 * in the same transaction, so feed and records cannot disagree. query() and changes() open their
 * own read transaction and so must not run inside a write. Failures carry either a busy flag or an
 * error, and rollback() also removes asset files written meanwhile.
 */
#include "icloud/bridge/container_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"

namespace kestova::cloudkit {

namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 1;
// Rows per page in query() and changes(). The deadline is checked between pages, so this also
// bounds how much work runs before a time-out is noticed.
constexpr int64_t kQueryPageSize = 500;
// The feed keeps at least this many of its newest entries.
constexpr int64_t kFeedKept = 10'000;
// How long a file that no record uses any more stays for readers that hold its path.
constexpr int64_t kRetiredAssetGraceMs = 60 * 60 * 1000;
// Counted per container path, not over the whole pool. A session that ends when four connections
// are already idle closes its own.
constexpr size_t kIdleConnectionsKept = 4;

// AUTOINCREMENT matters for both seq columns: SQLite then does not hand out the number of a
// deleted row again. A feed position therefore keeps its meaning after pruning, and a record
// deleted and made again sorts after the older ones.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS records (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  record_name TEXT NOT NULL UNIQUE,
  record_type TEXT NOT NULL,
  entity_id TEXT,
  workspace_id TEXT,
  payload TEXT,
  revision INTEGER NOT NULL DEFAULT 0,
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  modified_at_ms INTEGER NOT NULL,
  asset_file TEXT,
  change_tag TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS records_by_type ON records (record_type, seq);
CREATE INDEX IF NOT EXISTS records_by_workspace ON records (record_type, workspace_id, seq);
CREATE TABLE IF NOT EXISTS subscriptions (
  subscription_id TEXT PRIMARY KEY,
  record_type TEXT NOT NULL,
  predicate TEXT NOT NULL,
  options INTEGER NOT NULL,
  content_available INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS change_feed (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  writer TEXT NOT NULL,
  record_type TEXT NOT NULL,
  record_name TEXT NOT NULL,
  change INTEGER NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS retired_assets (
  file TEXT PRIMARY KEY,
  retired_at_ms INTEGER NOT NULL
);
)sql";

// Names this container's database, so that a position in its feed is never read against another
// one (a container made anew numbers its feed from 1 again). Added when first needed beside the
// tables above; a version that does not know it reads the container as before.
constexpr char kInstanceTable[] = "CREATE TABLE IF NOT EXISTS container_instance (id TEXT NOT NULL)";

// The message belongs to the latest call on the connection, so this has to run before another
// SQLite call replaces it. Without a connection only the general text for the code is available.
std::string sqlite_text(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return text != nullptr ? text : sqlite3_errstr(rc);
}

// Connections report extended codes, which keep the primary code in the low byte.
// SQLITE_BUSY_SNAPSHOT, for example, is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool is_busy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Damage is told apart from other errors because failure() then also keeps the connection out of
// the pool.
bool is_damage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A UUID has 36 characters, 4 of them dashes. The 32 hex digits that remain are cut to the first
// 16.
std::string new_change_tag() {
  std::string tag;
  for (char c : new_uuid_v4()) {
    if (c != '-') tag.push_back(c);
  }
  return tag.substr(0, 16);
}

}  // namespace

// A file's identity, to notice a database that was replaced under a pooled connection. Outside
// the anonymous namespace because the connection, which has linkage, holds one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Nothing when stat fails for whatever reason, which open() takes as no database being there yet.
static std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Owns the database handle and the statements prepared on it. It is held either by one session or
// by the pool, so its statements are not shared between threads.
struct ContainerSession::Connection {
  sqlite3* db = nullptr;
  FileId id;
  bool usable = true;  // false after a failure that may have left it in a bad state
  // Keyed by the SQL text. std::less<> lets prepare() look up a C string without building a
  // std::string first.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;

  // Statements go first, since they belong to the handle. The handle may be null or half opened
  // when open() failed, and is closed here in that case too.
  ~Connection() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

namespace {

using Connection = ContainerSession::Connection;

// Guards the map returned by pool(), so hold it for as long as a reference into that map is in
// use.
std::mutex& pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Allocated once and not freed, so a session that ends during static destruction still finds a
// live map.
std::map<std::string, std::vector<std::unique_ptr<Connection>>>& pool() {
  static auto* idle = new std::map<std::string, std::vector<std::unique_ptr<Connection>>>;
  return *idle;
}

// One run of a prepared statement; reset when it goes.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The statement itself stays in the connection's cache and is not finalized here. Resetting ends
  // its read and lets it run again; clearing the bindings makes a parameter the next run does not
  // bind NULL instead of a leftover value.
  ~Stmt() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed.
  Stmt& bind(int index, const std::string& text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  // An absent value becomes SQL NULL, which the UPDATE in save_record() relies on to keep the
  // present asset file.
  Stmt& bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, *text);
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Stmt& bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  int step() { return sqlite3_step(stmt_); }
  int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  // NULL and non-text columns give nothing. The length comes from SQLite and not from a
  // terminator, so text holding a NUL byte is returned whole.
  std::optional<std::string> text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt* stmt_;
};

// One SQL text gives one shared statement per connection, so two live Stmt objects over the same
// text would disturb each other. A failed prepare is not cached: instance_id() depends on this, as
// its SELECT fails until the table exists and must then be prepared anew.
int prepare(Connection& connection, const char* sql, sqlite3_stmt** out) {
  if (auto it = connection.statements.find(sql); it != connection.statements.end()) {
    *out = it->second;
    return SQLITE_OK;
  }
  const int rc =
      sqlite3_prepare_v3(connection.db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr);
  if (rc == SQLITE_OK) connection.statements.emplace(sql, *out);
  return rc;
}

int exec(Connection& connection, const char* sql) {
  return sqlite3_exec(connection.db, sql, nullptr, nullptr, nullptr);
}

// The database's schema, made by the first process that finds none.
int prepare_schema(Connection& connection) {
  int rc = exec(connection, "PRAGMA journal_mode = WAL");
  if (rc != SQLITE_OK) return rc;
  // WAL mode is stored in the database file, but the synchronous setting belongs to the connection
  // and has to be made on each new one.
  rc = exec(connection, "PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return rc;
  auto version = [&](int& out) {
    sqlite3_stmt* stmt = nullptr;
    int vrc = sqlite3_prepare_v2(connection.db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (vrc == SQLITE_OK) {
      vrc = sqlite3_step(stmt);
      if (vrc == SQLITE_ROW) {
        out = sqlite3_column_int(stmt, 0);
        vrc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    return vrc;
  };
  int current = 0;
  if ((rc = version(current)) != SQLITE_OK) return rc;
  if (current == kSchemaVersion) return SQLITE_OK;
  // A made-up extended code on top of SQLITE_CANTOPEN, which open() compares for exactly to give
  // its own message. Changing it here means changing it there.
  if (current > kSchemaVersion) return SQLITE_CANTOPEN | (99 << 8);  // written by a newer version
  if ((rc = exec(connection, "BEGIN IMMEDIATE")) != SQLITE_OK) return rc;
  // Another process may have made the schema while this one waited for the lock. It then reads 1
  // here, and the transaction commits without changes.
  rc = version(current);
  if (rc == SQLITE_OK && current == 0) {
    rc = exec(connection, kSchema);
    // Set in the same transaction as the tables, so no other process can see version 1 without
    // them.
    if (rc == SQLITE_OK) rc = exec(connection, "PRAGMA user_version = 1");
  }
  if (rc == SQLITE_OK) rc = exec(connection, "COMMIT");
  if (rc != SQLITE_OK) exec(connection, "ROLLBACK");
  return rc;
}

// With 1000 ms left the wait is 800 ms. The result is at least 1 because SQLite takes zero or less
// as no waiting at all.
int milliseconds_for_busy(const Deadline& deadline) {
  // Give up on a lock a little before the deadline, so the answer is the time-out and not a
  // late success that the caller no longer waits for.
  const int64_t remaining = deadline.remaining().count();
  return static_cast<int>(std::max<int64_t>(1, remaining * 4 / 5));
}

// Reads by position, so the order must match kRecordColumns: nine columns, 0 to 8. Queries that
// need seq append it as column 9. The table holds only an asset's file name; the full path is put
// together here from the container in use.
StoredRecord read_record(const Stmt& row, const fs::path& container) {
  StoredRecord record;
  record.record_name = row.text(0).value_or("");
  record.record_type = row.text(1).value_or("");
  record.entity_id = row.text(2);
  record.workspace_id = row.text(3);
  record.payload = row.text(4);
  record.revision = row.int64(5);
  record.updated_at_ms = row.int64(6);
  if (auto file = row.text(7)) record.asset_file = container / kAssetFolder / *file;
  record.change_tag = row.text(8).value_or("");
  return record;
}

constexpr char kRecordColumns[] =
    "record_name, record_type, entity_id, workspace_id, payload, revision, updated_at_ms, "
    "asset_file, change_tag";

}  // namespace

// Made once per process and written into each feed entry, so a reader of the feed can tell this
// process's changes from those of others.
const std::string& writer_instance_id() {
  static const std::string id = new_uuid_v4();
  return id;
}

ContainerSession::ContainerSession(fs::path container, std::unique_ptr<Connection> connection)
    : container_(std::move(container)), connection_(std::move(connection)) {}

// An open transaction is ended first, so the pool never receives a connection that still holds a
// lock. A connection marked unusable, or one too many, is closed when the member is destroyed.
ContainerSession::~ContainerSession() {
  if (in_transaction_) rollback();
  if (!connection_ || !connection_->usable) return;
  std::lock_guard lock(pool_mutex());
  auto& idle = pool()[container_.string()];
  if (idle.size() < kIdleConnectionsKept) idle.push_back(std::move(connection_));
}

// On success the session owns a connection with its schema in place; on failure `session` is left
// untouched. The folder must exist already, while the database file is created when absent.
StoreStatus ContainerSession::open(const fs::path& container, const Deadline& deadline,
                                   std::unique_ptr<ContainerSession>& session) {
  struct stat st {};
  if (::stat(container.c_str(), &st) != 0) {
    return StoreFailure{false,
                        container_unreachable(container.string() + ": " + std::strerror(errno))};
  }
  if (!S_ISDIR(st.st_mode)) {
    return StoreFailure{false,
                        container_unreachable(container.string() + ": " + std::strerror(ENOTDIR))};
  }
  const fs::path file = container / kDatabaseFile;
  const auto current = file_id(file);
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(pool_mutex());
    auto& idle = pool()[container.string()];
    // Idle connections are taken newest first. One whose file is no longer the file at this path
    // is closed on the way, and with no file there at all the list is emptied, so a replaced
    // database is never written through an old handle.
    while (!idle.empty() && !connection) {
      std::unique_ptr<Connection> candidate = std::move(idle.back());
      idle.pop_back();
      if (current && candidate->id == *current) connection = std::move(candidate);
    }
  }
  if (!connection) {
    // Asked before the open, because the open itself can create the file.
    const bool creating = !current.has_value();
    connection = std::make_unique<Connection>();
    // NOMUTEX drops SQLite's own locking, which holds because one session has the connection to
    // itself. Once it is open, the Connection object closes the handle on each early return below.
    const int rc = sqlite3_open_v2(
        file.c_str(), &connection->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    if (rc != SQLITE_OK) {
      const std::string reason = sqlite_text(connection->db, rc) + " (" + file.string() + ")";
      return StoreFailure{
          false, is_damage(rc) ? container_damaged(reason) : container_unreachable(reason)};
    }
    // SQLite makes the file 0644 and gives its log files the same mode; let the umask decide.
    if (creating) ::chmod(file.c_str(), 0666 & ~process_umask());
    sqlite3_busy_timeout(connection->db, milliseconds_for_busy(deadline));
    int schema = prepare_schema(*connection);
    // Two processes making a new container at once can each hold the lock the other needs to
    // switch the journal mode; SQLite then answers busy at once instead of waiting, so wait here.
    while (is_busy(schema) && deadline.remaining() > std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      schema = prepare_schema(*connection);
    }
    if (schema != SQLITE_OK) {
      if (is_busy(schema)) return StoreFailure{true, {}};
      if (schema == (SQLITE_CANTOPEN | (99 << 8))) {
        return StoreFailure{
            false, container_failed("The container was written by a newer version of Kestova.")};
      }
      const std::string reason = sqlite_text(connection->db, schema) + " (" + file.string() + ")";
      return StoreFailure{false,
                          is_damage(schema) ? container_damaged(reason) : container_failed(reason)};
    }
    // Read only now because a new database had no identity when `current` was taken. If it cannot
    // be read the id stays zero, and the connection will not match when next taken from the pool.
    if (auto id = file_id(file)) connection->id = *id;
  }
  // A pooled connection still has the timeout of its last session, so it is set anew from this
  // caller's deadline.
  sqlite3_busy_timeout(connection->db, milliseconds_for_busy(deadline));
  session.reset(new ContainerSession(container, std::move(connection)));
  return std::nullopt;
}

// Turns a SQLite code into the caller's answer. Busy becomes a failure flagged true with no error,
// the same as a passed deadline in query() and changes(). Call it before rollback(), whose
// ROLLBACK would replace the message.
StoreStatus ContainerSession::failure(int rc) const {
  if (is_busy(rc)) return StoreFailure{true, {}};
  const std::string reason =
      sqlite_text(connection_->db, rc) + " (" + (container_ / kDatabaseFile).string() + ")";
  if (is_damage(rc)) {
    connection_->usable = false;
    return StoreFailure{false, container_damaged(reason)};
  }
  return StoreFailure{false, container_failed(reason)};
}

void ContainerSession::set_busy_timeout(const Deadline& deadline) {
  sqlite3_busy_timeout(connection_->db, milliseconds_for_busy(deadline));
}

// IMMEDIATE takes the write lock at once, so what find_record() reads stays true until
// save_record() or delete_records() acts on it. Waiting for other writers happens here and not
// halfway through the work.
StoreStatus ContainerSession::begin_write(const Deadline& deadline) {
  set_busy_timeout(deadline);
  const int rc = exec(*connection_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return failure(rc);
  in_transaction_ = true;
  wrote_ = false;
  assets_retired_ = false;
  new_asset_files_.clear();
  return std::nullopt;
}

// Either everything since begin_write() is kept or, when COMMIT fails, all of it is rolled back
// and the new asset files are removed.
StoreStatus ContainerSession::commit() {
  if (assets_retired_) collect_retired_assets();
  const int rc = exec(*connection_, "COMMIT");
  if (rc != SQLITE_OK) {
    StoreStatus failed = failure(rc);
    rollback();
    return failed;
  }
  in_transaction_ = false;
  // The committed rows now refer to these files, so a later rollback() must not find them in the
  // list.
  new_asset_files_.clear();
  // Touched only after the commit, so whoever reacts to it can already read the new feed entries.
  // A commit that added no feed entry leaves it alone.
  if (wrote_) touch_wake_file(container_);
  return std::nullopt;
}

// Also the way read transactions end, in which case there are no files to remove. SQLite may have
// ended the transaction by itself after a serious error; ROLLBACK then fails and the connection is
// not pooled again.
void ContainerSession::rollback() {
  if (!in_transaction_) return;
  if (exec(*connection_, "ROLLBACK") != SQLITE_OK) connection_->usable = false;
  in_transaction_ = false;
  for (const auto& file : new_asset_files_) ::unlink(file.c_str());
  new_asset_files_.clear();
}

// A name without a record is a success with `record` empty. Only SQLite errors are failures.
StoreStatus ContainerSession::find_record(const std::string& record_name,
                                          std::optional<StoredRecord>& record) {
  static const std::string sql =
      std::string("SELECT ") + kRecordColumns + " FROM records WHERE record_name = ?1";
  sqlite3_stmt* raw = nullptr;
  if (int rc = prepare(*connection_, sql.c_str(), &raw); rc != SQLITE_OK) return failure(rc);
  Stmt stmt(raw);
  stmt.bind(1, record_name);
  const int rc = stmt.step();
  if (rc == SQLITE_ROW) {
    record = read_record(stmt, container_);
    return std::nullopt;
  }
  if (rc != SQLITE_DONE) return failure(rc);
  record.reset();
  return std::nullopt;
}

// Must run in the transaction that changes the record. It sets wrote_, which makes commit() touch
// the wake file.
StoreStatus ContainerSession::append_feed(const std::string& record_type,
                                          const std::string& record_name, int change) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(*connection_,
                   "INSERT INTO change_feed (writer, record_type, record_name, change, at_ms) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   &raw);
  if (rc != SQLITE_OK) return failure(rc);
  {
    Stmt stmt(raw);
    stmt.bind(1, writer_instance_id()).bind(2, record_type).bind(3, record_name);
    stmt.bind(4, int64_t{change}).bind(5, now_unix_ms());
    if ((rc = stmt.step()) != SQLITE_DONE) return failure(rc);
  }
  wrote_ = true;
  const int64_t seq = sqlite3_last_insert_rowid(connection_->db);
  // Prunes at each thousandth entry instead of on each write. At seq 11000 the rows up to 1000 go
  // and 10,000 stay; the feed then grows to 10,999 before the next prune at 12000. At 10000 there
  // is nothing to remove yet.
  if (seq % 1000 == 0 && seq > kFeedKept) {
    if ((rc = prepare(*connection_, "DELETE FROM change_feed WHERE seq <= ?1", &raw)) !=
        SQLITE_OK) {
      return failure(rc);
    }
    Stmt prune(raw);
    prune.bind(1, seq - kFeedKept);
    if ((rc = prune.step()) != SQLITE_DONE) return failure(rc);
  }
  return std::nullopt;
}

// Only notes the file name and time; the file stays for readers that hold its path. Retiring a
// name again restarts its time. No name is a success that does nothing.
StoreStatus ContainerSession::retire_asset(const std::optional<std::string>& asset_file) {
  if (!asset_file) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  int rc =
      prepare(*connection_,
              "INSERT OR REPLACE INTO retired_assets (file, retired_at_ms) VALUES (?1, ?2)", &raw);
  if (rc != SQLITE_OK) return failure(rc);
  Stmt stmt(raw);
  stmt.bind(1, *asset_file).bind(2, now_unix_ms());
  if ((rc = stmt.step()) != SQLITE_DONE) return failure(rc);
  assets_retired_ = true;
  return std::nullopt;
}

// Called by commit() only when that transaction retired something, so expired files wait for the
// next such commit. With a grace of one hour, a file retired at 12:00 goes with the first of them
// after 13:00; the file just retired is never among them.
void ContainerSession::collect_retired_assets() {
  // Best effort: a file that stays behind only costs space.
  sqlite3_stmt* raw = nullptr;
  if (prepare(*connection_, "SELECT file FROM retired_assets WHERE retired_at_ms < ?1", &raw) !=
      SQLITE_OK) {
    return;
  }
  std::vector<std::string> expired;
  const int64_t cutoff = now_unix_ms() - kRetiredAssetGraceMs;
  {
    Stmt stmt(raw);
    stmt.bind(1, cutoff);
    while (stmt.step() == SQLITE_ROW) {
      if (auto file = stmt.text(0)) expired.push_back(*file);
    }
  }
  if (expired.empty()) return;
  if (prepare(*connection_, "DELETE FROM retired_assets WHERE retired_at_ms < ?1", &raw) !=
      SQLITE_OK) {
    return;
  }
  Stmt stmt(raw);
  // The same cutoff as the SELECT, so under the write lock the rows deleted are those whose files
  // were listed.
  stmt.bind(1, cutoff);
  if (stmt.step() != SQLITE_DONE) return;
  // Removed before the commit: if the commit then fails, the rows come back but the files stay
  // gone, which costs only a later failed unlink.
  for (const auto& file : expired) {
    // A name containing a slash could lead out of the asset folder. Its row is dropped but no file
    // is removed.
    if (file.find('/') == std::string::npos) ::unlink((container_ / kAssetFolder / file).c_str());
  }
}

// Needs an open write transaction and `existing` as find_record() gave it within that transaction:
// it alone decides between UPDATE and INSERT. The new tag is handed out only when all steps
// succeeded; after a failure the caller has to roll back.
StoreStatus ContainerSession::save_record(const std::string& record_type,
                                          const std::string& record_name,
                                          const std::optional<StoredRecord>& existing,
                                          const RecordFields& fields, std::string& change_tag) {
  std::optional<std::string> asset_name;
  if (fields.asset_source) {
    fs::path written;
    if (auto failed = write_asset_file(container_, *fields.asset_source, written)) {
      return StoreFailure{false, *failed};
    }
    // Noted before the row is written, so any failure from here on lets rollback() remove the
    // file.
    new_asset_files_.push_back(written);
    asset_name = written.filename().string();
  }
  const std::string tag = new_change_tag();
  const int64_t now = now_unix_ms();
  sqlite3_stmt* raw = nullptr;
  int rc;
  // An update keeps the row's seq, type and creation time, so the record keeps its place in
  // listings. Without a new asset ?9 is NULL and coalesce keeps the old file name. The insert uses
  // ?7 for both the creation and the modification time.
  if (existing) {
    rc = prepare(*connection_,
                 "UPDATE records SET entity_id = ?2, workspace_id = ?3, payload = ?4, "
                 "revision = ?5, updated_at_ms = ?6, modified_at_ms = ?7, change_tag = ?8, "
                 "asset_file = coalesce(?9, asset_file) WHERE record_name = ?1",
                 &raw);
  } else {
    rc = prepare(*connection_,
                 "INSERT INTO records (record_name, entity_id, workspace_id, payload, revision, "
                 "updated_at_ms, modified_at_ms, change_tag, asset_file, record_type, "
                 "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?7)",
                 &raw);
  }
  if (rc != SQLITE_OK) return failure(rc);
  {
    Stmt stmt(raw);
    stmt.bind(1, record_name).bind(2, fields.entity_id).bind(3, fields.workspace_id);
    stmt.bind(4, fields.payload).bind(5, fields.revision).bind(6, fields.updated_at_ms);
    stmt.bind(7, now).bind(8, tag).bind(9, asset_name);
    // Only the INSERT has a tenth parameter.
    if (!existing) stmt.bind(10, record_type);
    if ((rc = stmt.step()) != SQLITE_DONE) return failure(rc);
  }
  // The old file is retired only when a new one took its place; an update without an asset still
  // uses it.
  if (existing && asset_name && existing->asset_file) {
    if (auto failed = retire_asset(existing->asset_file->filename().string())) return failed;
  }
  // The row keeps its old type on an update, so the feed names that type and not the one passed
  // in.
  if (auto failed = append_feed(existing ? existing->record_type : record_type, record_name,
                                existing ? kRecordUpdated : kRecordCreated)) {
    return failed;
  }
  change_tag = tag;
  return std::nullopt;
}

// Names without a record are skipped and add no feed entry, so a name given twice is deleted and
// reported once. The record is read first because its asset and type are needed after the row is
// gone. Needs an open write transaction.
StoreStatus ContainerSession::delete_records(const std::vector<std::string>& record_names) {
  for (const auto& name : record_names) {
    std::optional<StoredRecord> record;
    if (auto failed = find_record(name, record)) return failed;
    if (!record) continue;
    sqlite3_stmt* raw = nullptr;
    int rc = prepare(*connection_, "DELETE FROM records WHERE record_name = ?1", &raw);
    if (rc != SQLITE_OK) return failure(rc);
    {
      Stmt stmt(raw);
      stmt.bind(1, name);
      if ((rc = stmt.step()) != SQLITE_DONE) return failure(rc);
    }
    if (record->asset_file) {
      if (auto failed = retire_asset(record->asset_file->filename().string())) return failed;
    }
    if (auto failed = append_feed(record->record_type, name, kRecordDeleted)) return failed;
  }
  return std::nullopt;
}

// Calls `each` while the read transaction is open, so the callback must not start another
// transaction on this session. Rows reach it page by page, which means a time-out or error can
// follow after some were already delivered. Without a workspace, records lacking an entity id are
// left out; with one, they are not.
StoreStatus ContainerSession::query(const std::string& record_type,
                                    const std::optional<std::string>& workspace_id,
                                    const Deadline& deadline,
                                    const std::function<void(const StoredRecord&)>& each) {
  static const std::string by_type =
      std::string("SELECT ") + kRecordColumns + ", seq FROM records WHERE record_type = ?1 " +
      "AND seq > ?2 AND entity_id IS NOT NULL AND entity_id != '' ORDER BY seq LIMIT ?3";
  static const std::string by_workspace =
      std::string("SELECT ") + kRecordColumns + ", seq FROM records WHERE record_type = ?1 " +
      "AND seq > ?2 AND workspace_id = ?4 ORDER BY seq LIMIT ?3";
  set_busy_timeout(deadline);
  // One read transaction: every page comes from the same snapshot.
  int rc = exec(*connection_, "BEGIN DEFERRED");
  if (rc != SQLITE_OK) return failure(rc);
  in_transaction_ = true;
  sqlite3_stmt* raw = nullptr;
  rc = prepare(*connection_, (workspace_id ? by_workspace : by_type).c_str(), &raw);
  if (rc != SQLITE_OK) {
    rollback();
    return failure(rc);
  }
  int64_t after = 0;
  for (;;) {
    if (deadline.passed()) {
      rollback();
      return StoreFailure{true, {}};
    }
    int64_t rows = 0;
    {
      Stmt stmt(raw);
      stmt.bind(1, record_type).bind(2, after).bind(3, kQueryPageSize);
      if (workspace_id) stmt.bind(4, *workspace_id);
      while ((rc = stmt.step()) == SQLITE_ROW) {
        ++rows;
        // The next page starts after the last seq seen, which stays right however many rows a page
        // skips over in the numbering.
        after = stmt.int64(9);
        each(read_record(stmt, container_));
      }
    }
    if (rc != SQLITE_DONE) {
      StoreStatus failed = failure(rc);
      rollback();
      return failed;
    }
    // A short page is the last. With exactly 500 matching rows a second, empty page is read before
    // the loop ends.
    if (rows < kQueryPageSize) break;
  }
  rollback();  // a read transaction: nothing to keep
  return std::nullopt;
}

// Starts a write transaction when the container has no name yet, so it must be called outside any
// transaction. An existing name is returned without taking the write lock.
StoreStatus ContainerSession::instance_id(const Deadline& deadline, std::string& id) {
  // Answers SQLITE_ROW when a row was read, SQLITE_DONE for an empty table, and an error when the
  // table does not exist. The first call treats anything but a filled row as a reason to go on
  // under the write lock.
  const auto read = [&]() -> int {
    sqlite3_stmt* raw = nullptr;
    int rc = prepare(*connection_, "SELECT id FROM container_instance LIMIT 1", &raw);
    if (rc != SQLITE_OK) return rc;
    Stmt stmt(raw);
    rc = stmt.step();
    if (rc == SQLITE_ROW) id = stmt.text(0).value_or("");
    return rc;
  };
  if (read() == SQLITE_ROW && !id.empty()) return std::nullopt;
  // Older containers have no name yet: the first reader that needs one gives it.
  if (auto failed = begin_write(deadline)) return failed;
  int rc = exec(*connection_, kInstanceTable);
  if (rc == SQLITE_OK) {
    // Read again under the lock: another process may have named the container in between, and its
    // name must win.
    rc = read();
    if (rc == SQLITE_DONE || (rc == SQLITE_ROW && id.empty())) {
      id = new_uuid_v4();
      sqlite3_stmt* raw = nullptr;
      rc = prepare(*connection_, "INSERT INTO container_instance (id) VALUES (?1)", &raw);
      if (rc == SQLITE_OK) {
        Stmt stmt(raw);
        stmt.bind(1, id);
        rc = stmt.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(connection_->db);
      }
    } else if (rc == SQLITE_ROW) {
      rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) {
    StoreStatus failed = failure(rc);
    rollback();
    return failed;
  }
  // No feed entry was added, so this commit does not touch the wake file.
  return commit();
}

// Answers with the difference after `since` when that position can be used, else with the
// workspace's whole list of records that have a payload. Either way out.position is what to pass
// as `since` next time. A failure can leave `out` partly filled.
StoreStatus ContainerSession::changes(const std::string& workspace_id, const std::string& since,
                                      const Deadline& deadline, WorkspaceChanges& out) {
  out = WorkspaceChanges{};
  set_busy_timeout(deadline);
  std::string instance;
  // Comes before BEGIN because it may need a write transaction of its own, and SQLite does not
  // nest them.
  if (auto failed = instance_id(deadline, instance)) return failed;
  // One read transaction: the position answered is the one the records were read at.
  int rc = exec(*connection_, "BEGIN DEFERRED");
  if (rc != SQLITE_OK) return failure(rc);
  in_transaction_ = true;
  // Takes the error text first and rolls back after, since ROLLBACK would overwrite the message.
  const auto fail_with = [&](int code) {
    StoreStatus failed = failure(code);
    rollback();
    return failed;
  };
  sqlite3_stmt* raw = nullptr;
  int64_t head = 0;
  int64_t oldest = 0;
  // An empty feed gives 0 for both, since max and min over no rows are NULL.
  if ((rc = prepare(*connection_,
                    "SELECT coalesce((SELECT max(seq) FROM change_feed), 0), "
                    "coalesce((SELECT min(seq) FROM change_feed), 0)",
                    &raw)) != SQLITE_OK) {
    return fail_with(rc);
  }
  {
    Stmt stmt(raw);
    if ((rc = stmt.step()) != SQLITE_ROW) return fail_with(rc);
    head = stmt.int64(0);
    oldest = stmt.int64(1);
  }
  // The instance id and the feed's head, so head 42 ends the text in ":42". It is taken in the
  // snapshot the records are read from, so a change committed later has a higher seq and shows up
  // next time.
  out.position = instance + ":" + std::to_string(head);

  const std::optional<int64_t> after = feed_position_after(since, instance, head, oldest);
  // An empty `since` counts as known, so a first call is not mistaken for one whose position was
  // lost.
  out.position_known = since.empty() || after.has_value();

  // Many entries for one name fold into one row, whose flag is 1 if any of them was a deletion.
  // Created, deleted and created again gives one name with the flag set; two plain updates give
  // one name without it.
  if (after) {
    if ((rc = prepare(*connection_,
                      "SELECT record_name, max(change = ?2) FROM change_feed WHERE seq > ?1 "
                      "GROUP BY record_name",
                      &raw)) != SQLITE_OK) {
      return fail_with(rc);
    }
    std::vector<std::pair<std::string, bool>> names;
    {
      Stmt stmt(raw);
      stmt.bind(1, *after).bind(2, int64_t{kRecordDeleted});
      while ((rc = stmt.step()) == SQLITE_ROW) {
        names.emplace_back(stmt.text(0).value_or(""), stmt.int64(1) != 0);
      }
      if (rc != SQLITE_DONE) return fail_with(rc);
    }
    static const std::string by_name = std::string("SELECT ") + kRecordColumns +
                                       ", seq FROM records WHERE record_name = ?1";
    if ((rc = prepare(*connection_, by_name.c_str(), &raw)) != SQLITE_OK) return fail_with(rc);
    std::vector<std::pair<int64_t, StoredRecord>> present;
    for (size_t i = 0; i < names.size(); ++i) {
      // Looks at the deadline before the first name and then once per 500 names.
      if (i % kQueryPageSize == 0 && deadline.passed()) {
        rollback();
        return StoreFailure{true, {}};
      }
      const auto& [name, deleted] = names[i];
      Stmt stmt(raw);
      stmt.bind(1, name);
      rc = stmt.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail_with(rc);
      if (rc == SQLITE_ROW) {
        StoredRecord record = read_record(stmt, container_);
        // The feed does not store a workspace, so names from the whole container arrive here. Only
        // a record that is now in this workspace and has a payload is returned.
        if (record.workspace_id == workspace_id && record.payload) {
          // Deleted and made again: it now stands after every older record.
          if (deleted) out.removed.push_back(name);
          present.emplace_back(stmt.int64(9), std::move(record));
          continue;
        }
      }
      // Reached for names that are gone, belong to another workspace or have no payload. A record
      // moved elsewhere is thus reported as removed, but so is a changed name that was never in
      // this workspace; callers must accept names they do not know.
      out.removed.push_back(name);
    }
    // The names came in no useful order. Sorting by seq gives the same order as the full listing
    // below.
    std::sort(present.begin(), present.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq, record] : present) out.records.push_back(std::move(record));
    rollback();  // a read transaction: nothing to keep
    return std::nullopt;
  }

  static const std::string all = std::string("SELECT ") + kRecordColumns +
                                 ", seq FROM records WHERE seq > ?1 AND workspace_id = ?2 "
                                 "ORDER BY seq LIMIT ?3";
  if ((rc = prepare(*connection_, all.c_str(), &raw)) != SQLITE_OK) return fail_with(rc);
  int64_t from = 0;
  for (;;) {
    if (deadline.passed()) {
      rollback();
      return StoreFailure{true, {}};
    }
    int64_t rows = 0;
    {
      Stmt stmt(raw);
      stmt.bind(1, from).bind(2, workspace_id).bind(3, kQueryPageSize);
      while ((rc = stmt.step()) == SQLITE_ROW) {
        // Counted before the payload test, because the end of the list is judged by rows read.
        // Counting only the kept ones would end the loop early after a page with a record that has
        // no payload.
        ++rows;
        from = stmt.int64(9);
        StoredRecord record = read_record(stmt, container_);
        if (record.payload) out.records.push_back(std::move(record));
      }
    }
    if (rc != SQLITE_DONE) return fail_with(rc);
    if (rows < kQueryPageSize) break;
  }
  rollback();
  return std::nullopt;
}

// The ids as a set, leaving out empty ones. `ids` is replaced only when the read succeeds.
StoreStatus ContainerSession::subscription_ids(const Deadline& deadline,
                                               std::set<std::string>& ids) {
  set_busy_timeout(deadline);
  std::vector<SubscriptionEntry> all;
  if (auto failed = subscriptions(all)) return failed;
  ids.clear();
  for (auto& entry : all) {
    if (!entry.id.empty()) ids.insert(std::move(entry.id));
  }
  return std::nullopt;
}

// An id already present is ignored and keeps its stored type and options. Adds nothing to the feed
// and opens no transaction itself, so the caller needs begin_write() if the entries are to be
// stored together.
StoreStatus ContainerSession::add_subscriptions(
    const std::vector<SubscriptionEntry>& subscriptions) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(*connection_,
                   "INSERT OR IGNORE INTO subscriptions (subscription_id, record_type, predicate, "
                   "options, content_available, created_at_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5)",
                   &raw);
  if (rc != SQLITE_OK) return failure(rc);
  for (const auto& subscription : subscriptions) {
    Stmt stmt(raw);
    stmt.bind(1, subscription.id).bind(2, subscription.record_type);
    stmt.bind(3, std::string("entityID != \"\"")).bind(4, int64_t{subscription.options});
    stmt.bind(5, now_unix_ms());
    if ((rc = stmt.step()) != SQLITE_DONE) return failure(rc);
  }
  return std::nullopt;
}

// Gives 0 for an empty feed, which works as a start for feed_since() because the numbering begins
// at 1.
StoreStatus ContainerSession::feed_head(int64_t& head) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(*connection_, "SELECT coalesce(max(seq), 0) FROM change_feed", &raw);
  if (rc != SQLITE_OK) return failure(rc);
  Stmt stmt(raw);
  if ((rc = stmt.step()) != SQLITE_ROW) return failure(rc);
  head = stmt.int64(0);
  return std::nullopt;
}

// Entries after `after`, oldest first, including those this process wrote; the writer is returned
// so the caller can tell them apart. Entries already pruned are simply absent. After a failure
// while reading, `entries` may hold a part of the list.
StoreStatus ContainerSession::feed_since(int64_t after, std::vector<FeedEntry>& entries) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(*connection_,
                   "SELECT seq, writer, record_type, change FROM change_feed WHERE seq > ?1 "
                   "ORDER BY seq",
                   &raw);
  if (rc != SQLITE_OK) return failure(rc);
  Stmt stmt(raw);
  stmt.bind(1, after);
  entries.clear();
  while ((rc = stmt.step()) == SQLITE_ROW) {
    entries.push_back({stmt.int64(0), stmt.text(1).value_or(""), stmt.text(2).value_or(""),
                       static_cast<int>(stmt.int64(3))});
  }
  if (rc != SQLITE_DONE) return failure(rc);
  return std::nullopt;
}

StoreStatus ContainerSession::subscriptions(std::vector<SubscriptionEntry>& subscriptions) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(*connection_, "SELECT subscription_id, record_type, options FROM subscriptions",
                   &raw);
  if (rc != SQLITE_OK) return failure(rc);
  Stmt stmt(raw);
  subscriptions.clear();
  while ((rc = stmt.step()) == SQLITE_ROW) {
    subscriptions.push_back(
        {stmt.text(0).value_or(""), stmt.text(1).value_or(""), static_cast<int>(stmt.int64(2))});
  }
  if (rc != SQLITE_DONE) return failure(rc);
  return std::nullopt;
}

}  // namespace kestova::cloudkit
