#include "container/server_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/uuid.h"
#include "container/container_files.h"
#include "container/server_connection.h"

namespace kestova::cloudkit {

namespace fs = std::filesystem;

// Named apart from the folder store's helpers, which a unity build compiles beside these.
namespace server {
namespace {

constexpr int64_t kQueryPageSize = 500;
// The feed keeps at least this many of its newest entries.
constexpr int64_t kFeedKept = 10'000;
constexpr size_t kIdleConnectionsKept = 4;
// A cached asset file that no record names any more stays this long after a prune first found it
// so: a reader that was handed its path before may still be reading it. Temporary files of a
// hand-out that did not finish go after the same time.
constexpr int64_t kRetiredAssetGraceMs = 60 * 60 * 1000;
// How often one process prunes the asset cache of a container, after a read.
constexpr auto kAssetCachePruneInterval = std::chrono::hours(1);
constexpr char kRetiredPrefix[] = ".retired-";
constexpr char kIncomingPrefix[] = ".incoming-";

// Migration n makes schema version n + 1 from version n. Never edit one that was released: add
// the next.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE records (
  seq bigserial PRIMARY KEY,
  record_name text NOT NULL UNIQUE,
  record_type text NOT NULL,
  entity_id text,
  workspace_id text,
  payload text,
  revision bigint NOT NULL DEFAULT 0,
  updated_at_ms bigint NOT NULL DEFAULT 0,
  created_at_ms bigint NOT NULL,
  modified_at_ms bigint NOT NULL,
  asset_id text,
  change_tag text NOT NULL
);
CREATE INDEX records_by_type ON records (record_type, seq);
CREATE INDEX records_by_workspace ON records (workspace_id, seq);
CREATE TABLE assets (
  id text PRIMARY KEY,
  bytes bytea NOT NULL
);
CREATE TABLE subscriptions (
  subscription_id text PRIMARY KEY,
  record_type text NOT NULL,
  predicate text NOT NULL,
  options integer NOT NULL,
  content_available integer NOT NULL,
  created_at_ms bigint NOT NULL
);
CREATE TABLE change_feed (
  seq bigserial PRIMARY KEY,
  writer text NOT NULL,
  record_type text NOT NULL,
  record_name text NOT NULL,
  change integer NOT NULL,
  at_ms bigint NOT NULL
);
CREATE TABLE container_instance (id text NOT NULL);
INSERT INTO container_instance (id) VALUES (gen_random_uuid()::text);
)sql",
    // The upsert of a record without an asset as one statement, so that it costs one exchange
    // with the server: the write lock, the look-up, the verdict (upsert_verdict's rule for such
    // records), the save, its feed entry and the notification, all in the statement's own
    // transaction. Each statement of the function reads a fresh snapshot, so the look-up after
    // the lock sees every write committed before it.
    R"sql(
CREATE FUNCTION upsert_record(
    p_name text, p_type text, p_entity text, p_workspace text, p_payload text, p_revision bigint,
    p_updated_at_ms bigint, p_base_tag text, p_new_tag text, p_writer text, p_now_ms bigint,
    p_lock_ms bigint, p_feed_kept bigint,
    OUT o_verdict text, OUT o_type text, OUT o_workspace text, OUT o_tag text)
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  found_record records%ROWTYPE;
BEGIN
  PERFORM set_config('lock_timeout', p_lock_ms || 'ms', true);
  PERFORM pg_advisory_xact_lock(hashtext('kestova-write:' || current_user));
  SELECT * INTO found_record FROM records WHERE record_name = p_name;
  IF FOUND THEN
    o_type := found_record.record_type;
    o_workspace := found_record.workspace_id;
    o_tag := found_record.change_tag;
    IF found_record.payload = p_payload THEN
      o_verdict := 'stored';
      RETURN;
    END IF;
    IF p_base_tag = '' OR p_base_tag <> found_record.change_tag THEN
      o_verdict := 'conflict';
      RETURN;
    END IF;
    UPDATE records SET entity_id = p_entity, workspace_id = p_workspace, payload = p_payload,
        revision = p_revision, updated_at_ms = p_updated_at_ms, modified_at_ms = p_now_ms,
        change_tag = p_new_tag
      WHERE record_name = p_name;
    INSERT INTO change_feed (writer, record_type, record_name, change, at_ms)
      VALUES (p_writer, found_record.record_type, p_name, 2, p_now_ms);
  ELSE
    INSERT INTO records (record_name, record_type, entity_id, workspace_id, payload, revision,
        updated_at_ms, created_at_ms, modified_at_ms, change_tag)
      VALUES (p_name, p_type, p_entity, p_workspace, p_payload, p_revision, p_updated_at_ms,
        p_now_ms, p_now_ms, p_new_tag);
    INSERT INTO change_feed (writer, record_type, record_name, change, at_ms)
      VALUES (p_writer, p_type, p_name, 1, p_now_ms);
  END IF;
  IF p_feed_kept > 0 THEN
    DELETE FROM change_feed WHERE seq <= (SELECT max(seq) FROM change_feed) - p_feed_kept;
  END IF;
  PERFORM pg_notify('kestova_' || md5(current_user::text), '');
  o_verdict := 'saved';
END
$$;
)sql",
    // The upsert of an asset record in the same one call: the asset's bytes are a parameter,
    // stored under a new id (assets never change) when the record is saved, and the replaced
    // asset goes; an asset record counts as already stored under the looser rule of
    // upsert_verdict (the same file at the same place).
    R"sql(
DROP FUNCTION upsert_record(text, text, text, text, text, bigint, bigint, text, text, text, bigint,
    bigint, bigint);
CREATE FUNCTION same_asset_payload(p_stored text, p_local text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  a jsonb;
  b jsonb;
  field text;
BEGIN
  BEGIN
    a := p_stored::jsonb;
    b := p_local::jsonb;
  EXCEPTION WHEN data_exception OR program_limit_exceeded THEN
    RETURN false;
  END;
  IF jsonb_typeof(a) IS DISTINCT FROM 'object'
      OR jsonb_typeof(b) IS DISTINCT FROM 'object' THEN
    RETURN false;
  END IF;
  FOREACH field IN ARRAY ARRAY['workspaceId', 'relativePath', 'contentSha256'] LOOP
    IF NOT (a ? field AND b ? field AND a -> field = b -> field) THEN
      RETURN false;
    END IF;
  END LOOP;
  RETURN true;
END
$$;
CREATE FUNCTION upsert_record(
    p_name text, p_type text, p_entity text, p_workspace text, p_payload text, p_revision bigint,
    p_updated_at_ms bigint, p_base_tag text, p_new_tag text, p_writer text, p_now_ms bigint,
    p_lock_ms bigint, p_feed_kept bigint, p_asset_id text, p_asset bytea,
    OUT o_verdict text, OUT o_type text, OUT o_workspace text, OUT o_tag text)
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  found_record records%ROWTYPE;
BEGIN
  PERFORM set_config('lock_timeout', p_lock_ms || 'ms', true);
  PERFORM pg_advisory_xact_lock(hashtext('kestova-write:' || current_user));
  SELECT * INTO found_record FROM records WHERE record_name = p_name;
  IF FOUND THEN
    o_type := found_record.record_type;
    o_workspace := found_record.workspace_id;
    o_tag := found_record.change_tag;
    IF found_record.payload = p_payload
        OR (p_asset IS NOT NULL AND same_asset_payload(found_record.payload, p_payload)) THEN
      o_verdict := 'stored';
      RETURN;
    END IF;
    IF p_base_tag = '' OR p_base_tag <> found_record.change_tag THEN
      o_verdict := 'conflict';
      RETURN;
    END IF;
    IF p_asset IS NOT NULL THEN
      INSERT INTO assets (id, bytes) VALUES (p_asset_id, p_asset);
      DELETE FROM assets WHERE id = found_record.asset_id;
    END IF;
    UPDATE records SET entity_id = p_entity, workspace_id = p_workspace, payload = p_payload,
        revision = p_revision, updated_at_ms = p_updated_at_ms, modified_at_ms = p_now_ms,
        change_tag = p_new_tag,
        asset_id = CASE WHEN p_asset IS NULL THEN asset_id ELSE p_asset_id END
      WHERE record_name = p_name;
    INSERT INTO change_feed (writer, record_type, record_name, change, at_ms)
      VALUES (p_writer, found_record.record_type, p_name, 2, p_now_ms);
  ELSE
    IF p_asset IS NOT NULL THEN
      INSERT INTO assets (id, bytes) VALUES (p_asset_id, p_asset);
    END IF;
    INSERT INTO records (record_name, record_type, entity_id, workspace_id, payload, revision,
        updated_at_ms, created_at_ms, modified_at_ms, asset_id, change_tag)
      VALUES (p_name, p_type, p_entity, p_workspace, p_payload, p_revision, p_updated_at_ms,
        p_now_ms, p_now_ms, CASE WHEN p_asset IS NULL THEN NULL ELSE p_asset_id END, p_new_tag);
    INSERT INTO change_feed (writer, record_type, record_name, change, at_ms)
      VALUES (p_writer, p_type, p_name, 1, p_now_ms);
  END IF;
  IF p_feed_kept > 0 THEN
    DELETE FROM change_feed WHERE seq <= (SELECT max(seq) FROM change_feed) - p_feed_kept;
  END IF;
  PERFORM pg_notify('kestova_' || md5(current_user::text), '');
  o_verdict := 'saved';
END
$$;
)sql",
};
static_assert(std::size(kMigrations) == kServerSchemaVersion);
// The upsert functions above write the feed's change kinds as numbers; released migrations
// are never edited, so the kinds keep these values.
static_assert(kRecordCreated == 1 && kRecordUpdated == 2);

constexpr char kRecordColumns[] =
    "record_name, record_type, entity_id, workspace_id, payload, revision, updated_at_ms, "
    "asset_id, change_tag, seq";

std::string new_change_tag() {
  std::string tag;
  for (char c : new_uuid_v4()) {
    if (c != '-') tag.push_back(c);
  }
  return tag.substr(0, 16);
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

Result<std::string, CloudKitError> read_whole_file(const fs::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    char chunk[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
  }
  if (err == 0) return bytes;
  return make_error("The asset file could not be read.", "NSPOSIXErrorDomain", err,
                    std::strerror(err));
}

// The bytes of the asset to send with the upsert's look-up; nothing when it is larger than that
// or cannot be read now (the steps one by one read it only for a save, and fail only then).
std::optional<std::string> bytes_sent_with_look_up(const RecordFields& fields) {
  if (!fields.asset_source) return std::nullopt;
  std::error_code ec;
  const uintmax_t size = fs::file_size(*fields.asset_source, ec);
  if (ec || size > kServerAssetBytesSentWithLookUp) return std::nullopt;
  auto bytes = read_whole_file(*fields.asset_source);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

// One pooled connection and what was learnt about its schema.
struct Pooled {
  std::unique_ptr<ServerConnection> connection;
  bool ready = false;  // search path set, schema checked and up to date
  std::string instance;
};

std::mutex& pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::vector<Pooled>>& pool() {
  static auto* idle = new std::map<std::string, std::vector<Pooled>>;
  return *idle;
}

// Makes the role's own schema the only one the connection's statements name.
constexpr char kOwnSchemaSql[] =
    "SELECT set_config('search_path', quote_ident(current_user), false)";
constexpr char kSchemaVersionSql[] = "SELECT coalesce(max(version), 0) FROM schema_version";

// The answer to a schema that a newer build made: permanent, as waiting does not mend it.
StoreError newer_schema_refused(int64_t version) {
  return StoreError{
      false, container_failed("The sync server's tables were made by a newer version of Kestova "
                              "(schema version " +
                              std::to_string(version) + "; this version reads up to " +
                              std::to_string(kServerSchemaVersion) + "). Update Kestova.")};
}

// True for a failure that a schema changed under this build may explain, as when a newer build
// migrated it while this one was connected: the server refused the statement itself. Something it
// names is gone or changed (class 42: an undefined function, table or column, mismatched types),
// a prepared statement's result type changed ("cached plan must not change result type", 0A000),
// a new constraint or column type turns its rows away (classes 23 and 22), a new function body
// raises (P0) or a function dropped while in use is no longer found (XX000). Failures that say
// nothing about the statement are left out: a conflict with another transaction (40), the server
// short of resources (53) or failing (58); lost connections and time-outs never get here.
bool schema_misfit(const std::string& state) {
  if (state.size() != 5) return false;
  for (const char* unrelated : {"40", "53", "58"}) {
    if (state.starts_with(unrelated)) return false;
  }
  return true;
}

// Sets the search path to the role's own schema, brings the schema up to this build's version
// and learns the container's identity.
StoreStatus prepare_schema(Pooled& pooled, const Deadline& deadline) {
  ServerConnection& c = *pooled.connection;
  auto present = c.exec_script(
      std::string(kOwnSchemaSql) + "; SELECT to_regclass('schema_version') IS NOT NULL", deadline);
  if (!present.ok()) return present.error();
  // The version as `run` reads it (statements, answering their rows).
  const auto read_version = [&](const auto& run) -> StoreResult<int64_t> {
    auto row = run(kSchemaVersionSql);
    if (!row.ok()) return row.error();
    return row->int64(0, 0);
  };
  const auto outside = [&](const std::string& sql) { return c.exec_script(sql, deadline); };
  int64_t version = 0;
  if (present->text(0, 0) == "t") {
    auto read = read_version(outside);
    if (!read.ok()) return read.error();
    version = *read;
  }
  if (version < kServerSchemaVersion) {
    // One migrating connection per role at a time; the others find the work done.
    ServerTransaction migration(
        c, ServerTransaction::Kind::kReadWrite,
        "SELECT pg_advisory_xact_lock(hashtext('kestova-schema:' || current_user)); "
        "DO $$BEGIN EXECUTE format('CREATE SCHEMA IF NOT EXISTS %I', current_user); END$$; "
        "CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
    const auto inside = [&](const std::string& sql) { return migration.run(sql, deadline); };
    auto read = read_version(inside);
    if (!read.ok()) return read.error();
    version = *read;
    for (int64_t next = version; next < kServerSchemaVersion; ++next) {
      migration.queue(kMigrations[next]);
      migration.queue("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" +
                      std::to_string(next + 1) + ")");
    }
    if (auto committed = migration.commit(deadline); !committed.ok()) return committed;
    version = std::max<int64_t>(version, kServerSchemaVersion);
  }
  if (version > kServerSchemaVersion) return newer_schema_refused(version);
  auto instance = c.exec_script("SELECT id FROM container_instance LIMIT 1", deadline);
  if (!instance.ok()) return instance.error();
  pooled.instance = instance->rows() > 0 ? instance->text(0, 0) : std::string();
  pooled.ready = true;
  return {};
}

class ServerSession final : public StoreSession {
 public:
  ServerSession(std::string uri, Pooled pooled, const Deadline& deadline)
      : uri_(std::move(uri)), pooled_(std::move(pooled)), deadline_(deadline) {}
  ~ServerSession() override {
    transaction_.reset();
    if (!pooled_.connection || !pooled_.connection->usable()) return;
    // A connection still inside a transaction (its rollback did not get through) would hand the
    // next session an aborted transaction or an old snapshot: it is closed instead.
    if (!pooled_.connection->outside_transaction()) return;
    std::lock_guard lock(pool_mutex());
    auto& idle = pool()[uri_];
    if (idle.size() < kIdleConnectionsKept) idle.push_back(std::move(pooled_));
  }

  fs::path asset_folder() const override { return server_asset_cache(pooled_.instance); }

  // Nothing reaches the server yet: the write's first statements travel with its next ones.
  StoreStatus begin_write(const Deadline& deadline) override {
    start_write(deadline);
    return {};
  }

  StoreStatus commit() override {
    if (!transaction_) return {};
    const std::string notify =
        wrote_ ? std::string("SELECT pg_notify(") + kServerChannelSql + ", '')" : std::string();
    StoreStatus committed = transaction_->commit(deadline_, notify);
    transaction_.reset();
    if (!committed.ok()) return schema_checked(committed.error(), deadline_);
    return {};
  }

  void rollback() override { transaction_.reset(); }

  StoreResult<std::optional<StoredRecord>> find_record(const std::string& record_name) override {
    const std::string select = std::string("SELECT ") + kRecordColumns +
                               " FROM records WHERE record_name = " + lit(record_name);
    auto rows = send(select, deadline_);
    if (!rows.ok()) return rows.error();
    if (rows->rows() == 0) return std::optional<StoredRecord>();
    return std::optional<StoredRecord>(read_record(*rows, 0));
  }

  StoreResult<std::string> save_record(const std::string& record_type,
                                       const std::string& record_name,
                                       const std::optional<StoredRecord>& existing,
                                       const RecordFields& fields) override {
    // The bridge gives the save a deadline of its own after the look-up.
    deadline_ = Deadline();
    std::optional<std::string> asset_id;
    if (fields.asset_source) {
      auto bytes = read_whole_file(*fields.asset_source);
      if (!bytes.ok()) return StoreError{false, bytes.error()};
      asset_id = new_uuid_v4();
      queue("INSERT INTO assets (id, bytes) VALUES (" + lit(*asset_id) + ", decode('" +
            hex(*bytes) + "', 'hex'))");
    }
    const std::string tag = new_change_tag();
    const std::string now = std::to_string(now_unix_ms());
    const std::string asset = asset_id ? lit(*asset_id) : "NULL";
    if (existing) {
      queue("UPDATE records SET entity_id = " + lit(fields.entity_id) +
            ", workspace_id = " + lit(fields.workspace_id) + ", payload = " + lit(fields.payload) +
            ", revision = " + std::to_string(fields.revision) +
            ", updated_at_ms = " + std::to_string(fields.updated_at_ms) +
            ", modified_at_ms = " + now + ", change_tag = " + lit(tag) + ", asset_id = coalesce(" +
            asset + ", asset_id) WHERE record_name = " + lit(record_name));
      if (asset_id && existing->asset_file) {
        queue("DELETE FROM assets WHERE id = " + lit(existing->asset_file->filename().string()));
      }
    } else {
      queue(
          "INSERT INTO records (record_name, record_type, entity_id, workspace_id, payload, "
          "revision, updated_at_ms, created_at_ms, modified_at_ms, asset_id, change_tag) "
          "VALUES (" +
          lit(record_name) + ", " + lit(record_type) + ", " + lit(fields.entity_id) + ", " +
          lit(fields.workspace_id) + ", " + lit(fields.payload) + ", " +
          std::to_string(fields.revision) + ", " + std::to_string(fields.updated_at_ms) + ", " +
          now + ", " + now + ", " + asset + ", " + lit(tag) + ")");
    }
    queue(feed_insert("SELECT " + lit(existing ? existing->record_type : record_type) + ", " +
                      lit(record_name) + ", " +
                      std::to_string(existing ? kRecordUpdated : kRecordCreated)));
    note_write();
    return tag;
  }

  Result<UpsertOutcome, UpsertError> upsert(const UpsertRequest& request,
                                            const Deadline& deadline) override {
    // A hook that must run between the look-up and the save, or an asset whose bytes do not
    // travel with the look-up, take the steps one by one.
    if (request.before_save) return StoreSession::upsert(request, deadline);
    std::optional<std::string> asset_bytes;
    if (request.asset) {
      asset_bytes = bytes_sent_with_look_up(request.fields);
      if (!asset_bytes) return StoreSession::upsert(request, deadline);
    }
    UpsertOutcome outcome;
    const RecordFields& fields = request.fields;
    const std::string tag = new_change_tag();
    ServerParams params;
    params.add(request.record_name).add(request.record_type).add(fields.entity_id);
    params.add(fields.workspace_id).add(fields.payload).add(fields.revision);
    params.add(fields.updated_at_ms).add(request.base_tag).add(tag).add(writer_instance_id());
    params.add(now_unix_ms()).add(lock_wait_ms(deadline)).add(feed_prune_due() ? kFeedKept : 0);
    if (asset_bytes) {
      params.add(new_uuid_v4()).add_bytes(std::move(*asset_bytes));
    } else {
      params.add(std::nullopt).add(std::nullopt);
    }
    auto answer = connection().exec_prepared(
        "kestova_upsert_record",
        "SELECT o_verdict, o_type, o_workspace, o_tag FROM upsert_record($1, $2, $3, $4, "
        "$5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15::bytea)",
        params, deadline);
    // One exchange: a failure may come after the save.
    if (!answer.ok()) return UpsertError{schema_checked(answer.error(), deadline), true};
    const ServerResult& row = *answer;
    if (row.rows() != 1) {
      return UpsertError{
          {false, container_failed("The sync server answered the save without a result.")}, true};
    }
    if (!row.is_null(0, 1)) {
      StoredRecord found;
      found.record_name = request.record_name;
      found.record_type = row.text(0, 1);
      found.workspace_id = row.optional_text(0, 2);
      found.change_tag = row.text(0, 3);
      outcome.existing = std::move(found);
    }
    const std::string verdict = row.text(0, 0);
    if (verdict == "stored") {
      outcome.verdict = UpsertVerdict::kAlreadyStored;
    } else if (verdict == "conflict") {
      outcome.verdict = UpsertVerdict::kConflict;
    } else {
      outcome.change_tag = tag;
    }
    return outcome;
  }

  StoreStatus delete_records(const std::vector<std::string>& record_names) override {
    std::string names = "ARRAY[";
    for (size_t i = 0; i < record_names.size(); ++i) {
      names += (i == 0 ? "" : ", ") + lit(record_names[i]);
    }
    names += "]::text[]";
    // One statement: the records, their assets and the feed entries of those that existed.
    queue("WITH deleted AS (DELETE FROM records WHERE record_name = ANY(" + names +
          ") RETURNING record_name, record_type, asset_id), dropped AS (DELETE FROM assets WHERE "
          "id IN (SELECT asset_id FROM deleted)) " +
          feed_insert("SELECT record_type, record_name, " + std::to_string(kRecordDeleted) +
                      " FROM deleted"));
    note_write();
    return {};
  }

  StoreStatus query(const std::string& record_type, const std::optional<std::string>& workspace_id,
                    const Deadline& deadline,
                    const std::function<void(const StoredRecord&)>& each) override {
    deadline_ = deadline;
    std::string where = "record_type = " + lit(record_type);
    where += workspace_id ? " AND workspace_id = " + lit(*workspace_id)
                          : std::string(" AND entity_id IS NOT NULL AND entity_id != ''");
    return read_then_prune([&]() -> StoreStatus {
      int64_t after = 0;
      for (;;) {
        if (deadline.passed()) return StoreError{true, {}};
        auto page = read_page(where, after);
        if (!page.ok()) return page.error();
        if (auto handed = hand_out_assets(*page); !handed.ok()) return handed;
        for (const auto& [seq, record] : *page) each(record);
        if (static_cast<int64_t>(page->size()) < kQueryPageSize) return {};
        after = page->back().first;
      }
    });
  }

  StoreResult<WorkspaceChanges> changes(const std::string& workspace_id, const std::string& since,
                                        const Deadline& deadline) override {
    WorkspaceChanges out;
    deadline_ = deadline;
    auto read = read_then_prune([&]() -> StoreStatus {
      auto ends =
          send("SELECT coalesce(max(seq), 0), coalesce(min(seq), 0) FROM change_feed", deadline_);
      if (!ends.ok()) return ends.error();
      const int64_t head = ends->int64(0, 0);
      const int64_t oldest = ends->int64(0, 1);
      const std::string& instance = pooled_.instance;
      out.position = instance + ":" + std::to_string(head);
      const std::optional<int64_t> after = feed_position_after(since, instance, head, oldest);
      out.position_known = since.empty() || after.has_value();

      std::vector<std::pair<int64_t, StoredRecord>> present;
      if (!after) {
        const std::string where =
            "workspace_id = " + lit(workspace_id) + " AND payload IS NOT NULL";
        int64_t from = 0;
        for (;;) {
          if (deadline.passed()) return StoreError{true, {}};
          auto page = read_page(where, from);
          if (!page.ok()) return page.error();
          const bool last = static_cast<int64_t>(page->size()) < kQueryPageSize;
          if (!page->empty()) from = page->back().first;
          for (auto& entry : *page) present.push_back(std::move(entry));
          if (last) break;
        }
      } else {
        auto rows = send("SELECT record_name, bool_or(change = " + std::to_string(kRecordDeleted) +
                             ") FROM change_feed WHERE seq > " + std::to_string(*after) +
                             " GROUP BY record_name ORDER BY record_name COLLATE \"C\"",
                         deadline_);
        if (!rows.ok()) return rows.error();
        std::vector<std::pair<std::string, bool>> names;
        for (int i = 0; i < rows->rows(); ++i)
          names.emplace_back(rows->text(i, 0), rows->text(i, 1) == "t");
        std::map<std::string, std::pair<int64_t, StoredRecord>> found;
        for (size_t start = 0; start < names.size(); start += kQueryPageSize) {
          if (deadline.passed()) return StoreError{true, {}};
          std::string list = "ARRAY[";
          const size_t end = std::min(names.size(), start + kQueryPageSize);
          for (size_t i = start; i < end; ++i)
            list += (i == start ? "" : ", ") + lit(names[i].first);
          list += "]::text[]";
          auto records = send(std::string("SELECT ") + kRecordColumns +
                                  " FROM records WHERE record_name = ANY(" + list + ")",
                              deadline_);
          if (!records.ok()) return records.error();
          for (int i = 0; i < records->rows(); ++i) {
            StoredRecord record = read_record(*records, i);
            std::string name = record.record_name;
            found.emplace(std::move(name), std::pair{records->int64(i, 9), std::move(record)});
          }
        }
        for (const auto& [name, deleted] : names) {
          auto it = found.find(name);
          if (it != found.end() && it->second.second.workspace_id == workspace_id &&
              it->second.second.payload) {
            // Deleted and made again: it now stands after every older record.
            if (deleted) out.removed.push_back(name);
            present.push_back(std::move(it->second));
            continue;
          }
          out.removed.push_back(name);
        }
        std::sort(present.begin(), present.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
      }
      if (auto handed = hand_out_assets(present); !handed.ok()) return handed;
      for (auto& [seq, record] : present) out.records.push_back(std::move(record));
      return {};
    });
    if (!read.ok()) return read.error();
    return out;
  }

  StoreStatus add_subscriptions(const std::vector<SubscriptionEntry>& subscriptions) override {
    const std::string now = std::to_string(now_unix_ms());
    for (const auto& subscription : subscriptions) {
      queue(
          "INSERT INTO subscriptions (subscription_id, record_type, predicate, options, "
          "content_available, created_at_ms) VALUES (" +
          lit(subscription.id) + ", " + lit(subscription.record_type) + ", " +
          lit("entityID != \"\"") + ", " + std::to_string(subscription.options) + ", 1, " + now +
          ") ON CONFLICT (subscription_id) DO NOTHING");
    }
    return {};
  }

  StoreResult<int64_t> feed_head() override {
    auto rows = send("SELECT coalesce(max(seq), 0) FROM change_feed", deadline_);
    if (!rows.ok()) return rows.error();
    return rows->int64(0, 0);
  }

  StoreResult<std::vector<FeedEntry>> feed_since(int64_t after) override {
    auto rows = send("SELECT seq, writer, record_type, change FROM change_feed WHERE seq > " +
                         std::to_string(after) + " ORDER BY seq",
                     deadline_);
    if (!rows.ok()) return rows.error();
    std::vector<FeedEntry> entries;
    for (int i = 0; i < rows->rows(); ++i) {
      entries.push_back({rows->int64(i, 0), rows->text(i, 1), rows->text(i, 2),
                         static_cast<int>(rows->int64(i, 3))});
    }
    return entries;
  }

  StoreResult<std::vector<SubscriptionEntry>> subscriptions() override {
    auto rows = send("SELECT subscription_id, record_type, options FROM subscriptions", deadline_);
    if (!rows.ok()) return rows.error();
    std::vector<SubscriptionEntry> all;
    for (int i = 0; i < rows->rows(); ++i) {
      all.push_back({rows->text(i, 0), rows->text(i, 1), static_cast<int>(rows->int64(i, 2))});
    }
    return all;
  }

 private:
  void read_before(const Deadline& deadline) override { deadline_ = deadline; }
  ServerConnection& connection() { return *pooled_.connection; }
  std::string lit(const std::string& text) { return connection().literal(text); }

  // Runs statements in the open transaction, if any; answers the last one's rows.
  StoreResult<ServerResult> send(const std::string& script, const Deadline& deadline) {
    auto rows = transaction_ ? transaction_->run(script, deadline)
                             : connection().exec_script(script, deadline);
    if (!rows.ok()) return schema_checked(rows.error(), deadline);
    return rows;
  }
  StoreResult<ServerResult> send(const std::string& sql, const ServerParams& params,
                                 bool binary_result = false) {
    auto rows = transaction_ ? transaction_->run(sql, params, deadline_, binary_result)
                             : connection().exec(sql, params, deadline_, binary_result);
    if (!rows.ok()) return schema_checked(rows.error(), deadline_);
    return rows;
  }
  // `failed`, or the refusal of a newer schema when it is the failure of a statement that the
  // schema no longer fits and the schema turns out newer than this build: another computer's
  // newer build migrated it while this connection was open. The version is read on a connection
  // of its own, as this one may be inside the failed transaction; whatever it says, this one
  // checks the schema again before its next session, so that it keeps refusing from then on.
  StoreError schema_checked(StoreError failed, const Deadline& deadline) {
    if (failed.timed_out || !connection().usable() || !schema_misfit(connection().last_state())) {
      return failed;
    }
    pooled_.ready = false;
    auto apart = ServerConnection::connect(connection().address(), deadline);
    if (!apart.ok()) return failed;
    auto rows =
        (*apart)->exec_script(std::string(kOwnSchemaSql) + "; " + kSchemaVersionSql, deadline);
    if (!rows.ok()) return failed;
    const int64_t version = rows->int64(0, 0);
    if (version > kServerSchemaVersion) return newer_schema_refused(version);
    return failed;
  }
  void start_write(const Deadline& deadline) {
    deadline_ = deadline;
    transaction_.emplace(connection(), ServerTransaction::Kind::kReadWrite,
                         "SET LOCAL lock_timeout = " + std::to_string(lock_wait_ms(deadline)) +
                             "; SELECT pg_advisory_xact_lock(hashtext('kestova-write:' || "
                             "current_user))");
    wrote_ = false;
  }
  // Adds a statement of the write, sent with its commit (a write begins when none has).
  void queue(const std::string& statement) {
    if (!transaction_) start_write(deadline_);
    transaction_->queue(statement);
  }
  // The statement that adds the feed entries `rows_sql` selects (record type, name, change).
  std::string feed_insert(const std::string& rows_sql) {
    return "INSERT INTO change_feed (writer, record_type, record_name, change, at_ms) SELECT " +
           lit(writer_instance_id()) + ", t.*, " + std::to_string(now_unix_ms()) + " FROM (" +
           rows_sql + ") AS t";
  }
  // Marks the transaction as a write (the commit notifies) and now and then prunes the feed's
  // oldest end.
  void note_write() {
    if (feed_prune_due()) {
      queue("DELETE FROM change_feed WHERE seq <= (SELECT max(seq) FROM change_feed) - " +
            std::to_string(kFeedKept));
    }
    wrote_ = true;
  }
  // True for every thousandth write of the process.
  static bool feed_prune_due() {
    static std::atomic<int64_t> writes{0};
    return ++writes % 1000 == 0;
  }
  // How long a write may wait for the role's write lock: most of what is left, so that a lock
  // that stays taken answers as a time-out before the deadline cancels the statement.
  static int64_t lock_wait_ms(const Deadline& deadline) {
    return std::max<int64_t>(1, deadline.remaining().count() * 4 / 5);
  }

  // Runs `read` in one read-only snapshot.
  StoreStatus read_snapshot(const std::function<StoreStatus()>& read) {
    transaction_.emplace(connection(), ServerTransaction::Kind::kReadOnlySnapshot);
    StoreStatus done = read();
    if (done.ok()) {
      if (auto committed = transaction_->commit(deadline_); !committed.ok()) {
        done = schema_checked(committed.error(), deadline_);
      }
    }
    transaction_.reset();  // rolls back what failed
    return done;
  }

  // A read that hands out asset files, in one snapshot; afterwards, now and then, the pruning
  // of the asset cache (whose failure the read does not report).
  StoreStatus read_then_prune(const std::function<StoreStatus()>& read) {
    if (auto done = read_snapshot(read); !done.ok()) return done;
    // The read does not report a failed prune: the next one tries again.
    if (asset_cache_prune_due(asset_folder())) {
      [[maybe_unused]] const StoreStatus pruned = prune_asset_cache();
    }
    return {};
  }

 public:
  // Removes the files of the asset cache that no record of the container names any more, once
  // the grace time has passed since a prune first found them so, and the temporary files of
  // hand-outs that did not finish. Files of other names are left alone.
  StoreStatus prune_asset_cache() {
    const fs::path folder = asset_folder();
    std::error_code ec;
    std::vector<std::string> cached;
    std::map<std::string, fs::file_time_type> retired;  // asset id -> when first found unused
    const auto grace_start =
        fs::file_time_type::clock::now() - std::chrono::milliseconds(kRetiredAssetGraceMs);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto modified = fs::last_write_time(it->path(), ec);
      if (ec) {
        ec.clear();
        continue;
      }
      if (name.starts_with(kRetiredPrefix)) {
        retired.emplace(name.substr(sizeof kRetiredPrefix - 1), modified);
      } else if (name.starts_with(kIncomingPrefix)) {
        if (modified < grace_start) ::unlink(it->path().c_str());
      } else if (is_asset_id(name)) {
        cached.push_back(name);
      }
    }
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return {};
      return StoreError{false, container_failed(folder.string() + ": " + ec.message())};
    }
    std::set<std::string> used;
    if (!cached.empty()) {
      std::string ids = "{";
      for (const auto& id : cached) ids += (ids.size() == 1 ? "" : ",") + id;
      ids += "}";
      auto rows = send("SELECT id FROM assets WHERE id = ANY($1::text[])", ServerParams().add(ids));
      if (!rows.ok()) return rows.error();
      for (int i = 0; i < rows->rows(); ++i) used.insert(rows->text(i, 0));
    }
    const auto marker = [&](const std::string& id) { return folder / (kRetiredPrefix + id); };
    for (const auto& id : cached) {
      const auto found = retired.find(id);
      if (used.contains(id)) {
        if (found != retired.end()) ::unlink(marker(id).c_str());
      } else if (found == retired.end()) {
        const int fd = ::open(marker(id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
      } else if (found->second < grace_start) {
        if (::unlink((folder / id).c_str()) == 0 || errno == ENOENT) ::unlink(marker(id).c_str());
      }
      if (found != retired.end()) retired.erase(found);
    }
    // Markers of files that are gone.
    for (const auto& [id, when] : retired) ::unlink(marker(id).c_str());
    return {};
  }

 private:
  // True when this process has not pruned the cache folder for the interval; it counts as
  // pruned from now on. A folder that does not exist needs no pruning.
  static bool asset_cache_prune_due(const fs::path& folder) {
    static std::mutex mutex;
    // Never freed: a sync pass may still run while the process ends.
    static auto& last = *new std::map<fs::path, std::chrono::steady_clock::time_point>;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    const auto it = last.find(folder);
    if (it != last.end() && now - it->second < kAssetCachePruneInterval) return false;
    if (::access(folder.c_str(), F_OK) != 0) return false;
    last[folder] = now;
    return true;
  }
  // The names this store gives cached asset files (UUIDs).
  static bool is_asset_id(const std::string& name) {
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

  // The next records after `after` that match `where`, each with its position, in creation order.
  StoreResult<std::vector<std::pair<int64_t, StoredRecord>>> read_page(const std::string& where,
                                                                       int64_t after) {
    auto rows = send(std::string("SELECT ") + kRecordColumns + " FROM records WHERE " + where +
                         " AND seq > " + std::to_string(after) + " ORDER BY seq LIMIT " +
                         std::to_string(kQueryPageSize),
                     deadline_);
    if (!rows.ok()) return rows.error();
    std::vector<std::pair<int64_t, StoredRecord>> page;
    for (int i = 0; i < rows->rows(); ++i) {
      page.emplace_back(rows->int64(i, 9), read_record(*rows, i));
    }
    return page;
  }

  StoredRecord read_record(const ServerResult& rows, int i) {
    StoredRecord record;
    record.record_name = rows.text(i, 0);
    record.record_type = rows.text(i, 1);
    record.entity_id = rows.optional_text(i, 2);
    record.workspace_id = rows.optional_text(i, 3);
    record.payload = rows.optional_text(i, 4);
    record.revision = rows.int64(i, 5);
    record.updated_at_ms = rows.int64(i, 6);
    if (auto id = rows.optional_text(i, 7)) {
      record.asset_file = server_asset_cache(pooled_.instance) / *id;
    }
    record.change_tag = rows.text(i, 8);
    return record;
  }

  // Writes the files of the records' assets that the local cache does not hold yet (inside the
  // read's snapshot, so the bytes are those of the records read).
  StoreStatus hand_out_assets(const std::vector<std::pair<int64_t, StoredRecord>>& records) {
    std::vector<std::string> missing;
    for (const auto& [seq, record] : records) {
      if (record.asset_file && ::access(record.asset_file->c_str(), F_OK) != 0) {
        missing.push_back(record.asset_file->filename().string());
      }
    }
    if (missing.empty()) return {};
    const fs::path folder = server_asset_cache(pooled_.instance);
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return StoreError{false, container_failed(folder.string() + ": " + std::strerror(errno))};
    }
    for (const auto& id : missing) {
      auto rows = send("SELECT bytes FROM assets WHERE id = $1", ServerParams().add(id), true);
      if (!rows.ok()) return rows.error();
      if (rows->rows() == 0) continue;  // the record names an asset it never stored
      const std::string bytes = rows->text(0, 0);
      const fs::path temporary = folder / (".incoming-" + new_uuid_v4());
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
      bool ok = fd >= 0;
      for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) done += static_cast<size_t>(put);
      }
      if (fd >= 0 && ::close(fd) != 0) ok = false;
      if (!ok || ::rename(temporary.c_str(), (folder / id).c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return StoreError{false,
                          container_failed((folder / id).string() + ": " + std::strerror(err))};
      }
    }
    return {};
  }

  std::string uri_;
  Pooled pooled_;
  Deadline deadline_;
  // The open write or read; going, it rolls back what was not committed.
  std::optional<ServerTransaction> transaction_;
  bool wrote_ = false;  // the write saved or deleted something: its commit notifies
};

}  // namespace
}  // namespace server

using server::Pooled;

fs::path server_asset_cache(const std::string& container_id) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path();
  }
  return base / "kestova" / "cloudkit-assets" / (container_id.empty() ? "unnamed" : container_id);
}

StoreResult<std::unique_ptr<StoreSession>> open_server_store(const std::string& uri,
                                                             const Deadline& deadline) {
  using server::pool;
  using server::pool_mutex;
  auto address = read_server_address(uri);
  if (!address.ok()) return StoreError{false, container_failed(address.message())};
  Pooled pooled;
  {
    std::lock_guard lock(pool_mutex());
    auto& idle = pool()[uri];
    while (!idle.empty() && !pooled.connection) {
      Pooled candidate = std::move(idle.back());
      idle.pop_back();
      // A server that restarted closed its end: such a connection is dropped, not used.
      if (candidate.connection->still_connected()) pooled = std::move(candidate);
    }
  }
  if (!pooled.connection) {
    auto connected = ServerConnection::connect(*address, deadline);
    if (!connected.ok()) return connected.error();
    pooled.connection = std::move(*connected);
  }
  if (!pooled.ready) {
    if (auto prepared = server::prepare_schema(pooled, deadline); !prepared.ok()) {
      return prepared.error();
    }
  }
  return std::unique_ptr<StoreSession>(
      std::make_unique<server::ServerSession>(uri, std::move(pooled), deadline));
}

StoreStatus prune_server_asset_cache(const std::string& uri, const Deadline& deadline) {
  auto session = open_server_store(uri, deadline);
  if (!session.ok()) return session.error();
  return static_cast<server::ServerSession&>(**session).prune_asset_cache();
}

}  // namespace kestova::cloudkit
