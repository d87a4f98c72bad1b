/*
 * Keeps records, subscriptions and a change feed in one SQLite database per container, shared by
 * several threads and processes. A session borrows a connection from a process-wide pool and gives
 * it back on destruction, unless a failure made it unusable. Writers call begin_write(), make
 * their changes and then commit(); each saved or deleted record also adds a feed entry in the same
 * transaction, and after the commit the wake file is touched. Readers open a transaction of their
 * own, so they must not run inside a write on the same session. A failed write leaves its
 * transaction open until rollback() or the destructor undoes it, together with the asset files it
 * copied.
 */
#include "container/container_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/uuid.h"

namespace kestova::cloudkit {

namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 1;
// Rows fetched per statement in paged reads. The deadline is checked between pages, so this also
// bounds how much work is done past it.
constexpr int64_t kQueryPageSize = 500;
// The feed keeps at least this many of its newest entries.
constexpr int64_t kFeedKept = 10'000;
// The feed is pruned when its newest entry's number is a multiple of this.
constexpr int64_t kFeedPruneEvery = 1000;
// How long a file that no record uses any more stays for readers that hold its path.
constexpr int64_t kRetiredAssetGraceMs = 60 * 60 * 1000;
// Idle connections kept per container path; a session that ends when the pool is full closes its
// own.
constexpr size_t kIdleConnectionsKept = 4;

// AUTOINCREMENT matters in both numbered tables: a seq is not given out again after its row is
// deleted. A record deleted and made again therefore sorts after the older ones, and a position in
// the feed cannot come to mean a different entry. The two record indexes end in seq so that a page
// can continue from the last seq it saw without sorting.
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

// Drops the hyphens of a UUID in its usual 8-4-4-4-12 form, which leaves 32 digits, and keeps the
// first 16, that is the first three groups joined.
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

// Empty when the file cannot be examined for whatever reason, not just when it is missing.
static std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// What the pool stores: an open database and the identity its file had once it was set up. An id
// left at its zero default will not match a real file, so such a connection is dropped at the next
// open instead of being reused.
struct ContainerSession::Connection {
  std::unique_ptr<Database> db;
  FileId id;
  bool usable = true;  // false after a failure that may have left it in a bad state
};

namespace {

using Connection = ContainerSession::Connection;

// Guards pool(). Hold it for as long as a reference into the map is in use.
std::mutex& pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Idle connections by container path as spelled by the caller; two spellings of one folder get
// separate entries. A connection in use is not in here: it belongs to its session.
std::map<std::string, std::vector<std::unique_ptr<Connection>>>& pool() {
  static auto* idle = new std::map<std::string, std::vector<std::unique_ptr<Connection>>>;
  return *idle;
}

// The column's text; nothing when it holds no text.
std::optional<std::string> text(const Statement& row, int column) {
  if (!row.column_is_text(column)) return std::nullopt;
  return row.column_text(column);
}

// Why the schema could not be made ready.
struct SchemaFailure {
  bool newer = false;  // written by a newer version of the program
  int code = 0;        // otherwise SQLite's result code
};

// The database's schema, made by the first process that finds none.
std::optional<SchemaFailure> prepare_schema(Database& db) {
  const auto failed = [&] { return SchemaFailure{false, db.failure_code()}; };
  if (!db.exec("PRAGMA journal_mode = WAL").ok()) return failed();
  // Unlike the WAL mode, this setting is not stored in the file, so each new connection needs it.
  // In WAL mode FULL syncs the log at every commit, so a committed record survives a power cut.
  if (!db.exec("PRAGMA synchronous = FULL").ok()) return failed();
  const auto version = [&]() -> std::optional<int64_t> {
    auto stmt = db.prepare("PRAGMA user_version");
    if (!stmt.ok()) return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row) return std::nullopt;
    return stmt->column_int64(0);
  };
  auto current = version();
  if (!current) return failed();
  if (*current == kSchemaVersion) return std::nullopt;
  if (*current > kSchemaVersion) return SchemaFailure{true, 0};
  // The version was read without a lock, so another process may have made the tables since. Taking
  // the write lock and reading again settles it: whoever comes second sees version 1, skips the
  // creation and commits nothing.
  auto transaction = Transaction::begin(db, Transaction::Kind::kImmediate);
  if (!transaction.ok()) return failed();
  current = version();
  if (!current) return failed();
  if (*current == 0) {
    if (!db.exec(kSchema).ok()) return failed();
    // user_version is part of the transaction, so a crash leaves either the tables with their
    // version or neither. Set outside it, a half-made database could pass for a finished one.
    if (!db.exec("PRAGMA user_version = 1").ok()) return failed();
  }
  if (!(*transaction)->commit().ok()) return failed();
  return std::nullopt;
}

std::chrono::milliseconds busy_timeout(const Deadline& deadline) {
  // Give up on a lock a little before the deadline, so the answer is the time-out and not a
  // late success that the caller no longer waits for.
  const int64_t remaining = deadline.remaining().count();
  // With 1000 ms left SQLite waits up to 800 ms. With 1 ms or less the division gives zero or
  // below, and max() lifts that to 1, since SQLite takes a time-out of zero or less as not waiting
  // at all.
  return std::chrono::milliseconds(std::max<int64_t>(1, remaining * 4 / 5));
}

// Reads columns 0 to 8 in the order of kRecordColumns. The row holds a bare file name for the
// asset, which becomes a path under the container here; save_record() and delete_records() take
// the name off again with filename().
StoredRecord read_record(const Statement& row, const fs::path& container) {
  StoredRecord record;
  record.record_name = text(row, 0).value_or("");
  record.record_type = text(row, 1).value_or("");
  record.entity_id = text(row, 2);
  record.workspace_id = text(row, 3);
  record.payload = text(row, 4);
  record.revision = row.column_int64(5);
  record.updated_at_ms = row.column_int64(6);
  if (auto file = text(row, 7)) record.asset_file = container / kAssetFolder / *file;
  record.change_tag = text(row, 8).value_or("");
  return record;
}

// The order is fixed by the column numbers in read_record(). Queries that append seq after these
// nine find it at column 9, so a column added here moves that number too.
constexpr char kRecordColumns[] =
    "record_name, record_type, entity_id, workspace_id, payload, revision, updated_at_ms, "
    "asset_file, change_tag";

}  // namespace

// Made on first use and the same until the process ends. append_feed() stamps it on each entry and
// feed_since() hands it back, so a reader can tell its own process's writes from those of others.
const std::string& writer_instance_id() {
  // Never freed, like every fixed value here that worker threads read: a sync pass or the feed
  // watcher may still run while the process ends.
  static const std::string& id = *new std::string(new_uuid_v4());
  return id;
}

ContainerSession::ContainerSession(fs::path container, std::unique_ptr<Connection> connection)
    : container_(std::move(container)), connection_(std::move(connection)) {}

// The rollback comes first, so that no connection enters the pool with a transaction open, and
// because a failing rollback clears `usable`. A connection that is not pooled is closed with the
// members, after the lock has been released.
ContainerSession::~ContainerSession() {
  rollback();
  if (!connection_ || !connection_->usable) return;
  std::lock_guard lock(pool_mutex());
  auto& idle = pool()[container_.string()];
  if (idle.size() < kIdleConnectionsKept) idle.push_back(std::move(connection_));
}

// Takes a pooled connection if its file is still the one on disk, otherwise opens the database,
// creating it if needed. The container folder itself must already exist. A StoreError whose first
// field is true means busy or out of time and carries no error details.
StoreResult<std::unique_ptr<ContainerSession>> ContainerSession::open(const fs::path& container,
                                                                      const Deadline& deadline) {
  struct stat st {};
  if (::stat(container.c_str(), &st) != 0) {
    return StoreError{false,
                      container_unreachable(container.string() + ": " + std::strerror(errno))};
  }
  if (!S_ISDIR(st.st_mode)) {
    return StoreError{false,
                      container_unreachable(container.string() + ": " + std::strerror(ENOTDIR))};
  }
  const fs::path file = container / kDatabaseFile;
  // Taken before the pool is searched. When the database file is gone this is empty, nothing in
  // the pool matches, and a new database is made.
  const auto current = file_id(file);
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(pool_mutex());
    auto& idle = pool()[container.string()];
    // Takes the most recently returned connection first. Those whose file was replaced are closed
    // on the way, since SQLite would go on reading and writing the old file through them.
    while (!idle.empty() && !connection) {
      std::unique_ptr<Connection> candidate = std::move(idle.back());
      idle.pop_back();
      if (current && candidate->id == *current) connection = std::move(candidate);
    }
  }
  if (!connection) {
    const bool creating = !current.has_value();
    int code = 0;
    auto db = Database::open(file, {.uri_names = false, .failure_code = &code});
    if (!db.ok()) {
      const std::string reason = db.message() + " (" + file.string() + ")";
      return StoreError{
          false, is_damaged_code(code) ? container_damaged(reason) : container_unreachable(reason)};
    }
    connection = std::make_unique<Connection>();
    // Must happen before prepare_schema(), whose switch to WAL creates the log files that copy
    // this mode. With umask 002 the result is 0664, with 022 it is 0644. An existing database
    // keeps the mode it has.
    connection->db = std::move(*db);
    // SQLite makes the file 0644 and gives its log files the same mode; let the umask decide.
    if (creating) ::chmod(file.c_str(), 0666 & ~process_umask());
    connection->db->set_busy_timeout(busy_timeout(deadline));
    auto schema = prepare_schema(*connection->db);
    // Two processes making a new container at once can each hold the lock the other needs to
    // switch the journal mode; SQLite then answers busy at once instead of waiting, so wait here.
    while (schema && !schema->newer && is_busy_code(schema->code) &&
           deadline.remaining() > std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      schema = prepare_schema(*connection->db);
    }
    if (schema) {
      if (schema->newer) {
        return StoreError{
            false, container_failed("The container was written by a newer version of Kestova.")};
      }
      if (is_busy_code(schema->code)) return StoreError{true, {}};
      const std::string reason = connection->db->error_text() + " (" + file.string() + ")";
      return StoreError{false, is_damaged_code(schema->code) ? container_damaged(reason)
                                                             : container_failed(reason)};
    }
    // Read only now because a new database had no identity when `current` was taken.
    if (auto id = file_id(file)) connection->id = *id;
  }
  // A pooled connection still carries the time-out of its last session, and a new one has used up
  // part of its time on the schema.
  connection->db->set_busy_timeout(busy_timeout(deadline));
  return std::unique_ptr<ContainerSession>(new ContainerSession(container, std::move(connection)));
}

// Turns the connection's latest failure into a StoreError. Call it before anything else runs on
// the connection, rollback() included, or the code and text may belong to the later call. A
// damaged database also marks the connection unusable, which keeps it out of the pool.
StoreError ContainerSession::failure() const {
  const int code = connection_->db->failure_code();
  if (is_busy_code(code)) return StoreError{true, {}};
  const std::string reason =
      connection_->db->error_text() + " (" + (container_ / kDatabaseFile).string() + ")";
  if (is_damaged_code(code)) {
    connection_->usable = false;
    return StoreError{false, container_damaged(reason)};
  }
  return StoreError{false, container_failed(reason)};
}

void ContainerSession::set_busy_timeout(const Deadline& deadline) {
  connection_->db->set_busy_timeout(busy_timeout(deadline));
}

// No transaction may be open yet, as SQLite does not nest BEGIN.
StoreStatus ContainerSession::begin(Transaction::Kind kind) {
  auto transaction = Transaction::begin(*connection_->db, kind);
  if (!transaction.ok()) return failure();
  transaction_ = std::move(*transaction);
  return {};
}

// An immediate transaction takes the write lock at the start. Waiting for other writers thus
// happens here, and a record read afterwards cannot be changed by another process before this
// transaction writes it.
StoreStatus ContainerSession::begin_write(const Deadline& deadline) {
  set_busy_timeout(deadline);
  if (auto begun = begin(Transaction::Kind::kImmediate); !begun.ok()) return begun;
  wrote_ = false;
  assets_retired_ = false;
  new_asset_files_.clear();
  return {};
}

StoreStatus ContainerSession::commit() {
  if (!transaction_) {
    return StoreError{false, container_failed("There is no write to commit.")};
  }
  // Runs inside the transaction, so the removal of the rows is committed along with the write that
  // triggered it. Commits that retired nothing skip it, which means an expired file may stay until
  // a later write retires another.
  if (assets_retired_) collect_retired_assets();
  if (!transaction_->commit().ok()) {
    // The failure is captured before the rollback, which runs on the same connection and could
    // replace its error. The rollback then also deletes the asset files copied for this write.
    StoreError failed = failure();
    rollback();
    return failed;
  }
  transaction_.reset();
  // From here on committed records own these files. Were the list kept, a later query() on this
  // session would delete them, since it ends its read with rollback().
  new_asset_files_.clear();
  // Touched after the commit, so that a watcher it wakes can already see the new entries. Commits
  // that added no feed entry, such as the one in instance_id(), wake nobody.
  if (wrote_) touch_wake_file(container_);
  return {};
}

// Does nothing without an open transaction, so it may be called at any time. If SQLite cannot roll
// back, the state of the connection is unknown and it is kept out of the pool. The files go last,
// when no row of this transaction can name them any more.
void ContainerSession::rollback() {
  if (!transaction_) return;
  if (!transaction_->rollback().ok()) connection_->usable = false;
  transaction_.reset();
  for (const auto& file : new_asset_files_) ::unlink(file.c_str());
  new_asset_files_.clear();
}

// A missing record is a success with an empty optional; an error means the database could not
// answer. Names are unique, so a single step is enough.
StoreResult<std::optional<StoredRecord>> ContainerSession::find_record(
    const std::string& record_name) {
  static const std::string& sql = *new std::string(std::string("SELECT ") + kRecordColumns +
                                                   " FROM records WHERE record_name = ?1");
  auto stmt = connection_->db->prepare(sql);
  if (!stmt.ok()) return failure();
  stmt->bind(1, record_name);
  const auto row = stmt->step();
  if (!row.ok()) return failure();
  if (!*row) return std::optional<StoredRecord>();
  return std::optional<StoredRecord>(read_record(*stmt, container_));
}

// Must run in the same transaction as the change it describes, or readers of the feed could miss a
// change or see one that was undone.
StoreStatus ContainerSession::append_feed(const std::string& record_type,
                                          const std::string& record_name, int change) {
  Database& db = *connection_->db;
  auto stmt = db.prepare(
      "INSERT INTO change_feed (writer, record_type, record_name, change, at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt.ok()) return failure();
  stmt->bind(1, writer_instance_id()).bind(2, record_type).bind(3, record_name);
  stmt->bind(4, int64_t{change}).bind(5, now_unix_ms());
  if (!stmt->run().ok()) return failure();
  wrote_ = true;
  const int64_t seq = db.last_insert_rowid();
  // The first pruning comes at entry 11000: it deletes 1 to 1000 and leaves 1001 to 11000, exactly
  // 10,000 entries. Until the next one at 12000 the feed grows to 10,999. Entry 10000 is a
  // multiple too, but there is nothing to drop yet.
  if (seq % kFeedPruneEvery == 0 && seq > kFeedKept) {
    auto prune = db.prepare("DELETE FROM change_feed WHERE seq <= ?1");
    if (!prune.ok()) return failure();
    prune->bind(1, seq - kFeedKept);
    if (!prune->run().ok()) return failure();
  }
  return {};
}

// Notes the file for later removal without touching it, so a rollback needs no repair on disk.
// Retiring the same name again restarts its grace period. Without a file it succeeds and does
// nothing.
StoreStatus ContainerSession::retire_asset(const std::optional<std::string>& asset_file) {
  if (!asset_file) return {};
  auto stmt = connection_->db->prepare(
      "INSERT OR REPLACE INTO retired_assets (file, retired_at_ms) VALUES (?1, ?2)");
  if (!stmt.ok()) return failure();
  stmt->bind(1, *asset_file).bind(2, now_unix_ms());
  if (!stmt->run().ok()) return failure();
  assets_retired_ = true;
  return {};
}

void ContainerSession::collect_retired_assets() {
  // Best effort: a file that stays behind only costs space.
  Database& db = *connection_->db;
  std::vector<std::string> expired;
  // One cutoff serves both statements below; with a second reading of the clock, the DELETE could
  // drop rows whose files were not listed. A file retired at 10:00 goes with the first collecting
  // commit after 11:00, while one retired in this very transaction is too recent.
  const int64_t cutoff = now_unix_ms() - kRetiredAssetGraceMs;
  {
    auto stmt = db.prepare("SELECT file FROM retired_assets WHERE retired_at_ms < ?1");
    if (!stmt.ok()) return;
    stmt->bind(1, cutoff);
    for (auto row = stmt->step(); row.ok() && *row; row = stmt->step()) {
      if (auto file = text(*stmt, 0)) expired.push_back(*file);
    }
  }
  if (expired.empty()) return;
  auto stmt = db.prepare("DELETE FROM retired_assets WHERE retired_at_ms < ?1");
  if (!stmt.ok()) return;
  stmt->bind(1, cutoff);
  if (!stmt->run().ok()) return;
  // Removed before the commit: if the commit then fails, the rows come back but the files stay
  // gone, which costs only a later failed unlink.
  for (const auto& file : expired) {
    // The table should hold bare names. One with a slash could lead out of the asset folder, so
    // its row goes but no file is removed.
    if (file.find('/') == std::string::npos) ::unlink((container_ / kAssetFolder / file).c_str());
  }
}

// Needs an open begin_write(). `existing` must be what find_record() answered for this name in the
// same transaction, because it alone decides between UPDATE and INSERT. Answers the record's new
// change tag.
StoreResult<std::string> ContainerSession::save_record(const std::string& record_type,
                                                       const std::string& record_name,
                                                       const std::optional<StoredRecord>& existing,
                                                       const RecordFields& fields) {
  std::optional<std::string> asset_name;
  if (fields.asset_source) {
    auto written = write_asset_file(container_, *fields.asset_source);
    if (!written.ok()) return StoreError{false, written.error()};
    // Listed before the row is written, so that a failure in any later step lets rollback() delete
    // the copy.
    new_asset_files_.push_back(*written);
    asset_name = written->filename().string();
  }
  const std::string tag = new_change_tag();
  const int64_t now = now_unix_ms();
  {
    // An update keeps the record's type, creation time and seq. The other fields are overwritten,
    // even with null, except the asset: coalesce() keeps the old file when no new one was given. A
    // new record uses ?7 for both its creation and modification time.
    auto stmt = connection_->db->prepare(
        existing ? "UPDATE records SET entity_id = ?2, workspace_id = ?3, payload = ?4, "
                   "revision = ?5, updated_at_ms = ?6, modified_at_ms = ?7, change_tag = ?8, "
                   "asset_file = coalesce(?9, asset_file) WHERE record_name = ?1"
                 : "INSERT INTO records (record_name, entity_id, workspace_id, payload, revision, "
                   "updated_at_ms, modified_at_ms, change_tag, asset_file, record_type, "
                   "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?7)");
    if (!stmt.ok()) return failure();
    stmt->bind(1, record_name).bind(2, fields.entity_id).bind(3, fields.workspace_id);
    stmt->bind(4, fields.payload).bind(5, fields.revision).bind(6, fields.updated_at_ms);
    stmt->bind(7, now).bind(8, tag).bind(9, asset_name);
    // The UPDATE has no tenth parameter, so this is bound for the INSERT alone.
    if (!existing) stmt->bind(10, record_type);
    if (!stmt->run().ok()) return failure();
  }
  // The old file is retired only when a new one takes its place; otherwise the row still names it.
  if (existing && asset_name && existing->asset_file) {
    auto retired = retire_asset(existing->asset_file->filename().string());
    if (!retired.ok()) return retired.error();
  }
  auto appended = append_feed(existing ? existing->record_type : record_type, record_name,
                              existing ? kRecordUpdated : kRecordCreated);
  if (!appended.ok()) return appended.error();
  return tag;
}

// Needs an open begin_write(). On an error the earlier deletions stay pending until the caller
// rolls back, so the list is removed as a whole or not at all.
StoreStatus ContainerSession::delete_records(const std::vector<std::string>& record_names) {
  for (const auto& name : record_names) {
    // Read before the deletion because the asset name and the type are needed after it. A name
    // that is unknown, or that appears a second time in the list, finds no row and is skipped
    // without a feed entry.
    auto found = find_record(name);
    if (!found.ok()) return found.error();
    const std::optional<StoredRecord>& record = *found;
    if (!record) continue;
    {
      auto stmt = connection_->db->prepare("DELETE FROM records WHERE record_name = ?1");
      if (!stmt.ok()) return failure();
      stmt->bind(1, name);
      if (!stmt->run().ok()) return failure();
    }
    if (record->asset_file) {
      if (auto retired = retire_asset(record->asset_file->filename().string()); !retired.ok()) {
        return retired;
      }
    }
    if (auto appended = append_feed(record->record_type, name, kRecordDeleted); !appended.ok()) {
      return appended;
    }
  }
  return {};
}

// Hands the matching records to `each` in order of creation. On an error or time-out the records
// already handed over are not taken back, so the caller must discard them. `each` runs while the
// read is open and must not start a transaction on this session. Without a workspace, records with
// no entity id are left out; with one, they are included.
StoreStatus ContainerSession::query(const std::string& record_type,
                                    const std::optional<std::string>& workspace_id,
                                    const Deadline& deadline,
                                    const std::function<void(const StoredRecord&)>& each) {
  static const std::string& by_type = *new std::string(
      std::string("SELECT ") + kRecordColumns + ", seq FROM records WHERE record_type = ?1 " +
      "AND seq > ?2 AND entity_id IS NOT NULL AND entity_id != '' ORDER BY seq LIMIT ?3");
  static const std::string& by_workspace = *new std::string(
      std::string("SELECT ") + kRecordColumns + ", seq FROM records WHERE record_type = ?1 " +
      "AND seq > ?2 AND workspace_id = ?4 ORDER BY seq LIMIT ?3");
  set_busy_timeout(deadline);
  // One read transaction: every page comes from the same snapshot.
  if (auto begun = begin(Transaction::Kind::kDeferred); !begun.ok()) return begun;
  const auto fail_read = [&] {
    StoreError failed = failure();
    rollback();
    return failed;
  };
  // Each page starts after the last seq seen, and numbering starts at 1, so 0 lies before all
  // rows. For 1200 matches the pages hold 500, 500 and 200 rows, and the short one ends the loop;
  // for exactly 1000 it takes a third, empty page.
  int64_t after = 0;
  for (;;) {
    if (deadline.passed()) {
      rollback();
      return StoreError{true, {}};
    }
    auto stmt = connection_->db->prepare(workspace_id ? by_workspace : by_type);
    if (!stmt.ok()) return fail_read();
    stmt->bind(1, record_type).bind(2, after).bind(3, kQueryPageSize);
    if (workspace_id) stmt->bind(4, *workspace_id);
    int64_t rows = 0;
    auto row = stmt->step();
    for (; row.ok() && *row; row = stmt->step()) {
      ++rows;
      after = stmt->column_int64(9);
      each(read_record(*stmt, container_));
    }
    if (!row.ok()) return fail_read();
    if (rows < kQueryPageSize) break;
  }
  rollback();  // a read transaction: nothing to keep
  return {};
}

// Must be called without an open transaction, since it may need a write of its own. Once the
// container has a name, one read without the write lock is enough.
StoreResult<std::string> ContainerSession::instance_id(const Deadline& deadline) {
  Database& db = *connection_->db;
  std::string id;
  // Whether the table names the container: a row, none, or the failure to read it (as when the
  // table is not there yet).
  const auto read = [&]() -> Result<bool> {
    auto stmt = db.prepare("SELECT id FROM container_instance LIMIT 1");
    if (!stmt.ok()) return stmt.error();
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (*row) id = text(*stmt, 0).value_or("");
    return *row;
  };
  if (const auto named = read(); named.ok() && *named && !id.empty()) return id;
  // Older containers have no name yet: the first reader that needs one gives it.
  if (auto begun = begin_write(deadline); !begun.ok()) return begun.error();
  const auto fail_write = [&] {
    StoreError failed = failure();
    rollback();
    return failed;
  };
  if (!db.exec(kInstanceTable).ok()) return fail_write();
  // Another process may have named the container while this one waited for the lock. Reading again
  // under it makes both answer the same id.
  const auto named = read();
  if (!named.ok()) return fail_write();
  if (!*named || id.empty()) {
    id = new_uuid_v4();
    auto stmt = db.prepare("INSERT INTO container_instance (id) VALUES (?1)");
    if (!stmt.ok()) return fail_write();
    stmt->bind(1, id);
    if (!stmt->run().ok()) return fail_write();
  }
  if (auto committed = commit(); !committed.ok()) return committed.error();
  return id;
}

// Answers what changed in a workspace after the position `since`, or all of its records when that
// position cannot be used, along with the position to pass next time.
StoreResult<WorkspaceChanges> ContainerSession::changes(const std::string& workspace_id,
                                                        const std::string& since,
                                                        const Deadline& deadline) {
  WorkspaceChanges out;
  set_busy_timeout(deadline);
  // Comes before the read transaction because it may begin and commit a write.
  auto named = instance_id(deadline);
  if (!named.ok()) return named.error();
  const std::string& instance = *named;
  // One read transaction: the position answered is the one the records were read at.
  if (auto begun = begin(Transaction::Kind::kDeferred); !begun.ok()) return begun.error();
  const auto fail_read = [&] {
    StoreError failed = failure();
    rollback();
    return failed;
  };
  Database& db = *connection_->db;
  int64_t head = 0;
  int64_t oldest = 0;
  {
    auto stmt = db.prepare(
        "SELECT coalesce((SELECT max(seq) FROM change_feed), 0), "
        "coalesce((SELECT min(seq) FROM change_feed), 0)");
    if (!stmt.ok()) return fail_read();
    const auto row = stmt->step();
    if (!row.ok() || !*row) return fail_read();
    head = stmt->column_int64(0);
    oldest = stmt->column_int64(1);
  }
  // For example, an instance id followed by ":42" when the newest entry is 42; an empty feed gives
  // ":0".
  out.position = instance + ":" + std::to_string(head);

  const std::optional<int64_t> after = feed_position_after(since, instance, head, oldest);
  // False tells the caller that the position it passed could not be used and that the records
  // below are the full set, not a difference. An empty `since` asks for the full set, so it counts
  // as known.
  out.position_known = since.empty() || after.has_value();

  if (after) {
    std::vector<std::pair<std::string, bool>> names;
    {
      // Folds all entries of a record into one row; the second column is 1 if any of them was a
      // deletion. The feed says just that a record changed, so its present state is looked up
      // below.
      auto stmt = db.prepare(
          "SELECT record_name, max(change = ?2) FROM change_feed WHERE seq > ?1 "
          "GROUP BY record_name");
      if (!stmt.ok()) return fail_read();
      stmt->bind(1, *after).bind(2, int64_t{kRecordDeleted});
      auto row = stmt->step();
      for (; row.ok() && *row; row = stmt->step()) {
        names.emplace_back(text(*stmt, 0).value_or(""), stmt->column_int64(1) != 0);
      }
      if (!row.ok()) return fail_read();
    }
    static const std::string& by_name = *new std::string(
        std::string("SELECT ") + kRecordColumns + ", seq FROM records WHERE record_name = ?1");
    std::vector<std::pair<int64_t, StoredRecord>> present;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i % kQueryPageSize == 0 && deadline.passed()) {
        rollback();
        return StoreError{true, {}};
      }
      const auto& [name, deleted] = names[i];
      auto stmt = db.prepare(by_name);
      if (!stmt.ok()) return fail_read();
      stmt->bind(1, name);
      const auto row = stmt->step();
      if (!row.ok()) return fail_read();
      if (*row) {
        StoredRecord record = read_record(*stmt, container_);
        if (record.workspace_id == workspace_id && record.payload) {
          // Deleted and made again: it now stands after every older record.
          if (deleted) out.removed.push_back(name);
          present.emplace_back(stmt->column_int64(9), std::move(record));
          continue;
        }
      }
      // Reached when the record is gone, has no payload or belongs to another workspace. The feed
      // does not store the workspace, so this can name records the caller never had. A record
      // deleted and made again stands in both lists, so removals must be applied before records.
      out.removed.push_back(name);
    }
    // The names came grouped, not in order of creation; sorting by seq gives the same order as the
    // full listing below.
    std::sort(present.begin(), present.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq, record] : present) out.records.push_back(std::move(record));
    rollback();  // a read transaction: nothing to keep
    return out;
  }

  static const std::string& all =
      *new std::string(std::string("SELECT ") + kRecordColumns +
                       ", seq FROM records WHERE seq > ?1 AND workspace_id = ?2 "
                       "ORDER BY seq LIMIT ?3");
  int64_t from = 0;
  for (;;) {
    if (deadline.passed()) {
      rollback();
      return StoreError{true, {}};
    }
    auto stmt = db.prepare(all);
    if (!stmt.ok()) return fail_read();
    stmt->bind(1, from).bind(2, workspace_id).bind(3, kQueryPageSize);
    int64_t rows = 0;
    auto row = stmt->step();
    for (; row.ok() && *row; row = stmt->step()) {
      // Counts rows read, not records kept. Counting after the payload test would make a full page
      // look short and end the listing early.
      ++rows;
      from = stmt->column_int64(9);
      StoredRecord record = read_record(*stmt, container_);
      if (record.payload) out.records.push_back(std::move(record));
    }
    if (!row.ok()) return fail_read();
    if (rows < kQueryPageSize) break;
  }
  rollback();
  return out;
}

// An id that is already present keeps its stored type and options, as the insert is then ignored.
// No feed entry is written, so committing this does not wake watchers.
StoreStatus ContainerSession::add_subscriptions(
    const std::vector<SubscriptionEntry>& subscriptions) {
  for (const auto& subscription : subscriptions) {
    auto stmt = connection_->db->prepare(
        "INSERT OR IGNORE INTO subscriptions (subscription_id, record_type, predicate, "
        "options, content_available, created_at_ms) VALUES (?1, ?2, ?3, ?4, 1, ?5)");
    if (!stmt.ok()) return failure();
    stmt->bind(1, subscription.id).bind(2, subscription.record_type);
    stmt->bind(3, "entityID != \"\"").bind(4, int64_t{subscription.options});
    stmt->bind(5, now_unix_ms());
    if (!stmt->run().ok()) return failure();
  }
  return {};
}

// Gives 0 for an empty feed, which feed_since() takes as the position before the first entry.
StoreResult<int64_t> ContainerSession::feed_head() {
  auto stmt = connection_->db->prepare("SELECT coalesce(max(seq), 0) FROM change_feed");
  if (!stmt.ok()) return failure();
  const auto row = stmt->step();
  if (!row.ok() || !*row) return failure();
  return stmt->column_int64(0);
}

// `after` itself is excluded, so the seq of the last entry received can be passed next time.
// Entries already pruned are not reported: a caller at 500 when the feed starts at 1001 gets those
// from 1001 on.
StoreResult<std::vector<FeedEntry>> ContainerSession::feed_since(int64_t after) {
  auto stmt = connection_->db->prepare(
      "SELECT seq, writer, record_type, change FROM change_feed WHERE seq > ?1 ORDER BY seq");
  if (!stmt.ok()) return failure();
  stmt->bind(1, after);
  std::vector<FeedEntry> entries;
  auto row = stmt->step();
  for (; row.ok() && *row; row = stmt->step()) {
    entries.push_back({stmt->column_int64(0), text(*stmt, 1).value_or(""),
                       text(*stmt, 2).value_or(""), static_cast<int>(stmt->column_int64(3))});
  }
  if (!row.ok()) return failure();
  return entries;
}

// The rows come in no particular order, because the query asks for none.
StoreResult<std::vector<SubscriptionEntry>> ContainerSession::subscriptions() {
  auto stmt =
      connection_->db->prepare("SELECT subscription_id, record_type, options FROM subscriptions");
  if (!stmt.ok()) return failure();
  std::vector<SubscriptionEntry> subscriptions;
  auto row = stmt->step();
  for (; row.ok() && *row; row = stmt->step()) {
    subscriptions.push_back({text(*stmt, 0).value_or(""), text(*stmt, 1).value_or(""),
                             static_cast<int>(stmt->column_int64(2))});
  }
  if (!row.ok()) return failure();
  return subscriptions;
}

}  // namespace kestova::cloudkit
