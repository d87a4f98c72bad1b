/*
 * Runs SQL on a PostgreSQL server through libpq's asynchronous calls, so that waits for results
 * are bounded by a Deadline. A URI is first read into a ServerAddress, whose secrets are masked in
 * error text; connect then polls the handshake, and the exec calls send a statement and collect
 * its results in send_and_wait. A connection that is lost, or that times out on the socket, has
 * usable_ cleared and takes no more statements. ServerTransaction holds BEGIN and queued
 * statements back and sends them with the next statement, which saves round trips.
 */
#include "container/server_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

namespace kestova::cloudkit {

namespace {

// libpq is opened on the first use of a server rather than linked: it and the TLS, Kerberos
// and LDAP libraries it pulls in would otherwise be loaded, relocated and initialised at every
// start (about 1.5 MB of the process's memory), though most containers are folders.
#define KESTOVA_LIBPQ_FUNCTIONS(X) \
  X(PQcancel)                      \
  X(PQclear)                       \
  X(PQconnectPoll)                 \
  X(PQconnectStartParams)          \
  X(PQconnectionNeedsPassword)     \
  X(PQconnectionUsedPassword)      \
  X(PQconninfoFree)                \
  X(PQconninfoParse)               \
  X(PQconsumeInput)                \
  X(PQerrorMessage)                \
  X(PQescapeIdentifier)            \
  X(PQescapeLiteral)               \
  X(PQfinish)                      \
  X(PQflush)                       \
  X(PQfreeCancel)                  \
  X(PQfreemem)                     \
  X(PQgetCancel)                   \
  X(PQgetResult)                   \
  X(PQgetisnull)                   \
  X(PQgetlength)                   \
  X(PQgetvalue)                    \
  X(PQisBusy)                      \
  X(PQnotifies)                    \
  X(PQntuples)                     \
  X(PQresultErrorField)            \
  X(PQresultErrorMessage)          \
  X(PQresultStatus)                \
  X(PQsendPrepare)                 \
  X(PQsendQuery)                   \
  X(PQsendQueryParams)             \
  X(PQsendQueryPrepared)           \
  X(PQsetnonblocking)              \
  X(PQsocket)                      \
  X(PQstatus)                      \
  X(PQtransactionStatus)

// One function pointer for each name in the list above, typed from libpq's own header. A new libpq
// call needs its name in that list before pq() can offer it.
struct LibPq {
#define KESTOVA_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  KESTOVA_LIBPQ_FUNCTIONS(KESTOVA_LIBPQ_MEMBER)
#undef KESTOVA_LIBPQ_MEMBER
};

// The library, or null when it cannot be opened. Safe from any thread; it stays loaded.
const LibPq* load_libpq() {
  // The initialiser runs once, even when several threads arrive together, and its answer is kept.
  // A failure is kept too: installing the library later has no effect until the process restarts.
  static const LibPq* library = []() -> const LibPq* {
    // RTLD_NOW resolves the library's own symbols here, so an incomplete installation fails at
    // this call and not in the middle of a query.
    void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static LibPq loaded;
    bool complete = true;
#define KESTOVA_LIBPQ_BIND(name)                                           \
  loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && loaded.name != nullptr;
    // A single missing function makes the whole library count as absent, so callers of pq() need
    // not test the pointers one by one.
    KESTOVA_LIBPQ_FUNCTIONS(KESTOVA_LIBPQ_BIND)
#undef KESTOVA_LIBPQ_BIND
    return complete ? &loaded : nullptr;
  }();
  return library;
}
#undef KESTOVA_LIBPQ_FUNCTIONS

// REQUIRES: load_libpq() answered the library (every path into a server checks it first).
const LibPq& pq() { return *load_libpq(); }

constexpr char kLibPqMissing[] = "The PostgreSQL client library (libpq.so.5) could not be loaded.";

constexpr char kHidden[] = "********";

// Every host the options name, and their addresses, are this machine.
bool is_local_host(const std::string& host) {
  if (host.empty() || host.front() == '/' || host.front() == '@') return true;  // Unix socket
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// An empty list counts as local, since its one item is empty. "localhost,db1" does not: the first
// item passes, the second fails, and one remote host is enough to answer false.
bool all_local(const std::string& list) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    if (!is_local_host(list.substr(start, comma - start))) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// libpq ends its messages with a newline and may spread them over several lines; here they become
// one line with no trailing blanks.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Never negative, because poll takes a negative time-out as "wait for ever". A deadline already
// past gives 0, which still looks at the socket once.
int remaining_ms(const Deadline& deadline) {
  return static_cast<int>(std::max<int64_t>(0, deadline.remaining().count()));
}

}  // namespace

bool server_uri_is_readable(const std::string& uri) { return read_server_address(uri).ok(); }

std::string uri_without_password(const std::string& uri) {
  std::string out = uri;
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    // The user part can only stand before the first '/' or '?', so an '@' in the path or the
    // parameters is not taken for its end.
    const size_t end = out.find_first_of("/?", start);
    const size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) {
      // The first colon starts the password and the last '@' ends it. In "u@h:5432" the colon
      // comes after the '@', so it belongs to the port and nothing is cut.
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  // The "password" parameter, wherever it stands among the others.
  const size_t question = out.find('?');
  if (question == std::string::npos) return out;
  std::string kept;
  // When the last item ends at out.size(), start moves one past it and the loop stops. Empty items
  // are dropped, and if nothing is kept the '?' goes as well.
  for (size_t start = question + 1; start <= out.size();) {
    size_t end = out.find('&', start);
    if (end == std::string::npos) end = out.size();
    const std::string item = out.substr(start, end - start);
    if (!item.empty() && !item.starts_with("password=")) kept += (kept.empty() ? "" : "&") + item;
    start = end + 1;
  }
  out.erase(question);
  if (!kept.empty()) out += "?" + kept;
  return out;
}

// Makes no connection: it parses the URI, gathers the secrets to mask and chooses the extra
// options that connect passes on.
Result<ServerAddress> read_server_address(const std::string& uri) {
  ServerAddress out;
  out.uri = uri;
  out.display = uri_without_password(uri);
  if (load_libpq() == nullptr) return fail(kLibPqMissing);
  char* error = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    std::string reason = error != nullptr ? one_line(error) : "the URI could not be read";
    pq().PQfreemem(error);
    // The parse failed, so no password could be taken from the URI's options; the one from the
    // environment is still gathered for masking the message.
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env != '\0') {
      out.secrets.push_back(env);
    }
    return fail(without_secrets(out.display + ": " + reason, out));
  }
  std::string host, hostaddr, sslmode, password;
  // The array ends with an entry whose keyword is null. Options the URI does not set have a null
  // value, as PQconninfoParse fills in no defaults; that is why PGHOST and PGHOSTADDR are read
  // separately below.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string keyword = option->keyword;
    if (keyword == "host") host = option->val;
    if (keyword == "hostaddr") hostaddr = option->val;
    if (keyword == "sslmode") sslmode = option->val;
    if (keyword == "password") password = option->val;
  }
  // This frees the strings the options point to, so the values needed later were copied out first.
  pq().PQconninfoFree(options);
  if (!password.empty()) out.secrets.push_back(password);
  if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env != '\0') {
    out.secrets.push_back(env);
  }
  if (host.empty()) {
    if (const char* env = std::getenv("PGHOST"); env != nullptr) host = env;
  }
  if (hostaddr.empty()) {
    if (const char* env = std::getenv("PGHOSTADDR"); env != nullptr) hostaddr = env;
  }
  // Either setting can lead off this machine, so both are checked. With host "localhost,db1" and
  // no sslmode in the URI, `remote` is true and sslmode=require is added, which takes precedence
  // over PGSSLMODE.
  const bool remote = !all_local(host) || !all_local(hostaddr);
  // Only what the URI itself says may lower the bar for another host; the environment may not.
  if (remote && sslmode.empty()) out.options.emplace_back("sslmode", "require");
  out.options.emplace_back("application_name", "kestova");
  out.options.emplace_back("client_encoding", "UTF8");
  return out;
}

std::string without_secrets(std::string text, const ServerAddress& address) {
  for (const auto& secret : address.secrets) {
    if (secret.empty()) continue;
    // The search resumes after the eight characters of the mask, not inside it. Otherwise a secret
    // such as "*" would be found in its own replacement and the loop would never end.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + sizeof kHidden - 1)) {
      text.replace(at, secret.size(), kHidden);
    }
  }
  return one_line(std::move(text));
}

// Each result belongs to exactly one ServerResult, which clears it; a moved-from one holds null
// and clears nothing.
ServerResult::~ServerResult() {
  if (result_ != nullptr) pq().PQclear(result_);
}

ServerResult& ServerResult::operator=(ServerResult&& other) noexcept {
  // Without this test, moving an object onto itself would clear the result and then keep the
  // dangling pointer.
  if (this != &other) {
    if (result_ != nullptr) pq().PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

// An empty ServerResult has no rows, so a loop over rows() does not reach the column readers.
int ServerResult::rows() const { return result_ != nullptr ? pq().PQntuples(result_) : 0; }

bool ServerResult::is_null(int row, int column) const {
  return pq().PQgetisnull(result_, row, column) != 0;
}

// The length comes from libpq and not from a terminating zero, so binary values with zero bytes in
// them arrive whole. A null column reads as an empty string; optional_text tells the two apart.
std::string ServerResult::text(int row, int column) const {
  return std::string(pq().PQgetvalue(result_, row, column),
                     static_cast<size_t>(pq().PQgetlength(result_, row, column)));
}

std::optional<std::string> ServerResult::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

// Parses decimal digits, so the column must come from a result in text format, not from an exec
// with binary_result. Null reads as 0.
int64_t ServerResult::int64(int row, int column) const {
  if (is_null(row, column)) return 0;
  return std::strtoll(pq().PQgetvalue(result_, row, column), nullptr, 10);
}

// Waits for `events` on the connection's socket or for input on stop_fd, whichever comes first; a
// negative stop_fd means there is none.
SocketWait wait_for_socket(pg_conn* conn, short events, int timeout_ms, int stop_fd) {
  const int fd = pq().PQsocket(conn);
  if (fd < 0) return SocketWait::kStoppedOrFailed;
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SocketWait::kStoppedOrFailed;
    if (ready == 0) return SocketWait::kTimedOut;
    // The stop request wins when both descriptors are ready at once.
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return SocketWait::kStoppedOrFailed;
    // An error or hang-up on the socket also counts as ready: the libpq call that follows meets it
    // and reports it.
    return SocketWait::kReady;
  }
}

StoreResult<std::unique_ptr<ServerConnection>> ServerConnection::connect(
    const ServerAddress& address, const Deadline& deadline) {
  // The whole URI travels as "dbname", which the last argument of PQconnectStartParams (1) tells
  // libpq to expand. Options listed after it override the same settings in the URI.
  std::vector<const char*> keywords{"dbname"};
  std::vector<const char*> values{address.uri.c_str()};
  for (const auto& [keyword, value] : address.options) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // Must come before the first pq(), which dereferences the library pointer unchecked.
  if (load_libpq() == nullptr) return StoreError{false, container_failed(kLibPqMissing)};
  pg_conn* conn = pq().PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn == nullptr) {
    return StoreError{false, container_failed("libpq could not start a connection.")};
  }
  // Takes ownership before the first check, so the early returns below also close the connection.
  std::unique_ptr<ServerConnection> connection(new ServerConnection(address, conn));
  if (pq().PQstatus(conn) == CONNECTION_BAD) return connection->lost(pq().PQerrorMessage(conn));
  // libpq asks callers to begin as if the last poll had answered "writing", so the first wait is
  // for the socket to become writable.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return connection->refused_or_lost();
    const SocketWait ready = wait_for_socket(
        conn, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, remaining_ms(deadline));
    if (ready == SocketWait::kTimedOut) {
      connection->usable_ = false;
      return StoreError{true, {}};
    }
    if (ready != SocketWait::kReady) return connection->lost(std::strerror(errno));
    state = pq().PQconnectPoll(conn);
  }
  // In non-blocking mode a large statement is not pushed out in one blocking call; send_and_wait
  // flushes the rest under the deadline.
  if (pq().PQsetnonblocking(conn, 1) != 0) return connection->lost(pq().PQerrorMessage(conn));
  return connection;
}

ServerConnection::~ServerConnection() {
  if (conn_ != nullptr) pq().PQfinish(conn_);
}

StoreError ServerConnection::refused_or_lost() {
  // The server asked for a password and the connection then failed: the password was wrong or
  // missing, which waiting will not mend (the server does not say which in a way libpq hands
  // out; a connection lost in the middle of signing in is taken for the same).
  if (pq().PQconnectionNeedsPassword(conn_) != 0 || pq().PQconnectionUsedPassword(conn_) != 0) {
    usable_ = false;
    return StoreError{
        false,
        make_error(
            "The CloudKit container refused the sign-in.", kErrorDomain, kNotAuthenticated,
            without_secrets(address_.display + ": " + pq().PQerrorMessage(conn_), address_))};
  }
  return lost(pq().PQerrorMessage(conn_));
}

// Common exit for a broken connection: clears usable_, reports the details on standard error and
// returns the error for the caller to pass on.
StoreError ServerConnection::lost(const std::string& detail) {
  usable_ = false;
  // libpq's own words (a socket path, "Is the server running locally...") give the user nothing
  // to act on, so the answer says only that the container cannot be reached. They go to the
  // standard error for whoever runs the server, once until they change: a halted server is met
  // again at every check.
  const std::string words = without_secrets(address_.display + ": " + detail, address_);
  {
    static std::mutex mutex;
    // Never freed: a sync pass or the feed watcher may still connect while the process ends.
    static auto& last_reported = *new std::string;
    // Guards the text shared by all connections. Only the latest words are remembered, so two
    // servers failing in turn are each reported again.
    std::lock_guard lock(mutex);
    if (words != last_reported) {
      std::fprintf(stderr, "Kestova: the container's server cannot be reached: %s\n",
                   words.c_str());
      last_reported = words;
    }
  }
  return StoreError{false, container_unreachable("")};
}

void ServerConnection::cancel() {
  usable_ = false;
  // Tell the server to stop, so that a statement we no longer wait for does not hold its locks;
  // the connection itself is dropped.
  if (PGcancel* handle = pq().PQgetCancel(conn_)) {
    char error[256];
    pq().PQcancel(handle, error, sizeof error);
    pq().PQfreeCancel(handle);
  }
}

bool ServerConnection::outside_transaction() const {
  // Idle is the one state that passes: a running statement, an open or failed transaction and a
  // broken connection all answer false.
  return pq().PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// Checks an idle connection without sending a query, and drains the notifications that have
// arrived. `notified` is set to true but never to false, so the caller must initialise it; it may
// be null.
bool ServerConnection::still_connected(bool* notified) {
  if (!usable_ || pq().PQstatus(conn_) != CONNECTION_OK) return false;
  // A connection left inside a transaction would answer from an old snapshot.
  if (!outside_transaction()) {
    usable_ = false;
    return false;
  }
  // Reads whatever the socket already holds, which is how a connection closed by the server while
  // idle shows itself.
  if (pq().PQconsumeInput(conn_) == 0 || pq().PQstatus(conn_) != CONNECTION_OK) {
    usable_ = false;
    return false;
  }
  while (PGnotify* notify = pq().PQnotifies(conn_)) {
    if (notified != nullptr) *notified = true;
    pq().PQfreemem(notify);
  }
  return true;
}

// One wait, not a loop: success means only that something arrived or can be sent, so callers test
// their own condition again. A time-out cancels the statement and gives up the connection.
StoreStatus ServerConnection::await(short events, const Deadline& deadline) {
  const SocketWait ready = wait_for_socket(conn_, events, remaining_ms(deadline));
  if (ready == SocketWait::kTimedOut) {
    cancel();
    return StoreError{true, {}};
  }
  // Input is consumed even when the wait was for writing; left unread, it would make the next poll
  // return at once.
  if (ready != SocketWait::kReady || pq().PQconsumeInput(conn_) == 0) {
    return lost(pq().PQerrorMessage(conn_));
  }
  return {};
}

StoreResult<ServerResult> ServerConnection::send_and_wait(const Deadline& deadline) {
  int flushed;
  // PQflush answers 1 while data is still unsent. Reading is awaited too, because a server blocked
  // on sending its own output may not take more of ours.
  while ((flushed = pq().PQflush(conn_)) == 1) {
    if (auto ready = await(POLLIN | POLLOUT, deadline); !ready.ok()) return ready.error();
  }
  if (flushed < 0) return lost(pq().PQerrorMessage(conn_));
  // PQgetResult would block while libpq is busy, outside the reach of the deadline.
  while (pq().PQisBusy(conn_) != 0) {
    if (auto ready = await(POLLIN, deadline); !ready.ok()) return ready.error();
  }
  // Every result of the statements sent; the first failure counts, the last rows are kept.
  std::optional<std::pair<std::string, std::string>> failed;  // state, message
  ServerResult last;
  // Reads until null, which libpq requires before the next statement can be sent. For "BEGIN;
  // SELECT ..." the first result is the bare BEGIN and the second, with the rows, replaces it in
  // `last`.
  while (PGresult* raw = pq().PQgetResult(conn_)) {
    ServerResult current(raw);
    const ExecStatusType status = pq().PQresultStatus(raw);
    if (status == PGRES_FATAL_ERROR && !failed) {
      // These pointers belong to the result, which is cleared at the end of this turn, so the text
      // is copied into `failed`.
      const char* state = pq().PQresultErrorField(raw, PG_DIAG_SQLSTATE);
      const char* primary = pq().PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
      failed.emplace(state != nullptr ? state : "",
                     primary != nullptr ? primary : pq().PQresultErrorMessage(raw));
    } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      last = std::move(current);
    }
    // PQgetResult may wait for more input while the server is still sending.
    while (pq().PQisBusy(conn_) != 0) {
      if (auto ready = await(POLLIN, deadline); !ready.ok()) return ready.error();
    }
  }
  while (PGnotify* notify = pq().PQnotifies(conn_)) pq().PQfreemem(notify);
  // Checked before the statement's own failure, because a server that goes away may leave both;
  // its last error is then used as the detail.
  if (pq().PQstatus(conn_) != CONNECTION_OK) {
    return lost(failed ? failed->second : std::string(pq().PQerrorMessage(conn_)));
  }
  if (failed) {
    last_state_ = failed->first;
    const std::string& state = failed->first;
    // Class 08 is PostgreSQL's connection errors, and the three 57P codes say that the server is
    // shutting down, has crashed or is not yet accepting connections. They are treated as a lost
    // connection, not as a failed statement.
    if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03") {
      return lost(failed->second);
    }
    // A lock that was not available and a statement the server cancelled count as time-outs.
    // Unlike a time-out in await, they leave the connection usable.
    if (state == "55P03" || state == "57014") return StoreError{true, {}};
    return StoreError{false, container_failed(without_secrets(
                                 address_.display + ": " + failed->second, address_))};
  }
  last_state_.clear();
  return last;
}

namespace {

// The parameters as libpq takes them; pointers into `params`, which must outlive it.
struct WireParams {
  explicit WireParams(const ServerParams& params) {
    for (size_t i = 0; i < params.values.size(); ++i) {
      const auto& value = params.values[i];
      // A null pointer is how libpq receives SQL NULL; an empty string keeps a valid pointer with
      // length 0, so the two stay distinct.
      values.push_back(value ? value->c_str() : nullptr);
      lengths.push_back(value ? static_cast<int>(value->size()) : 0);
      formats.push_back(params.binary[i] ? 1 : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

}  // namespace

StoreResult<ServerResult> ServerConnection::exec(const std::string& sql, const ServerParams& params,
                                                 const Deadline& deadline, bool binary_result) {
  if (!usable_) return lost("the connection was lost");
  const WireParams wire(params);
  // The null parameter types leave it to the server to infer them from the statement. Each value
  // goes as text or binary according to `formats`.
  if (pq().PQsendQueryParams(conn_, sql.c_str(), wire.count(), nullptr, wire.values.data(),
                             wire.lengths.data(), wire.formats.data(),
                             binary_result ? 1 : 0) == 0) {
    return lost(pq().PQerrorMessage(conn_));
  }
  return send_and_wait(deadline);
}

StoreResult<ServerResult> ServerConnection::exec_prepared(const std::string& name,
                                                          const std::string& sql,
                                                          const ServerParams& params,
                                                          const Deadline& deadline) {
  if (!usable_) return lost("the connection was lost");
  const WireParams wire(params);
  // Prepared statements belong to one connection, so each keeps its own set of names. A name must
  // stand for the same SQL throughout: once it is known, `sql` is not looked at again.
  if (!prepared_.contains(name)) {
    if (pq().PQsendPrepare(conn_, name.c_str(), sql.c_str(), wire.count(), nullptr) == 0) {
      return lost(pq().PQerrorMessage(conn_));
    }
    if (auto prepared = send_and_wait(deadline); !prepared.ok()) return prepared.error();
    // Recorded only after the server accepted it, so a failed preparation is tried again on the
    // next call.
    prepared_.insert(name);
  }
  if (pq().PQsendQueryPrepared(conn_, name.c_str(), wire.count(), wire.values.data(),
                               wire.lengths.data(), wire.formats.data(), 0) == 0) {
    return lost(pq().PQerrorMessage(conn_));
  }
  return send_and_wait(deadline);
}

StoreResult<ServerResult> ServerConnection::exec_script(const std::string& sql,
                                                        const Deadline& deadline) {
  if (!usable_) return lost("the connection was lost");
  // The simple query protocol takes several statements in one text, which ServerTransaction relies
  // on. The answer is the last successful result.
  if (pq().PQsendQuery(conn_, sql.c_str()) == 0) return lost(pq().PQerrorMessage(conn_));
  return send_and_wait(deadline);
}

ServerTransaction::ServerTransaction(ServerConnection& connection, Kind kind,
                                     const std::string& first)
    : connection_(connection),
      begin_(kind == Kind::kReadOnlySnapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"
                                             : "BEGIN") {
  // Nothing is sent yet: BEGIN and `first` wait in begin_ until the first statement runs or the
  // commit needs them.
  if (!first.empty()) begin_ += "; " + first;
}

void ServerTransaction::queue(const std::string& statements) {
  if (!statements.empty()) waiting_ += waiting_.empty() ? statements : "; " + statements;
}

// Joins what is held back, in order, and empties it so that it is sent once. With "BEGIN" held,
// "A; B" queued and `more` "C" it gives "BEGIN; A; B; C"; a following call with "D" gives just
// "D".
std::string ServerTransaction::take_waiting(const std::string& more) {
  std::string out = std::exchange(begin_, std::string());
  const auto append = [&out](const std::string& part) {
    if (!part.empty()) out += out.empty() ? part : "; " + part;
  };
  append(std::exchange(waiting_, std::string()));
  append(more);
  return out;
}

StoreResult<ServerResult> ServerTransaction::run(const std::string& statements,
                                                 const Deadline& deadline) {
  // Set before sending, so that rollback still ends the transaction when this script fails after
  // its BEGIN.
  sent_ = true;
  return connection_.exec_script(take_waiting(statements), deadline);
}

StoreResult<ServerResult> ServerTransaction::run(const std::string& sql, const ServerParams& params,
                                                 const Deadline& deadline, bool binary_result) {
  // A statement with parameters travels alone (the extended protocol takes one statement).
  if (const std::string waiting = take_waiting(""); !waiting.empty()) {
    sent_ = true;
    if (auto sent = connection_.exec_script(waiting, deadline); !sent.ok()) return sent.error();
  }
  sent_ = true;
  return connection_.exec(sql, params, deadline, binary_result);
}

StoreStatus ServerTransaction::commit(const Deadline& deadline, const std::string& last) {
  if (done_) return {};
  // No statement was sent or queued, so the server has no transaction to end and the commit costs
  // no round trip.
  if (!sent_ && waiting_.empty() && last.empty()) {
    done_ = true;
    return {};
  }
  sent_ = true;
  // Sent as one script: if `last` or a queued statement fails, the server skips the rest of it,
  // COMMIT included, and the rollback below ends the transaction.
  const std::string rest = last.empty() ? "COMMIT" : last + "; COMMIT";
  if (auto committed = connection_.exec_script(take_waiting(rest), deadline); !committed.ok()) {
    rollback();
    return committed.error();
  }
  done_ = true;
  return {};
}

void ServerTransaction::rollback() {
  if (done_) return;
  // Set first, so a second rollback or a later commit does nothing.
  done_ = true;
  begin_.clear();
  waiting_.clear();
  // A statement of the transaction that failed leaves it open (aborted) on the server. A
  // connection that cannot even roll back is left marked by the failure (unusable, or still
  // inside the transaction), which keeps it out of the pool.
  if (sent_ && connection_.usable() && !connection_.outside_transaction()) {
    // Whether it got through shows in the connection's state, which the pool checks.
    [[maybe_unused]] const auto rolled_back = connection_.exec_script("ROLLBACK", Deadline());
  }
}

// The quotes are part of what libpq returns, so callers insert the text as it is. If escaping
// fails, for example on text invalid in the connection's encoding, NULL takes its place.
std::string ServerConnection::literal(const std::string& text) const {
  char* escaped = pq().PQescapeLiteral(conn_, text.data(), text.size());
  if (escaped == nullptr) return "NULL";
  std::string out(escaped);
  pq().PQfreemem(escaped);
  return out;
}

std::string ServerConnection::identifier(const std::string& text) const {
  char* escaped = pq().PQescapeIdentifier(conn_, text.data(), text.size());
  // PostgreSQL rejects a zero-length quoted identifier, so after a failed escape the statement
  // fails instead of naming some other object.
  if (escaped == nullptr) return "\"\"";
  std::string out(escaped);
  pq().PQfreemem(escaped);
  return out;
}

}  // namespace kestova::cloudkit
