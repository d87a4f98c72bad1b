/*
 * Wraps one SQLite connection whose compiled statements are kept by SQL text and lent out for one
 * run at a time. A caller prepares, binds, steps and then reads columns; a failed bind is
 * remembered and surfaces at the next step, so binds can be chained without checks between them.
 * Failures of stepping, preparing and exec leave their code in the connection and come back as
 * error values. Callbacks reach SQLite as raw pointers to objects the Database owns, and its
 * members are destroyed only after its destructor has closed the connection.
 */
#include "base/sqlite.h"

#include <cstring>

#include <sqlite3.h>

namespace kestova {

Statement::~Statement() {
  // A moved-from Statement has no handle, and must not reset a run that now belongs to another
  // object. The handle is never finalized here, because the Database's map keeps it for the next
  // prepare.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Only the first failure is kept: if bind 1 fails and bind 2 succeeds or fails differently, step()
// still reports bind 1.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::string_view text) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  // The destructor clears the bindings, so SQLite never holds the text past this object.
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::step() {
  // Stepping anyway would run the SQL with the unbound parameter read as NULL. The text is derived
  // from the kept code, since later calls may have replaced the connection's own message.
  if (bind_error_ != 0) {
    db_->failure_code_ = bind_error_;
    return fail(sqlite3_errstr(bind_error_));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_->failed(rc);
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row.ok()) return row.status();
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_text(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

// Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517 (0x205),
// and 517 & 0xff gives 5, SQLITE_BUSY.
bool is_busy_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool is_damaged_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text is fetched before its size, as the fetch may convert the value and so change the byte
  // count. Building from pointer and size keeps embedded zero bytes.
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                 OpenOptions options) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (options.uri_names) flags |= SQLITE_OPEN_URI;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null only when SQLite could not allocate one. The message is copied first because closing
    // frees it.
    const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    std::string message = text != nullptr ? text : sqlite3_errstr(rc);
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    if (options.failure_code != nullptr) *options.failure_code = code;
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Error Database::failed(int code) {
  failure_code_ = code;
  return fail(error_text());
}

Status Database::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  failure_code_ = rc;
  std::string text = message != nullptr ? message : error_text();
  // SQLite allocated the message, so its own function frees it, after the copy; null is accepted.
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Database::prepare(std::string_view sql) {
  // The map compares string views directly, so a hit builds no string. A failed prepare stores
  // nothing, and the next call compiles again.
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    it = statements_.emplace(std::string(sql), stmt).first;
  }
  return Statement(*this, it->second);
}

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

namespace {

// The view points into SQLite's value and is good only during the callback; a callback that keeps
// the text must copy it.
std::string_view value_text(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value))};
}

void call_text_pair(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* callback = static_cast<Database::TextPairCallback*>(sqlite3_user_data(context));
  if (count == 2) (*callback)(value_text(values[0]), value_text(values[1]));
  sqlite3_result_null(context);
}

}  // namespace

Status Database::create_function(const char* name, TextPairCallback callback) {
  // SQLite is given the bare pointer and no destructor, so ownership stays here. The map takes the
  // object only after registration succeeds, which means an earlier callback of the same name is
  // freed once SQLite no longer points to it.
  auto held = std::make_unique<TextPairCallback>(std::move(callback));
  if (sqlite3_create_function_v2(db_, name, 2, SQLITE_UTF8, held.get(), call_text_pair, nullptr,
                                 nullptr, nullptr) != SQLITE_OK) {
    return fail(error_text());
  }
  functions_.insert_or_assign(name, std::move(held));
  return {};
}

bool Database::can_watch_rows() {
#ifdef KESTOVA_SQLITE_HAS_PREUPDATE_HOOK
  return true;
#else
  return false;
#endif
}

#ifdef KESTOVA_SQLITE_HAS_PREUPDATE_HOOK
namespace {

// Watch is deduced because RowWatch is private to Database and cannot be named here. Column
// numbers past the row's end report nothing: with 3 columns, the valid ones are 0 to 2.
template <class Watch>
void report_row(sqlite3* db, const Watch& watch, int column_count, bool old_row, int first,
                int second) {
  if (first >= column_count || second >= column_count) return;
  sqlite3_value* a = nullptr;
  sqlite3_value* b = nullptr;
  const int rc =
      old_row ? sqlite3_preupdate_old(db, first, &a) : sqlite3_preupdate_new(db, first, &a);
  const int rc2 =
      old_row ? sqlite3_preupdate_old(db, second, &b) : sqlite3_preupdate_new(db, second, &b);
  if (rc != SQLITE_OK || rc2 != SQLITE_OK) return;
  watch.callback(value_text(a), value_text(b));
}

}  // namespace
#endif

Status Database::watch_rows(std::vector<WatchedTable> tables, TextPairCallback callback) {
#ifdef KESTOVA_SQLITE_HAS_PREUPDATE_HOOK
  row_watch_ = std::make_unique<RowWatch>(RowWatch{std::move(tables), std::move(callback)});
  sqlite3_preupdate_hook(
      db_,
      [](void* context, sqlite3* db, int operation, const char* database, const char* table,
         sqlite3_int64, sqlite3_int64) {
        const auto& watch = *static_cast<const RowWatch*>(context);
        // Tables of the same name in the temp or an attached database are not reported.
        if (std::strcmp(database, "main") != 0) return;
        for (const auto& watched : watch.tables) {
          if (watched.name != table) continue;
          const int columns = sqlite3_preupdate_count(db);
          // An insert has no old row and a delete no new one, so each reports once; an update
          // passes both tests and reports old, then new.
          if (operation != SQLITE_INSERT) {
            report_row(db, watch, columns, true, watched.first_column, watched.second_column);
          }
          if (operation != SQLITE_DELETE) {
            report_row(db, watch, columns, false, watched.first_column, watched.second_column);
          }
          return;
        }
      },
      row_watch_.get());
  return {};
#else
  (void)tables;
  (void)callback;
  return fail("This SQLite cannot report row changes.");
#endif
}

Result<std::unique_ptr<Transaction>> Transaction::begin(Database& db, Kind kind) {
  const char* sql = kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (Status s = db.exec(sql); !s.ok()) return fail(s.message());
  return std::unique_ptr<Transaction>(new Transaction(db));
}

Transaction::~Transaction() { static_cast<void>(rollback()); }

Status Transaction::commit() {
  Status s = db_.exec("COMMIT");
  if (s.ok()) done_ = true;
  return s;
}

Status Transaction::rollback() {
  if (done_) return {};
  // Set before the SQL runs, so a failed ROLLBACK is not tried again by the destructor.
  done_ = true;
  // SQLite ends the transaction itself after some errors, such as a full disk; a ROLLBACK would
  // then fail with nothing to undo.
  if (!db_.in_transaction()) return {};
  return db_.exec("ROLLBACK");
}

}  // namespace kestova
