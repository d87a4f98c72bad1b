/*
 * Keeps entity rows and an append-only queue of local changes in step through SQL, and serves both
 * to an uploader. A local change is serialised to text, compared with the stored row, and, when it
 * differs, written to the entity row and appended to the outbox in one transaction. Reads of
 * pending work build on kPendingSelect and kLatestRow, so only the newest queued row of an entity
 * comes out. The rowid it carries must come back through mark_uploaded or mark_upload_failed,
 * which settle that row and older ones but not changes queued since. Apart from the tables, the
 * functions share an in-memory touch log, whose positions let callers ask what changed since they
 * last looked.
 */
#include "sync/sync_repository.h"

#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "sync/payloads.h"

namespace kestova {

namespace {

// The latest outbox row of its entity: no row of the same entity is queued later, or at the
// same millisecond with a greater rowid.
constexpr char kLatestRow[] =
    " AND NOT EXISTS (SELECT 1 FROM sync_outbox AS newer"
    " WHERE newer.entity_type = outbox.entity_type"
    " AND newer.entity_id = outbox.entity_id"
    " AND (newer.queued_at_ms > outbox.queued_at_ms"
    " OR (newer.queued_at_ms = outbox.queued_at_ms AND newer.rowid > outbox.rowid)))";

// A queued row whose payload is kQueuedEntityPayload ('') goes up with its entity row's payload.
constexpr char kPendingSelect[] =
    "SELECT outbox.rowid, outbox.entity_type, outbox.entity_id, entities.workspace_id, "
    "entities.local_path, CASE outbox.payload_json WHEN '' THEN entities.payload_json"
    " ELSE outbox.payload_json END, entities.revision, entities.updated_at_ms, "
    "entities.remote_change_tag, entities.remote_payload_json"
    " FROM sync_outbox AS outbox"
    " JOIN sync_entities AS entities"
    " ON entities.entity_type = outbox.entity_type AND entities.entity_id = outbox.entity_id"
    " WHERE outbox.operation = 'upsert'";

// Recognises a deleted workspace by its payload text, not by deleted_at_ms. The match needs the
// key, colon and value with no space between them, so it depends on how payloads are serialised.
// The column names are unqualified so that the clause fits after any WHERE over sync_entities, as
// both deletes of prune_unlinked_workspaces use it.
constexpr char kWorkspaceTombstoneKept[] =
    " AND NOT (entity_type = 'workspace' AND payload_json LIKE '%\"isDeleted\":true%')";

// An absent path stays nullopt, which is stored as NULL. The comparison and the write both take
// their text from here; converting a path differently in one of them would make an unchanged
// entity look changed on every call.
std::optional<std::string> path_column(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

// Reads by position, so the indexes 0 to 9 must follow the column order of kPendingSelect. Column
// 5 is the result of its CASE: a row queued with kQueuedEntityPayload already carries the entity
// row's text here.
PendingSyncChange read_change(const Statement& row) {
  return PendingSyncChange{
      .rowid = row.column_int64(0),
      .entity_type = row.column_text(1),
      .entity_id = row.column_text(2),
      .workspace_id = row.column_optional_text(3),
      .local_path = row.column_optional_text(4),
      .payload_json = row.column_text(5),
      .revision = row.column_int64(6),
      .updated_at_ms = row.column_int64(7),
      .remote_change_tag = row.column_optional_text(8),
      .remote_payload_json = row.column_optional_text(9),
  };
}

// Steps until the statement reports no more rows. An error part way drops the rows gathered so
// far, so a caller gets the full list or the error, not a shortened list that looks complete.
Result<std::vector<PendingSyncChange>> read_changes(Statement& st) {
  std::vector<PendingSyncChange> out;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return row.error();
    if (!*row) return out;
    out.push_back(read_change(st));
  }
}

// `cutoff` is bound to ?1, so the SQL must contain ?1 exactly when a cutoff is passed.
Result<std::vector<PendingSyncChange>> query_changes(Database& db, const std::string& sql,
                                                     std::optional<int64_t> cutoff) {
  auto st = db.prepare(sql);
  if (!st.ok()) return st.error();
  if (cutoff) st->bind(1, *cutoff);
  return read_changes(*st);
}

// Runs one statement to its end with the parameters bound by `bind`.
template <class Bind>
Status run(Database& db, const std::string& sql, Bind&& bind) {
  auto st = db.prepare(sql);
  if (!st.ok()) return st.status();
  bind(*st);
  return st->run();
}

Status run(Database& db, const std::string& sql) {
  return run(db, sql, [](Statement&) {});
}

// Runs `steps` inside one transaction, committing only when it succeeds.
template <class Steps>
Status in_transaction(Database& db, Steps&& steps) {
  auto tx = Transaction::begin(db);
  if (!tx.ok()) return tx.status();
  // Returning here skips the commit, which is what makes a failing step undo the steps before it.
  if (Status s = steps(); !s.ok()) return s;
  return (*tx)->commit();
}

// Subtracts without signed overflow at the low end, which would be undefined behaviour. With b > 0
// the sum min + b cannot overflow, so the test itself is well defined. For a = -5 and b = max, min
// + b is -1, and -5 < -1 gives min; for a = 1000 the same b passes the test and is subtracted
// normally.
int64_t saturating_sub(int64_t a, int64_t b) {
  if (b > 0 && a < std::numeric_limits<int64_t>::min() + b) {
    return std::numeric_limits<int64_t>::min();
  }
  return a - b;
}

// True when the live row of the entity already holds this workspace, path and payload text.
Result<bool> entity_unchanged(Database& db, const std::string& entity_type,
                              const std::string& entity_id,
                              const std::optional<std::string>& workspace_id,
                              const std::optional<std::string>& path, const std::string& text) {
  // A tombstoned row is filtered out and so counts as changed: recording the same payload again
  // for a deleted entity must write, because that write is what brings it back.
  auto live = db.prepare(
      "SELECT workspace_id, local_path, payload_json FROM sync_entities"
      " WHERE entity_type = ?1 AND entity_id = ?2 AND deleted_at_ms IS NULL");
  if (!live.ok()) return live.error();
  live->bind(1, entity_type).bind(2, entity_id);
  auto row = live->step();
  if (!row.ok()) return row.error();
  // The comparison is made here and not in SQL because two absent values must count as equal:
  // nullopt == nullopt is true, while NULL = NULL in SQL is not. Testing *row first keeps the
  // columns from being read when there is no row.
  return *row && live->column_optional_text(0) == workspace_id &&
         live->column_optional_text(1) == path && live->column_text(2) == text;
}

// Upserts the entity row (revision + 1, tombstone cleared) and queues the payload. The caller
// holds the transaction.
Status write_entity_change(Database& db, const std::string& entity_type,
                           const std::string& entity_id,
                           const std::optional<std::string>& workspace_id,
                           const std::optional<std::string>& path, const std::string& text) {
  // One clock reading serves both statements, so the row's updated_at_ms equals the queued_at_ms
  // of the change that set it.
  const int64_t now = now_unix_ms();
  // The update leaves remote_change_tag and remote_payload_json out on purpose of the statement's
  // effect: a local edit keeps the last confirmed remote state, from which the queued change goes
  // up. A first write gives revision 1, the next differing one revision 2.
  Status s = run(db,
                 "INSERT INTO sync_entities (entity_type, entity_id, workspace_id, local_path,"
                 " payload_json, revision, deleted_at_ms, updated_at_ms)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, 1, NULL, ?6)"
                 " ON CONFLICT(entity_type, entity_id) DO UPDATE SET"
                 " workspace_id = excluded.workspace_id, local_path = excluded.local_path,"
                 " payload_json = excluded.payload_json,"
                 " revision = sync_entities.revision + 1, deleted_at_ms = NULL,"
                 " updated_at_ms = excluded.updated_at_ms",
                 [&](Statement& st) {
                   st.bind(1, entity_type).bind(2, entity_id).bind(3, workspace_id);
                   st.bind(4, path).bind(5, text).bind(6, now);
                 });
  if (!s.ok()) return s;
  // Appends and never replaces: several edits before an upload leave several rows for one entity.
  // kLatestRow picks the one to send, and mark_uploaded later removes it with those before it.
  return run(db,
             "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json,"
             " queued_at_ms) VALUES (?1, ?2, ?3, 'upsert', ?4, ?5)",
             [&](Statement& st) {
               st.bind(1, new_uuid_v4()).bind(2, entity_type).bind(3, entity_id);
               st.bind(4, text).bind(5, now);
             });
}

}  // namespace

Status SyncRepository::record_entity_change(const std::string& entity_type,
                                            const std::string& entity_id,
                                            const std::optional<std::string>& workspace_id,
                                            const std::optional<fs::path>& local_path,
                                            const json& payload) {
  auto text = canonical_json(payload);
  if (!text.ok()) return text.status();
  const auto path = path_column(local_path);

  return with_connection(kUpdateMessage, [&](Database& db) -> Status {
    // The comparison and the write share one hold of the mutex, so no other operation of this
    // repository can change the row between them.
    auto unchanged = entity_unchanged(db, entity_type, entity_id, workspace_id, path, *text);
    if (!unchanged.ok()) return unchanged.status();
    // Leaves before a transaction is opened. Nothing is queued, the revision stays, and
    // change_epoch does not move.
    if (*unchanged) return {};
    return in_transaction(db, [&]() -> Status {
      return write_entity_change(db, entity_type, entity_id, workspace_id, path, *text);
    });
  });
}

std::vector<Status> SyncRepository::record_entity_changes(
    std::span<const EntityChange> changes, const std::function<Status()>& still_current) {
  std::vector<Status> out(changes.size());
  // A slot that stays empty marks a change that could not be serialised. The write loop skips it,
  // and the failure pass at the end leaves its own error in place.
  std::vector<std::optional<std::string>> texts(changes.size());
  std::vector<std::optional<std::string>> paths(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    auto text = canonical_json(changes[i].payload);
    if (!text.ok()) {
      out[i] = text.status();
      continue;
    }
    texts[i] = std::move(*text);
    paths[i] = path_column(changes[i].local_path);
  }
  std::vector<bool> unchanged(changes.size(), false);
  const Status batch = with_connection(kUpdateMessage, [&](Database& db) -> Status {
    // Runs before the transaction begins, so a refusal has nothing to undo. It becomes the batch
    // status and reaches every change that was serialised, since none has been marked unchanged
    // yet.
    if (still_current) {
      if (Status s = still_current(); !s.ok()) return s;
    }
    return in_transaction(db, [&]() -> Status {
      for (size_t i = 0; i < changes.size(); ++i) {
        if (!texts[i]) continue;
        const auto& c = changes[i];
        // Compares inside the transaction, so when a batch names one entity twice the second
        // change is measured against what the first has just written.
        auto same =
            entity_unchanged(db, c.entity_type, c.entity_id, c.workspace_id, paths[i], *texts[i]);
        if (!same.ok()) return same.status();
        unchanged[i] = *same;
        if (*same) continue;
        if (Status s = write_entity_change(db, c.entity_type, c.entity_id, c.workspace_id, paths[i],
                                           *texts[i]);
            !s.ok()) {
          return s;
        }
      }
      return {};
    });
  });
  // Spreads a batch failure over the individual answers. Given three distinct entities, where the
  // first could not be serialised, the second was found unchanged and the third failed to write,
  // the first keeps its own error, the second stays successful and the third takes the batch
  // error. Changes after the failing one were never compared, so they take it too.
  if (!batch.ok()) {
    for (size_t i = 0; i < changes.size(); ++i) {
      if (texts[i] && !unchanged[i]) out[i] = batch;
    }
  }
  return out;
}

Status SyncRepository::remove_workspace_rows(const std::string& workspace_id) {
  return with_connection(kResetMessage, [&](Database& db) -> Status {
    const auto bind = [&](Statement& st) { st.bind(1, workspace_id); };
    return in_transaction(db, [&]() -> Status {
      // The queued rows must go first: they are found through the workspace_id of their entity
      // rows. With the entity rows already deleted the subselect would match nothing and the queue
      // would keep rows without an entity.
      Status s = run(db,
                     "DELETE FROM sync_outbox WHERE (entity_type, entity_id) IN"
                     " (SELECT entity_type, entity_id FROM sync_entities WHERE workspace_id = ?1)",
                     bind);
      if (!s.ok()) return s;
      return run(db, "DELETE FROM sync_entities WHERE workspace_id = ?1", bind);
    });
  });
}

Result<bool> SyncRepository::has_pending_upload(const std::string& entity_type,
                                                const std::string& entity_id) {
  return with_connection(kReadMessage, [&](Database& db) -> Result<bool> {
    // SELECT EXISTS yields one row holding 0 or 1, so the value has to be read; the presence of a
    // row says nothing. The outbox row's operation is not looked at.
    auto st = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE entity_type = ?1 AND entity_id = ?2)");
    if (!st.ok()) return st.error();
    st->bind(1, entity_type).bind(2, entity_id);
    auto row = st->step();
    if (!row.ok()) return row.error();
    return *row && st->column_int64(0) != 0;
  });
}

Result<std::optional<std::string>> SyncRepository::confirmed_change_tag(
    const std::string& entity_type, const std::string& entity_id) {
  return with_connection(kReadMessage, [&](Database& db) -> Result<std::optional<std::string>> {
    // There is no filter on deleted_at_ms, so a tombstoned entity still answers with the tag it
    // had.
    auto st = db.prepare(
        "SELECT remote_change_tag FROM sync_entities WHERE entity_type = ?1 AND entity_id = ?2");
    if (!st.ok()) return st.error();
    st->bind(1, entity_type).bind(2, entity_id);
    auto row = st->step();
    if (!row.ok()) return row.error();
    if (!*row) return std::optional<std::string>();
    return st->column_optional_text(0);
  });
}

Result<std::optional<ConfirmedRecord>> SyncRepository::confirmed_record(
    const std::string& entity_type, const std::string& entity_id) {
  using Confirmed = std::optional<ConfirmedRecord>;
  return with_connection(kReadMessage, [&](Database& db) -> Result<Confirmed> {
    auto st = db.prepare(
        "SELECT remote_change_tag, remote_payload_json FROM sync_entities"
        " WHERE entity_type = ?1 AND entity_id = ?2");
    if (!st.ok()) return st.error();
    st->bind(1, entity_type).bind(2, entity_id);
    auto row = st->step();
    if (!row.ok()) return row.error();
    if (!*row) return Confirmed();
    auto tag = st->column_optional_text(0);
    // The tag alone decides whether the entity counts as confirmed. record_remote_entity called
    // without a tag stores a remote payload beside a NULL tag, and such a row answers nothing
    // here.
    if (!tag) return Confirmed();
    return Confirmed(ConfirmedRecord{std::move(*tag), st->column_optional_text(1).value_or("")});
  });
}

// The newline keeps the two parts apart: types and ids "ab" + "c" and "a" + "bc" would otherwise
// both give "abc". Whoever looks a key up in the answer of touched_since must build it here as
// well.
std::string SyncRepository::touch_key(std::string_view entity_type, std::string_view entity_id) {
  std::string key(entity_type);
  key += '\n';
  key += entity_id;
  return key;
}

// Adds one entry to the touch log and must run with lock_ held. Suppose the log ends at position 5
// with this same key. If the last position handed out was 4, the next answer will include entry 5
// anyway and the call adds nothing. If 5 was handed out, that caller will ask for what follows 5,
// so a new entry 6 is needed or the change would be missed.
void SyncRepository::touch(std::string_view entity_type, std::string_view entity_id) {
  std::string key = touch_key(entity_type, entity_id);
  // The same row again gives the same answer, unless someone took the log's position after
  // its last entry: what they ask next must name the row.
  if (!touches_.empty() && touches_.back() == key && touch_start_ + touches_.size() > handed_out_) {
    return;
  }
  touches_.push_back(std::move(key));
  // One entry was added, so dropping one restores the limit. touch_start_ must grow with each
  // drop, as it keeps positions stable: with 131072 entries from start 0, one more makes 131073,
  // and after the drop start 1 plus 131072 entries still ends at position 131073.
  if (touches_.size() > kTouchLogLimit) {
    touches_.pop_front();
    ++touch_start_;
  }
}

Result<std::pair<uint64_t, std::optional<std::unordered_set<std::string>>>>
SyncRepository::touched_since(std::optional<uint64_t> since) {
  using Answer = std::pair<uint64_t, std::optional<std::unordered_set<std::string>>>;
  // Takes the lock directly instead of through with_connection, since the log lives in memory and
  // no statement is run.
  return lock_.run(kReadMessage, [&]() -> Result<Answer> {
    const uint64_t now = touch_start_ + touches_.size();
    // Recorded even when the answer has no entity set, because the caller still receives this
    // position and will ask from it next time.
    handed_out_ = now;
    // Without a set the caller must treat everything as possibly changed. That covers a first
    // call, a position whose following entries were already dropped, and one beyond the end, such
    // as a position kept from another repository object. A `since` equal to touch_start_ is still
    // answerable, because the first entry kept is touch_start_ + 1.
    if (!since || *since < touch_start_ || *since > now) return Answer{now, std::nullopt};
    std::unordered_set<std::string> keys;
    // Index i holds position touch_start_ + i + 1. With touch_start_ 10, five entries and `since`
    // 12, the loop starts at index 2 and returns positions 13 to 15. When `since` is the current
    // position the set is empty, meaning nothing changed. Repeated keys collapse in the set.
    for (size_t i = static_cast<size_t>(*since - touch_start_); i < touches_.size(); ++i) {
      keys.insert(touches_[i]);
    }
    return Answer{now, std::move(keys)};
  });
}

Result<std::map<std::string, ConfirmedEntity>> SyncRepository::settled_entities(
    const std::string& entity_type, const std::string& workspace_id) {
  using Settled = std::map<std::string, ConfirmedEntity>;
  return with_connection(kReadMessage, [&](Database& db) -> Result<Settled> {
    // The NOT NULL conditions also make the plain column_text reads below valid. An outbox row of
    // whatever age or state keeps its entity out, a failed one included.
    auto st = db.prepare(
        "SELECT e.entity_id, e.remote_change_tag, e.local_path FROM sync_entities e"
        " WHERE e.entity_type = ?1 AND e.workspace_id = ?2 AND e.deleted_at_ms IS NULL"
        " AND e.remote_change_tag IS NOT NULL AND e.local_path IS NOT NULL"
        " AND NOT EXISTS (SELECT 1 FROM sync_outbox o"
        " WHERE o.entity_type = e.entity_type AND o.entity_id = e.entity_id)");
    if (!st.ok()) return st.error();
    st->bind(1, entity_type).bind(2, workspace_id);
    Settled out;
    while (true) {
      auto row = st->step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      out.emplace(st->column_text(0), ConfirmedEntity{st->column_text(1), st->column_text(2)});
    }
    return out;
  });
}

Result<std::map<std::string, ConfirmedEntity>> SyncRepository::settled_entities(
    const std::string& entity_type, const std::string& workspace_id,
    const std::vector<std::string>& ids) {
  using Settled = std::map<std::string, ConfirmedEntity>;
  return with_connection(kReadMessage, [&](Database& db) -> Result<Settled> {
    Settled out;
    // Runs one lookup per id, all under one hold of the mutex, so the answers describe the same
    // moment. An id that is unknown, in another workspace or not settled is simply absent from the
    // map, and an empty list gives an empty map.
    for (const std::string& id : ids) {
      auto st = db.prepare(
          "SELECT e.remote_change_tag, e.local_path FROM sync_entities e"
          " WHERE e.entity_type = ?1 AND e.entity_id = ?3 AND e.workspace_id = ?2"
          " AND e.deleted_at_ms IS NULL"
          " AND e.remote_change_tag IS NOT NULL AND e.local_path IS NOT NULL"
          " AND NOT EXISTS (SELECT 1 FROM sync_outbox o"
          " WHERE o.entity_type = e.entity_type AND o.entity_id = e.entity_id)");
      if (!st.ok()) return st.error();
      st->bind(1, entity_type).bind(2, workspace_id).bind(3, id);
      auto row = st->step();
      if (!row.ok()) return row.error();
      if (*row) out.emplace(id, ConfirmedEntity{st->column_text(0), st->column_text(1)});
    }
    return out;
  });
}

Status SyncRepository::mark_uploaded(const PendingSyncChange& change,
                                     const std::optional<std::string>& change_tag) {
  return with_connection(kUpdateMessage, [&](Database& db) -> Status {
    return in_transaction(db, [&]() -> Status {
      // The rowid bound protects edits made during the upload. With rows 4, 7 and 9 queued for the
      // entity and row 7 uploaded, rows 4 and 7 go, as 7 replaced 4, while 9 stays to be sent.
      Status s = run(db,
                     "DELETE FROM sync_outbox"
                     " WHERE entity_type = ?1 AND entity_id = ?2 AND rowid <= ?3",
                     [&](Statement& st) {
                       st.bind(1, change.entity_type).bind(2, change.entity_id);
                       st.bind(3, change.rowid);
                     });
      // A missing tag ends the work with a successful status, so the delete above is still
      // committed.
      if (!s.ok() || !change_tag) return s;
      // The confirmed payload is the one that was uploaded: a change captured while the upload
      // was in flight is not on the server yet and must not become the base of a later merge.
      return run(db,
                 "UPDATE sync_entities SET remote_change_tag = ?1, remote_payload_json = ?2"
                 " WHERE entity_type = ?3 AND entity_id = ?4",
                 [&](Statement& st) {
                   st.bind(1, *change_tag).bind(2, change.payload_json);
                   st.bind(3, change.entity_type).bind(4, change.entity_id);
                 });
    });
  });
}

Status SyncRepository::record_remote_change_tag(const std::string& entity_type,
                                                const std::string& entity_id,
                                                const std::string& change_tag,
                                                const std::string& remote_payload_json) {
  return with_connection(kUpdateMessage, [&](Database& db) -> Status {
    // A single statement is atomic in SQLite by itself, so no explicit transaction is needed. If
    // no row matches, the update changes nothing and still succeeds.
    return run(db,
               "UPDATE sync_entities SET remote_change_tag = ?1, remote_payload_json = ?2"
               " WHERE entity_type = ?3 AND entity_id = ?4",
               [&](Statement& st) {
                 st.bind(1, change_tag).bind(2, remote_payload_json);
                 st.bind(3, entity_type).bind(4, entity_id);
               });
  });
}

Result<int64_t> SyncRepository::pending_change_count() {
  return with_connection(kReadMessage, [&](Database& db) -> Result<int64_t> {
    // The table must be aliased `outbox`, the name kLatestRow refers to. That clause compares rows
    // of every operation, so an upsert followed by a newer row of another operation is not
    // counted.
    auto st = db.prepare(std::string("SELECT COUNT(*) FROM sync_outbox AS outbox"
                                     " WHERE outbox.operation = 'upsert'") +
                         kLatestRow);
    if (!st.ok()) return st.error();
    auto row = st->step();
    if (!row.ok()) return row.error();
    return *row ? st->column_int64(0) : 0;
  });
}

Status SyncRepository::clear_metadata_definitions() {
  return with_connection(kResetMessage, [&](Database& db) -> Status {
    return in_transaction(db, [&]() -> Status {
      Status s = run(db, "DELETE FROM sync_outbox WHERE entity_type = 'metadata-definitions'");
      if (!s.ok()) return s;
      return run(db, "DELETE FROM sync_entities WHERE entity_type = 'metadata-definitions'");
    });
  });
}

Result<std::vector<PendingSyncChange>> SyncRepository::latest_pending_changes() {
  return with_connection(kReadMessage, [&](Database& db) {
    // kPendingSelect ends inside its WHERE clause, so further conditions must start with AND, as
    // kLatestRow does, and the ordering has to come last.
    return query_changes(db, std::string(kPendingSelect) + kLatestRow + " ORDER BY outbox.rowid",
                         std::nullopt);
  });
}

Result<std::vector<ActiveEntity>> SyncRepository::active_entities_of_type(
    const std::string& entity_type) {
  return with_connection(kReadMessage, [&](Database& db) -> Result<std::vector<ActiveEntity>> {
    // No order is requested, so callers must not rely on the sequence of the result.
    auto st = db.prepare(
        "SELECT entity_id, workspace_id, local_path FROM sync_entities"
        " WHERE entity_type = ?1 AND deleted_at_ms IS NULL");
    if (!st.ok()) return st.error();
    st->bind(1, entity_type);
    std::vector<ActiveEntity> out;
    for (;;) {
      auto row = st->step();
      if (!row.ok()) return row.error();
      if (!*row) return out;
      out.push_back({st->column_text(0), st->column_optional_text(1), st->column_optional_text(2)});
    }
  });
}

Status SyncRepository::record_remote_entity(const std::string& entity_type,
                                            const std::string& entity_id,
                                            const std::optional<std::string>& workspace_id,
                                            const std::optional<fs::path>& local_path,
                                            const std::string& payload_json,
                                            const std::optional<std::string>& change_tag,
                                            const std::optional<std::string>& held_payload_json) {
  const auto path = path_column(local_path);
  // A reference to one of the two arguments, not a copy; it stays valid because the work below
  // finishes before this call returns.
  const std::string& held = held_payload_json ? *held_payload_json : payload_json;
  const int64_t now = now_unix_ms();
  return with_connection(kUpdateMessage, [&](Database& db) -> Status {
    // The two statements must run in this order, since the upsert overwrites the text that
    // payload-less queued rows point to. With row text A and one such queued row, receiving B
    // first copies A into the queue and then stores B, so A still goes up; in reverse order B
    // would be sent and the local edit lost. The EXISTS condition keeps a missing entity row from
    // turning the queued payload into NULL.
    return in_transaction(db, [&]() -> Status {
      // Queued changes that go up with the row's payload keep the one they were queued with.
      Status kept = run(db,
                        "UPDATE sync_outbox SET payload_json = (SELECT payload_json"
                        " FROM sync_entities WHERE entity_type = ?1 AND entity_id = ?2)"
                        " WHERE entity_type = ?1 AND entity_id = ?2 AND payload_json = ''"
                        " AND EXISTS (SELECT 1 FROM sync_entities"
                        " WHERE entity_type = ?1 AND entity_id = ?2)",
                        [&](Statement& st) { st.bind(1, entity_type).bind(2, entity_id); });
      if (!kept.ok()) return kept;
      // ?8, the held text, becomes the row's payload while ?5, the received text, becomes the
      // confirmed one. In DO UPDATE the right-hand sides see the row as it was, so the CASE
      // compares the old payload with the new one although payload_json is assigned earlier in the
      // list: equal text keeps revision 3 at 3, different text makes it 4. A missing tag
      // overwrites a stored one with NULL, unlike in mark_uploaded.
      return run(db,
                 "INSERT INTO sync_entities (entity_type, entity_id, workspace_id, local_path,"
                 " payload_json, revision, remote_change_tag, remote_payload_json, deleted_at_ms,"
                 " updated_at_ms)"
                 " VALUES (?1, ?2, ?3, ?4, ?8, 1, ?6, ?5, NULL, ?7)"
                 " ON CONFLICT(entity_type, entity_id) DO UPDATE SET"
                 " workspace_id = excluded.workspace_id, local_path = excluded.local_path,"
                 " payload_json = excluded.payload_json,"
                 " revision = CASE WHEN sync_entities.payload_json = excluded.payload_json"
                 " THEN sync_entities.revision ELSE sync_entities.revision + 1 END,"
                 " remote_change_tag = excluded.remote_change_tag,"
                 " remote_payload_json = excluded.remote_payload_json,"
                 " deleted_at_ms = NULL, updated_at_ms = excluded.updated_at_ms",
                 [&](Statement& st) {
                   st.bind(1, entity_type).bind(2, entity_id).bind(3, workspace_id);
                   st.bind(4, path).bind(5, payload_json).bind(6, change_tag).bind(7, now);
                   st.bind(8, held);
                 });
    });
  });
}

Status SyncRepository::checkpoint() {
  // Kept outside in_transaction because SQLite refuses a checkpoint while the same connection has
  // a write transaction open. PASSIVE does not wait for other connections, so success does not
  // mean that the whole log was copied.
  return with_connection(kUpdateMessage,
                         [](Database& db) { return db.exec("PRAGMA wal_checkpoint(PASSIVE)"); });
}

Status SyncRepository::clear_upload_retry_delays() {
  return with_connection(kUpdateMessage, [&](Database& db) {
    // Clearing the time makes each row ready for upload_ready_changes_after at once. Clearing the
    // text also takes the rows out of refused_unconfirmed_changes until an upload fails again.
    return run(db, "UPDATE sync_outbox SET attempted_at_ms = NULL, last_error = NULL");
  });
}

Result<std::set<std::string>> SyncRepository::refused_unconfirmed_changes(
    const std::string& entity_type, const std::string& refusal) {
  return with_connection(kReadMessage, [&](Database& db) -> Result<std::set<std::string>> {
    // instr looks for the text literally and with case, so % and _ in `refusal` are ordinary
    // characters, as they would not be with LIKE. A row that has not failed has a NULL last_error,
    // for which the comparison is not true, so it is left out.
    auto st =
        db.prepare(std::string("SELECT outbox.entity_id FROM sync_outbox AS outbox"
                               " JOIN sync_entities AS entities"
                               " ON entities.entity_type = outbox.entity_type"
                               " AND entities.entity_id = outbox.entity_id"
                               " WHERE outbox.operation = 'upsert' AND outbox.entity_type = ?1"
                               " AND entities.remote_change_tag IS NULL"
                               " AND instr(outbox.last_error, ?2) > 0") +
                   kLatestRow);
    if (!st.ok()) return st.error();
    st->bind(1, entity_type).bind(2, refusal);
    std::set<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      out.insert(st->column_text(0));
    }
    return out;
  });
}

Status SyncRepository::clear_upload_retry_delay(const std::string& entity_type,
                                                const std::string& entity_id) {
  return with_connection(kUpdateMessage, [&](Database& db) {
    // Has no rowid bound, unlike mark_upload_failed: each queued row of the entity is reset,
    // whichever attempt marked it.
    return run(db,
               "UPDATE sync_outbox SET attempted_at_ms = NULL, last_error = NULL"
               " WHERE entity_type = ?1 AND entity_id = ?2",
               [&](Statement& st) { st.bind(1, entity_type).bind(2, entity_id); });
  });
}

Status SyncRepository::mark_upload_failed(const PendingSyncChange& change,
                                          const std::string& error) {
  return with_connection(kUpdateMessage, [&](Database& db) {
    const int64_t now = now_unix_ms();
    // The rows stay queued for a retry. A change queued while the upload was running has a greater
    // rowid and keeps its empty attempt time, so it can go up at once: if row 7 fails while row 9
    // arrives, row 9 is the latest and does not wait for the delay.
    return run(db,
               "UPDATE sync_outbox SET attempted_at_ms = ?1, last_error = ?2"
               " WHERE entity_type = ?3 AND entity_id = ?4 AND rowid <= ?5",
               [&](Statement& st) {
                 st.bind(1, now).bind(2, error).bind(3, change.entity_type);
                 st.bind(4, change.entity_id).bind(5, change.rowid);
               });
  });
}

Result<std::optional<PendingSyncChange>> SyncRepository::pending_change_for_entity(
    const std::string& entity_type, const std::string& entity_id) {
  // Reads the whole pending list and searches it, so the cost grows with the queue. The call takes
  // the mutex itself and must not be made from inside with_connection. An entity with a queued
  // change but no entity row is not found, because the list joins the two tables.
  auto changes = latest_pending_changes();
  if (!changes.ok()) return changes.error();
  for (auto& change : *changes) {
    if (change.entity_type == entity_type && change.entity_id == entity_id) {
      return std::optional<PendingSyncChange>(std::move(change));
    }
  }
  return std::optional<PendingSyncChange>();
}

Result<std::vector<PendingSyncChange>> SyncRepository::upload_ready_changes_after(
    std::chrono::milliseconds retry_delay) {
  // The latest attempt time that is old enough to retry. At 100000 with a delay of 30000 the
  // cutoff is 70000: a failure at 65000 or exactly 70000 is ready, one at 80000 is not. A huge
  // delay moves the cutoff far into the past instead of overflowing.
  const int64_t cutoff = saturating_sub(now_unix_ms(), retry_delay.count());
  return with_connection(kReadMessage, [&](Database& db) {
    // Both conditions apply to the same outbox row, so an older queued row cannot stand in for a
    // latest one that is still waiting. COALESCE sorts rows without an attempt as time 0, ahead of
    // the failed ones, and rowid settles equal times.
    return query_changes(db,
                         std::string(kPendingSelect) +
                             " AND (outbox.attempted_at_ms IS NULL OR"
                             " outbox.attempted_at_ms <= ?1)" +
                             kLatestRow +
                             " ORDER BY COALESCE(outbox.attempted_at_ms, 0), outbox.rowid",
                         cutoff);
  });
}

Status SyncRepository::prune_unlinked_workspaces(std::set<std::string> linked) {
  return with_connection(kReconcileMessage, [&](Database& db) -> Status {
    std::vector<std::string> workspaces;
    {
      // The ids are collected completely, and the statement is closed at the end of this block,
      // before anything is deleted: changing a table while a SELECT on the same connection still
      // walks it can affect which rows it returns. NULL and empty ids are excluded here, so their
      // rows are never candidates for deletion.
      auto st = db.prepare(
          "SELECT DISTINCT workspace_id FROM sync_entities"
          " WHERE workspace_id IS NOT NULL AND workspace_id != ''");
      if (!st.ok()) return st.status();
      for (;;) {
        auto row = st->step();
        if (!row.ok()) return row.status();
        if (!*row) break;
        workspaces.push_back(st->column_text(0));
      }
    }
    // All workspaces share one transaction, so a failure on a later one also restores those
    // already handled. An empty `linked` set removes the rows of every collected workspace except
    // the tombstones.
    return in_transaction(db, [&]() -> Status {
      for (const auto& workspace_id : workspaces) {
        if (linked.contains(workspace_id)) continue;
        const auto bind = [&](Statement& st) { st.bind(1, workspace_id); };
        // Queued rows go first because they are found through the entity rows. The tombstone
        // clause sits inside the subselect, so it tests the entity's payload and not the queued
        // one. Both deletes must use the same clause, or a kept tombstone could lose the queued
        // upload that announces it.
        Status s = run(db,
                       std::string("DELETE FROM sync_outbox WHERE (entity_type, entity_id) IN"
                                   " (SELECT entity_type, entity_id FROM sync_entities"
                                   " WHERE workspace_id = ?1") +
                           kWorkspaceTombstoneKept + ")",
                       bind);
        if (!s.ok()) return s;
        s = run(db,
                std::string("DELETE FROM sync_entities WHERE workspace_id = ?1") +
                    kWorkspaceTombstoneKept,
                bind);
        if (!s.ok()) return s;
      }
      return {};
    });
  });
}

}  // namespace kestova
