// The local sync state store: workspace-sync.sqlite3 in the data folder, holding the last known
// state of every synced entity (sync_entities), the queue of local changes waiting for upload
// (sync_outbox) and the store's schema version (sync_state). SyncRepository owns the one
// connection to that file.
//
// Threads: every operation may be called from any thread. The repository's mutex serialises
// them and is held from an operation's first statement to its last, transaction included; it is
// always the innermost lock (no operation calls out of the store or takes another lock while
// holding it). An operation that fails abnormally while holding it poisons the repository for the
// rest of the process: every later operation answers its fixed sentence instead of touching the
// database. SQLite failures are returned as SQLite's own text. Multi-statement changes run in one
// transaction and leave nothing behind when they fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/store_lock.h"

namespace kestova {

namespace fs = std::filesystem;

inline constexpr char kSyncDatabaseFile[] = "workspace-sync.sqlite3";

// The payload of a queued row that goes up with its entity row's current payload, instead of a
// copy of it: note capture writes a note's text once, in the entity row, as it queues its upload.
// Whatever changes an entity row's payload without queueing a newer row first gives the queued
// rows that name this the payload they were queued with (record_remote_entity does). No payload
// is empty, so stores written before keep their meaning.
inline constexpr char kQueuedEntityPayload[] = "";

// The latest queued change of one entity joined with its entity row, as the provider uploads it.
// It is identified for marking by (entity_type, entity_id, rowid).
struct PendingSyncChange {
  int64_t rowid = 0;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> local_path;
  std::string payload_json;  // the payload queued with this change, not the entity's current one
  int64_t revision = 0;
  int64_t updated_at_ms = 0;
  std::optional<std::string> remote_change_tag;
  std::optional<std::string> remote_payload_json;

  bool operator==(const PendingSyncChange&) const = default;
};

// One live (not tombstoned) entity of a type.
struct ActiveEntity {
  std::string entity_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> local_path;

  bool operator==(const ActiveEntity&) const = default;
};

// What iCloud last confirmed of an entity: the record's change tag and the payload it held.
struct ConfirmedRecord {
  std::string change_tag;
  std::string payload_json;  // empty when the row kept no payload with its tag
};

// An entity as iCloud last confirmed it.
struct ConfirmedEntity {
  std::string change_tag;
  std::string local_path;
};

// One local change of a batch: what record_entity_change takes.
struct EntityChange {
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> workspace_id;
  std::optional<fs::path> local_path;
  json payload;
};

class SyncRepository {
 public:
  // The fixed sentences of a poisoned repository, by kind of operation.
  static constexpr char kReadMessage[] = "Could not read the local sync repository.";
  static constexpr char kUpdateMessage[] = "Could not update the local sync repository.";
  static constexpr char kResetMessage[] = "Could not reset the local sync queue.";
  static constexpr char kReconcileMessage[] = "Could not reconcile the local sync queue.";

  // Opens or creates the store at `file`: WAL journal, foreign keys on, the tables and indexes
  // created when missing, the two remote columns added to an older sync_entities, and every row
  // dropped when the schema version is not "2" (which is then recorded). Idempotent.
  static Result<std::shared_ptr<SyncRepository>> open(const fs::path& file);

  SyncRepository(const SyncRepository&) = delete;
  SyncRepository& operator=(const SyncRepository&) = delete;

  // Records a local change: unless the live row already has this workspace, path and payload
  // text, upserts the row (revision + 1, tombstone cleared) and queues the payload, in one
  // transaction. A payload that cannot be serialised fails before anything is locked.
  Status record_entity_change(const std::string& entity_type, const std::string& entity_id,
                              const std::optional<std::string>& workspace_id,
                              const std::optional<fs::path>& local_path, const json& payload);

  // record_entity_change for every change, in order, in one transaction, answering one status
  // per change. A payload that cannot be serialised fails only its own change. A failure of the
  // store rolls the whole batch back: every change not already found unchanged answers its text.
  // `still_current`, when given, runs under the mutex before anything is written (it must take no
  // lock); a failure it answers is the answer of every change, and nothing is written.
  std::vector<Status> record_entity_changes(std::span<const EntityChange> changes,
                                            const std::function<Status()>& still_current = {});

  // Deletes every entity row of the workspace (tombstones included) and their outbox rows.
  Status remove_workspace_rows(const std::string& workspace_id);

  // True when the entity has any outbox row, attempted or not.
  Result<bool> has_pending_upload(const std::string& entity_type, const std::string& entity_id);

  // The change tag iCloud last confirmed for the entity, or nothing (no row, never confirmed).
  Result<std::optional<std::string>> confirmed_change_tag(const std::string& entity_type,
                                                          const std::string& entity_id);

  // The change tag and payload iCloud last confirmed for the entity, or nothing (no row, never
  // confirmed).
  Result<std::optional<ConfirmedRecord>> confirmed_record(const std::string& entity_type,
                                                          const std::string& entity_id);

  // The live entities of the type and workspace whose state iCloud confirmed (a change tag and
  // a local path stored) and that have no queued change, by entity id.
  Result<std::map<std::string, ConfirmedEntity>> settled_entities(const std::string& entity_type,
                                                                  const std::string& workspace_id);
  // The same, of the entities in `ids` only.
  Result<std::map<std::string, ConfirmedEntity>> settled_entities(
      const std::string& entity_type, const std::string& workspace_id,
      const std::vector<std::string>& ids);

  // An upload of `change` succeeded: its outbox rows up to its rowid go (later ones stay). With a
  // change tag, the tag and the uploaded payload (the change's own, not the row's current one)
  // become the confirmed remote state; without one both stay as they were.
  Status mark_uploaded(const PendingSyncChange& change,
                       const std::optional<std::string>& change_tag);

  // The number of entities with a latest outbox row, whether or not their entity row exists.
  Result<int64_t> pending_change_count();

  // Deletes the metadata-definitions entity and its outbox rows.
  Status clear_metadata_definitions();

  // The latest queued change of every entity that has an entity row, oldest first.
  Result<std::vector<PendingSyncChange>> latest_pending_changes();

  Result<std::vector<ActiveEntity>> active_entities_of_type(const std::string& entity_type);

  // Records an entity received from iCloud as confirmed remote state: revision + 1 only when the
  // payload text changed, tombstone cleared; nothing queued. A queued row of the entity without
  // a payload of its own (kQueuedEntityPayload) first gets a copy of the row's payload.
  // `held_payload_json`, when given, is what this computer holds instead of the received payload
  // (a note that keeps its own side of a conflict): the row's payload, which later captures
  // compare with, while the received one stays the confirmed state.
  Status record_remote_entity(const std::string& entity_type, const std::string& entity_id,
                              const std::optional<std::string>& workspace_id,
                              const std::optional<fs::path>& local_path,
                              const std::string& payload_json,
                              const std::optional<std::string>& change_tag,
                              const std::optional<std::string>& held_payload_json = std::nullopt);

  // A record of the entity met in iCloud while its local change is still queued (the local
  // change wins): the server's change tag and payload become the confirmed remote state, so the
  // queued change goes up from the server's current version. The entity's own payload, revision
  // and outbox rows stay. Nothing happens when the entity has no row.
  Status record_remote_change_tag(const std::string& entity_type, const std::string& entity_id,
                                  const std::string& change_tag,
                                  const std::string& remote_payload_json);

  // Every queued change counts as never attempted again.
  Status clear_upload_retry_delays();

  // The ids of the entities of the type whose latest queued change has no confirmed remote state
  // to go up from and whose last upload failed with a text holding `refusal`.
  Result<std::set<std::string>> refused_unconfirmed_changes(const std::string& entity_type,
                                                            const std::string& refusal);

  // The entity's queued changes count as never attempted again.
  Status clear_upload_retry_delay(const std::string& entity_type, const std::string& entity_id);

  // Copies what the write-ahead log holds into the database file, as far as no reader stands
  // in the way; the log itself already keeps every committed change.
  Status checkpoint();

  // An upload of `change` failed: its outbox rows up to its rowid get the time and the text.
  Status mark_upload_failed(const PendingSyncChange& change, const std::string& error);

  // The entity's latest queued change, or nothing.
  Result<std::optional<PendingSyncChange>> pending_change_for_entity(const std::string& entity_type,
                                                                     const std::string& entity_id);

  // The latest changes that were never attempted (in queue order) followed by those whose last
  // failure is at least `retry_delay` old (oldest failure first). An entity whose latest change
  // failed more recently is left out entirely.
  Result<std::vector<PendingSyncChange>> upload_ready_changes_after(
      std::chrono::milliseconds retry_delay);

  // Deletes the rows of every workspace not in `linked` (and their outbox rows), except workspace
  // tombstones and their queued uploads. Rows without a workspace stay.
  Status prune_unlinked_workspaces(std::set<std::string> linked);

  // Runs `work` with the connection under the repository's mutex, for the few callers that run
  // statements of their own (note capture, snapshots, reconciliation). `poisoned_message` is
  // returned, without running `work`, when the repository is poisoned; an exception escaping
  // `work` poisons it. `work` must not call other operations of this repository.
  template <class F>
  auto with_connection(const char* poisoned_message, F&& work)
      -> decltype(work(std::declval<Database&>())) {
    return run_locked(poisoned_message, /*moves_epoch=*/true, std::forward<F>(work));
  }

  // with_connection for note capture, whose writes never move change_epoch: a capture stores
  // the very text its caller just read from the note's file, so it cannot make a note whose
  // file did not change compare differently.
  template <class F>
  auto with_connection_capturing_notes(const char* poisoned_message, F&& work)
      -> decltype(work(std::declval<Database&>())) {
    return run_locked(poisoned_message, /*moves_epoch=*/false, std::forward<F>(work));
  }

  // A number that grows whenever an operation other than note capture changes a row, so that
  // what a capture found unchanged stays known unchanged while it holds the same value.
  uint64_t change_epoch() const { return change_epoch_.load(std::memory_order_acquire); }

  // The entities whose rows changed after a position of the store's touch log: every row of
  // sync_entities or sync_outbox that this connection inserts, updates or deletes, whatever
  // statement does it (a rolled-back one included), names its entity there. A cache of what
  // depends on those rows can tell from it exactly which entries to look at again.
  struct Touched {
    uint64_t position = 0;                 // the log's position now
    std::unordered_set<std::string> keys;  // touch_key of each entity touched since
  };
  static std::string touch_key(std::string_view entity_type, std::string_view entity_id);
  // The log's position now, and the entities touched after `since`; nothing in place of the
  // entities when the log no longer reaches back that far. kReadMessage when broken.
  Result<std::pair<uint64_t, std::optional<std::unordered_set<std::string>>>> touched_since(
      std::optional<uint64_t> since);

  // Test hook: the next operation fails abnormally while holding the mutex, poisoning the store.
  void TEST_fail_next_operation() { lock_.TEST_fail_next_operation(); }

 private:
  explicit SyncRepository(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  template <class F>
  auto run_locked(const char* poisoned_message, bool moves_epoch, F&& work)
      -> decltype(work(std::declval<Database&>())) {
    return lock_.run(poisoned_message, [&] {
      // Moved on every way out, an abnormal one included, when rows may have changed.
      struct EpochMover {
        SyncRepository& repository;
        bool moves;
        int64_t before;
        ~EpochMover() {
          if (moves && repository.db_->total_changes() != before) {
            repository.change_epoch_.fetch_add(1, std::memory_order_release);
          }
        }
      } mover{*this, moves_epoch, db_->total_changes()};
      return work(*db_);
    });
  }

  // Installs the touch log on the connection: a row hook, or where SQLite has none, a function
  // and TEMP triggers (nothing of either is written into the file).
  Status start_touch_log();
  void touch(std::string_view entity_type, std::string_view entity_id);

  StoreLock lock_;
  // State below is guarded by lock_.
  std::unique_ptr<Database> db_;
  // The touch log: positions touch_start_ + 1 .. touch_start_ + touches_.size().
  std::deque<std::string> touches_;
  uint64_t touch_start_ = 0;
  uint64_t handed_out_ = 0;  // the latest position touched_since answered
  static constexpr size_t kTouchLogLimit = 1 << 17;
  // Written under lock_, read without it.
  std::atomic<uint64_t> change_epoch_ = 0;
};

}  // namespace kestova
