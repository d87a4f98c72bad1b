/*
 * Runs SQL on one SQLite connection and reports failures as Result and Status values. A Database
 * compiles each SQL text once and lends it out through short-lived Statement objects: bind, step,
 * read the columns, then destroy the object so that the text can be run again. A failed bind
 * surfaces at the next step, so binds can be chained unchecked. Transaction groups such runs.
 */
#include "sync/sqlite.h"

#include <sqlite3.h>

namespace kestova {

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::note_bind(int rc) {
  // The first failure wins and a later good bind does not erase it: index 3 on a statement with
  // two parameters leaves SQLITE_RANGE here whatever follows.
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
  // The statement is not run with a parameter missing. The text comes from the stored code because
  // later binds may have changed the connection's own last error.
  if (bind_error_ != 0) return fail(sqlite3_errstr(bind_error_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_->error_text());
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row.ok()) return row.status();
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  // The byte count is asked for after sqlite3_column_text, which may first convert the value to
  // UTF-8; using it keeps text with embedded zero bytes whole.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that has to be closed; the message is copied out
    // first because it belongs to the handle.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() {
  // sqlite3_close refuses a connection that still has prepared statements, so they are finalized
  // first.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Status Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : error_text();
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Database::prepare(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    // The length counts the terminating zero, which spares SQLite a copy. A text that fails to
    // compile is not kept.
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return fail(error_text());
    }
    it = statements_.emplace(sql, stmt).first;
  }
  return Statement(*this, it->second);
}

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

namespace {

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
  auto held = std::make_unique<TextPairCallback>(std::move(callback));
  if (sqlite3_create_function_v2(db_, name, 2, SQLITE_UTF8, held.get(), call_text_pair, nullptr,
                                 nullptr, nullptr) != SQLITE_OK) {
    return fail(error_text());
  }
  // SQLite holds only a bare pointer to the callback; this map owns it. An earlier callback of the
  // same name is freed here, after SQLite has switched to the new one.
  functions_.insert_or_assign(name, std::move(held));
  return {};
}

Result<std::unique_ptr<Transaction>> Transaction::begin(Database& db) {
  if (Status s = db.exec("BEGIN DEFERRED"); !s.ok()) return fail(s.message());
  return std::unique_ptr<Transaction>(new Transaction(db));
}

Transaction::~Transaction() {
  // Some errors, such as a full disk, can make SQLite roll back by itself; a ROLLBACK would then
  // fail for want of a transaction.
  if (!done_ && db_.in_transaction()) static_cast<void>(db_.exec("ROLLBACK"));
}

Status Transaction::commit() {
  Status s = db_.exec("COMMIT");
  // A COMMIT refused because the database is busy leaves the transaction open, so it can be tried
  // again or be rolled back by the destructor.
  if (s.ok()) done_ = true;
  return s;
}

}  // namespace kestova
