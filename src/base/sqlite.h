// The one RAII layer over SQLite's C API that every store of the program uses (the sync state
// store, the container store): one connection, statements prepared once and kept for the life of
// the connection, parameters always bound (never pasted into SQL text), and transactions that
// roll back unless committed. Errors are the SQLite layer's own text, unprefixed; the result code
// of the latest failure stays readable (failure_code), for callers that tell a busy database
// from a damaged one.
//
// Threads: a Database and everything borrowed from it is used by one thread at a time; the owner
// serialises access itself, since the connection is opened without SQLite's mutex.
#pragma once

#include <chrono>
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
  // True when the column holds text (not NULL, not a number).
  bool column_is_text(int column) const;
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

// Result codes of SQLite's that callers tell apart, as failure_code answers them.
bool is_busy_code(int code);     // another connection holds the lock
bool is_damaged_code(int code);  // the file is not a database, or a damaged one

class Database {
 public:
  struct OpenOptions {
    // A file name that begins with "file:" is read as a URI.
    bool uri_names = true;
    // Where to leave SQLite's result code when the open fails.
    int* failure_code = nullptr;
  };
  // Opens (or creates) the file read-write, without SQLite's own mutex.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file,
                                                OpenOptions options);
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file) {
    return open(file, OpenOptions{});
  }
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs a batch of SQL statements that take no parameters.
  Status exec(const char* sql);

  // The statement for `sql`, prepared on first use and kept; `sql` must be one statement.
  Result<Statement> prepare(std::string_view sql);

  // The text of the connection's most recent error.
  std::string error_text() const;
  // SQLite's result code of the latest failure reported through this layer (extended codes).
  int failure_code() const { return failure_code_; }
  // How long a statement waits for another connection's lock before it fails as busy.
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // The rowid of the latest insert of this connection.
  int64_t last_insert_rowid() const;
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
  friend class Statement;
  friend class Transaction;
  explicit Database(sqlite3* db) : db_(db) {}
  // Keeps `code` as the latest failure's and answers the connection's error text.
  Error failed(int code);

  sqlite3* db_;
  int failure_code_ = 0;
  std::map<std::string, std::unique_ptr<TextPairCallback>> functions_;
  struct RowWatch {
    std::vector<WatchedTable> tables;
    TextPairCallback callback;
  };
  std::unique_ptr<RowWatch> row_watch_;
  std::map<std::string, sqlite3_stmt*, std::less<>>
      statements_;  // prepared once, finalized with the connection
};

// A transaction, begun on construction; rolled back on destruction unless it was committed or
// rolled back already. kDeferred takes the locks as the statements need them; kImmediate takes
// the write lock at once (waiting as long as the busy timeout).
class Transaction {
 public:
  enum class Kind { kDeferred, kImmediate };
  static Result<std::unique_ptr<Transaction>> begin(Database& db, Kind kind = Kind::kDeferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A failed commit leaves the transaction open: the destructor or rollback() ends it.
  Status commit();
  // Fails when SQLite could not roll back, which leaves the connection unusable.
  Status rollback();

 private:
  explicit Transaction(Database& db) : db_(db) {}

  Database& db_;
  bool done_ = false;
};

}  // namespace kestova
