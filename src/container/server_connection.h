// One connection to the PostgreSQL server that a container URI names, over libpq, with every
// wait bounded by the operation's deadline (non-blocking connect and queries, cancelled when the
// deadline passes), and the rules for the URI itself:
// - libpq's own syntax and environment apply (PGPASSWORD, ~/.pgpass, PGSSLMODE, ...);
// - a server on another host (not a Unix socket, not a loopback address) is reached only over
//   TLS: when the URI does not name an sslmode itself, "require" is used, whatever the
//   environment says; a URI that names one (sslmode=disable, say) gets what it asks for;
// - passwords never leave this file: texts meant for people show the URI without its password
//   and have every known password (the URI's, PGPASSWORD's) cut out.
//
// Failures: a connection that cannot be made or is lost, or a server shutting down, is an
// unreachable container (transient), answered without libpq's words, which go to the standard
// error; a server that refuses the password (or finds none) refuses the sign-in (permanent:
// waiting does not mend it); a lock or statement that outlasts the deadline is a time-out;
// anything else is a failure of the container (permanent).
//
// Threads: a connection is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container/container.h"
#include "container/record_store.h"

struct pg_conn;
struct pg_result;

namespace kestova::cloudkit {

// What a container URI says, ready to connect with.
struct ServerAddress {
  std::string uri;
  std::string display;                                       // the URI without its password
  std::vector<std::pair<std::string, std::string>> options;  // libpq keywords after the URI
  std::vector<std::string> secrets;                          // passwords to keep out of texts
};

// True when libpq can read the URI (nothing is connected).
bool server_uri_is_readable(const std::string& uri);

// Reads the URI; the reason (without secrets) when libpq cannot.
Result<ServerAddress> read_server_address(const std::string& uri);

// The URI without the password of its user part or its "password" parameter.
std::string uri_without_password(const std::string& uri);

// `text` with every secret of the address replaced by "********" and line breaks by blanks.
std::string without_secrets(std::string text, const ServerAddress& address);

// One query's result; frees it when it goes.
class ServerResult {
 public:
  ServerResult() = default;
  explicit ServerResult(pg_result* result) : result_(result) {}
  ~ServerResult();
  ServerResult(ServerResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  ServerResult& operator=(ServerResult&& other) noexcept;

  int rows() const;
  bool is_null(int row, int column) const;
  std::string text(int row, int column) const;
  std::optional<std::string> optional_text(int row, int column) const;
  int64_t int64(int row, int column) const;

 private:
  pg_result* result_ = nullptr;
};

// A statement's parameters, all sent as text but for bytes (binary).
struct ServerParams {
  std::vector<std::optional<std::string>> values;
  std::vector<bool> binary;
  ServerParams& add(std::optional<std::string> value) {
    values.push_back(std::move(value));
    binary.push_back(false);
    return *this;
  }
  ServerParams& add(int64_t value) { return add(std::to_string(value)); }
  ServerParams& add_bytes(std::string bytes) {
    values.push_back(std::move(bytes));
    binary.push_back(true);
    return *this;
  }
};

class ServerConnection {
 public:
  // Connects within the deadline.
  static StoreResult<std::unique_ptr<ServerConnection>> connect(const ServerAddress& address,
                                                                const Deadline& deadline);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Runs one statement with parameters (binary results when `binary_result`); answers its rows.
  StoreResult<ServerResult> exec(const std::string& sql, const ServerParams& params,
                                 const Deadline& deadline, bool binary_result = false);
  // Runs the statement `sql` with parameters, prepared under `name` the first time this
  // connection runs it and reused afterwards.
  StoreResult<ServerResult> exec_prepared(const std::string& name, const std::string& sql,
                                          const ServerParams& params, const Deadline& deadline);
  // Runs statements without parameters separated by ";" (one round trip); answers the last
  // one's rows.
  StoreResult<ServerResult> exec_script(const std::string& sql, const Deadline& deadline);

  // `text` as an SQL string literal or identifier for this connection.
  std::string literal(const std::string& text) const;
  std::string identifier(const std::string& text) const;

  // False once the connection failed, was lost or timed out: it must not be used again.
  bool usable() const { return usable_; }
  // True when no transaction is open (or failed and not yet rolled back) on the connection.
  bool outside_transaction() const;
  // Reads what the server sent meanwhile; false when the connection was lost. `notified` is set
  // when notifications of a LISTEN came in (they are used up).
  bool still_connected(bool* notified = nullptr);
  // The SQLSTATE of the last failed statement ("" when none).
  const std::string& last_state() const { return last_state_; }
  const ServerAddress& address() const { return address_; }
  pg_conn* raw() const { return conn_; }

 private:
  ServerConnection(ServerAddress address, pg_conn* conn)
      : address_(std::move(address)), conn_(conn) {}
  // Waits for the socket and reads what came; the deadline passing cancels the statement.
  StoreStatus await(short events, const Deadline& deadline);
  // The rows of the last statement sent; the first failure among them.
  StoreResult<ServerResult> send_and_wait(const Deadline& deadline);
  StoreError lost(const std::string& detail);
  // The failure of a connection that could not be made: refused credentials or lost.
  StoreError refused_or_lost();
  void cancel();

  ServerAddress address_;
  pg_conn* conn_ = nullptr;
  bool usable_ = true;
  std::string last_state_;
  std::set<std::string> prepared_;  // names of the statements prepared on this connection
};

// A transaction on a connection, rolled back when it goes unless it was committed, so that no
// path leaves the connection inside it. Its start, and the statements `first` that it opens
// with, travel with the first statements it runs, which saves an exchange with the server;
// statements queued travel with the next ones run, or with the commit. A rollback that does not
// get through leaves the connection inside the transaction or unusable: the pool takes neither.
class ServerTransaction {
 public:
  enum class Kind {
    kReadWrite,
    kReadOnlySnapshot,  // every statement reads the same snapshot
  };
  ServerTransaction(ServerConnection& connection, Kind kind, const std::string& first = "");
  ~ServerTransaction() { rollback(); }
  ServerTransaction(const ServerTransaction&) = delete;
  ServerTransaction& operator=(const ServerTransaction&) = delete;

  // Adds statements without parameters to send with the next ones.
  void queue(const std::string& statements);
  // Runs statements without parameters (after those waiting); answers the last one's rows.
  StoreResult<ServerResult> run(const std::string& statements, const Deadline& deadline);
  // Runs one statement with parameters (those waiting go first, in an exchange of their own).
  StoreResult<ServerResult> run(const std::string& sql, const ServerParams& params,
                                const Deadline& deadline, bool binary_result = false);
  // Sends what waits and `last` (statements, may be empty), then commits, all in one exchange.
  // A transaction that never reached the server and has nothing waiting has nothing to commit.
  // A failed commit rolls back.
  StoreStatus commit(const Deadline& deadline, const std::string& last = "");
  // Ends the transaction without keeping what it did (nothing when it is over already).
  void rollback();

 private:
  // What waits to be sent, joined with `more` ("; " between statements).
  std::string take_waiting(const std::string& more);

  ServerConnection& connection_;
  std::string begin_;    // sent with the first statements, then cleared
  std::string waiting_;  // statements queued and not sent yet
  bool sent_ = false;    // the transaction reached the server
  bool done_ = false;
};

enum class SocketWait {
  kReady,
  kTimedOut,
  kStoppedOrFailed,  // the stop descriptor became readable, or the wait itself failed
};

// Waits until the socket of `conn` is ready for `events` or the stop descriptor (when not -1)
// is readable, at most `timeout_ms` (-1: no limit).
SocketWait wait_for_socket(pg_conn* conn, short events, int timeout_ms, int stop_fd = -1);

}  // namespace kestova::cloudkit
