// A thin RAII layer over SQLite's C API, just enough for the sync state store: one connection,
// statements prepared once and kept for the life of the connection, parameters always bound
// (never pasted into SQL text), and transactions that roll back unless committed. Errors are the
// SQLite layer's own text, unprefixed.
//
// Threads: a Database and everything borrowed from it is used by one thread at a time; the owner
// (SyncRepository) serialises access with its own mutex, since the connection is opened without
// SQLite's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestova {

class Database;

// One run of a prepared statement, borrowed from its Database. Binding and stepping errors are
// kept and reported by the next step(); on destruction the statement is reset and its bindings
// cleared, ready for the next run. At most one Statement per SQL text exists at a time.
class Statement {
 public:
  Statement(Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        bind_error_(other.bind_error_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as ?1, ?2 ... in the SQL text.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, const std::optional<std::string>& text);  // absent: NULL
  Statement& bind_null(int index);
  // Binds `text` without copying it: it must stay unchanged until this Statement is gone. For
  // large texts, such as a note's payload, that would otherwise be copied once more per bind.
  Statement& bind_borrowed(int index, std::string_view text);

  // True when a row is ready to be read, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring any rows.
  Status run();

  int column_count() const;
  bool column_is_null(int column) const;
  int64_t column_int64(int column) const;
  std::string column_text(int column) const;  // NULL reads as ""
  std::optional<std::string> column_optional_text(int column) const;

 private:
  void note_bind(int rc);

  Database* db_;
  sqlite3_stmt* stmt_;
  int bind_error_ = 0;  // first failing bind's result code, 0 when none failed
};

class Database {
 public:
  // Opens (or creates) the file read-write, without SQLite's own mutex.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs a batch of SQL statements that take no parameters.
  Status exec(const char* sql);

  // The statement for `sql`, prepared on first use and kept; `sql` must be one statement.
  Result<Statement> prepare(const std::string& sql);

  // The text of the connection's most recent error.
  std::string error_text() const;
  bool in_transaction() const;
  // Rows changed by this connection since it was opened (rolled-back changes included).
  int64_t total_changes() const;

  // Makes `name(a, b)` an SQL function of this connection that calls `callback` with its two
  // arguments as text (NULL as "") and answers NULL; for the connection's own TEMP triggers.
  // The callback runs inside the statement that calls it: it must not use the connection.
  using TextPairCallback = std::function<void(std::string_view, std::string_view)>;
  Status create_function(const char* name, TextPairCallback callback);

  // A table of the main database whose row changes watch_rows reports, by two of its columns
  // (numbered from 0 in the table's column order).
  struct WatchedTable {
    std::string name;
    int first_column = 0;
    int second_column = 0;
  };
  // True when this build of SQLite can report row changes through watch_rows.
  static bool can_watch_rows();
  // Calls `callback` with the two columns (as text, NULL as "") of every row of `tables` that a
  // statement of this connection is about to insert, delete or update (an update: the row as
  // it was, then as it will be), whether the statement later succeeds or not. Unlike a trigger,
  // it adds no work to the statements themselves. The callback must not use the connection.
  // Fails when !can_watch_rows().
  Status watch_rows(std::vector<WatchedTable> tables, TextPairCallback callback);

 private:
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::map<std::string, std::unique_ptr<TextPairCallback>> functions_;
  struct RowWatch {
    std::vector<WatchedTable> tables;
    TextPairCallback callback;
  };
  std::unique_ptr<RowWatch> row_watch_;
  std::map<std::string, sqlite3_stmt*> statements_;  // prepared once, finalized with the connection
};

// "BEGIN DEFERRED" on construction; rolls back on destruction unless commit() succeeded.
class Transaction {
 public:
  static Result<std::unique_ptr<Transaction>> begin(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Status commit();

 private:
  explicit Transaction(Database& db) : db_(db) {}

  Database& db_;
  bool done_ = false;
};

}  // namespace kestova
