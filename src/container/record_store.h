// The record store behind the bridge, as one interface with two implementations: the container
// folder (container_store.h, SQLite beside asset files) and the PostgreSQL server
// (server_store.h). The bridge's operations and the notification watcher use only this
// interface, so both stores answer the same way: change tags checked and saved in one
// transaction, creation-ordered paged queries within the deadline, a change feed with positions,
// immutable assets handed out as files, deletions.
//
// Threads: a session is used by one thread; sessions of any threads and processes may run at
// once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "container/cloudkit_error.h"
#include "container/container.h"

namespace kestova::cloudkit {

// Change kinds of the feed, as subscription options count them.
inline constexpr int kRecordCreated = 1;
inline constexpr int kRecordUpdated = 2;
inline constexpr int kRecordDeleted = 4;

// This process's identity in the change feed (a UUID made once per process).
const std::string& writer_instance_id();

struct StoredRecord {
  std::string record_name;
  std::string record_type;
  std::optional<std::string> entity_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> payload;
  int64_t revision = 0;
  int64_t updated_at_ms = 0;
  // Absolute path of a file with the asset's bytes: inside the container folder, or in the local
  // cache of a server container.
  std::optional<std::filesystem::path> asset_file;
  std::string change_tag;
};

// What one save writes.
struct RecordFields {
  std::string entity_id;
  std::string workspace_id;
  std::string payload;
  int64_t revision = 0;
  int64_t updated_at_ms = 0;
  std::optional<std::filesystem::path> asset_source;  // Asset records: the file to carry
};

struct FeedEntry {
  int64_t seq = 0;
  std::string writer;
  std::string record_type;
  int change = 0;
};

// What changed in one workspace since a position of the change feed (`changes`).
struct WorkspaceChanges {
  // False when the position cannot be answered from: it belongs to another container (or to
  // this one before it was made anew), or the feed no longer reaches back to it.
  bool position_known = true;
  std::string position;               // the position of this answer, for the next call
  std::vector<StoredRecord> records;  // present now, in creation order
  std::vector<std::string> removed;   // gone from the workspace (or deleted and made anew)
};

// One upsert: the fields to save on the record, and the change tag the caller last saw of it
// (empty for a record it believes new).
struct UpsertRequest {
  std::string record_type;
  std::string record_name;
  RecordFields fields;
  std::string base_tag;
  bool asset = false;  // an asset record: the same attachment counts as already stored
  // Runs between the look-up and a save the look-up called for (the tests' fault hooks), with a
  // deadline of the save's own; a failure stops the upsert before anything is saved. Stores that
  // can look up and save in one exchange do so only without it.
  std::function<StoreStatus(const Deadline&)> before_save;
};

enum class UpsertVerdict {
  kSave,           // missing, or changed from the change tag the caller last saw
  kAlreadyStored,  // the record holds this payload already
  kConflict,       // someone else saved the record since the caller last saw it
};

struct UpsertOutcome {
  UpsertVerdict verdict = UpsertVerdict::kSave;
  // The record as the look-up found it (type, workspace and change tag at least).
  std::optional<StoredRecord> existing;
  std::string change_tag;  // after a save
};

// Why an upsert did not finish, and whether the failure came at or after the save rather than in
// the look-up (the bridge answers a time-out of either differently).
struct UpsertError {
  StoreError failure;
  bool while_saving = false;
};

// What an upsert of `request` does to the record `existing`.
UpsertVerdict upsert_verdict(const std::optional<StoredRecord>& existing,
                             const UpsertRequest& request);

struct SubscriptionEntry {
  std::string id;
  std::string record_type;
  int options = 0;
};

class StoreSession {
 public:
  virtual ~StoreSession() = default;

  // Starts the transaction of a write, in which no other writer of the same records can run,
  // waiting at most until shortly before `deadline`.
  virtual StoreStatus begin_write(const Deadline& deadline) = 0;
  // The one folder whose files the store's records may name as their asset files.
  virtual std::filesystem::path asset_folder() const = 0;
  // Commits, then lets the other processes on the container know when something was written.
  virtual StoreStatus commit() = 0;
  virtual void rollback() = 0;

  // The record of that name; nothing when there is none.
  virtual StoreResult<std::optional<StoredRecord>> find_record(const std::string& record_name) = 0;
  // Inside begin_write: stores the fields on the existing record (`existing`, its type kept) or
  // on a new record of `record_type`; answers the new change tag.
  virtual StoreResult<std::string> save_record(const std::string& record_type,
                                               const std::string& record_name,
                                               const std::optional<StoredRecord>& existing,
                                               const RecordFields& fields) = 0;
  // A whole write (its own transaction) that looks the record up and saves it when
  // upsert_verdict says so. By default the steps above, with the look-up bounded by `deadline`
  // and the save by a deadline of its own.
  virtual Result<UpsertOutcome, UpsertError> upsert(const UpsertRequest& request,
                                                    const Deadline& deadline);

  // Inside begin_write: deletes those of the named records that exist.
  virtual StoreStatus delete_records(const std::vector<std::string>& record_names) = 0;

  // Every record of the type (of the workspace, when given) in creation order, read in pages in
  // one snapshot; `deadline` is checked between pages (a time-out when it passes).
  virtual StoreStatus query(const std::string& record_type,
                            const std::optional<std::string>& workspace_id,
                            const Deadline& deadline,
                            const std::function<void(const StoredRecord&)>& each) = 0;

  // The records of the workspace (of every type, with a payload) written since `since`, a
  // position an earlier call answered, and the names of those deleted or moved out of it
  // since; every record of the workspace when `since` is empty. One snapshot, checked against
  // `deadline` between pages.
  virtual StoreResult<WorkspaceChanges> changes(const std::string& workspace_id,
                                                const std::string& since,
                                                const Deadline& deadline) = 0;

  // The ids of every subscription (empty ones left out), read before `deadline`.
  StoreResult<std::set<std::string>> subscription_ids(const Deadline& deadline);
  // Inside begin_write: adds each subscription that is not there yet.
  virtual StoreStatus add_subscriptions(const std::vector<SubscriptionEntry>& subscriptions) = 0;

  // The newest feed entry's number (0 when the feed is empty), the entries after `after`, and
  // every subscription.
  virtual StoreResult<int64_t> feed_head() = 0;
  virtual StoreResult<std::vector<FeedEntry>> feed_since(int64_t after) = 0;
  virtual StoreResult<std::vector<SubscriptionEntry>> subscriptions() = 0;

 protected:
  // Bounds the reads that follow by `deadline`.
  virtual void read_before(const Deadline& deadline) = 0;
};

// The feed position that `since` (a position an earlier answer gave: "{instance}:{number}") names
// in the feed of the container `instance`, whose entries now run from `oldest` to `head`; nothing
// when it belongs to another container or the feed no longer reaches back to it.
std::optional<int64_t> feed_position_after(const std::string& since, const std::string& instance,
                                           int64_t head, int64_t oldest);

// A session on the container, whichever kind it is.
StoreResult<std::unique_ptr<StoreSession>> open_store(const ContainerLocation& container,
                                                      const Deadline& deadline);

}  // namespace kestova::cloudkit
