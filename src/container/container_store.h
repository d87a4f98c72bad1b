// The container's storage: one SQLite database in WAL mode ("container.sqlite3") beside a folder
// of asset files ("assets/"). Records carry their type, name, entity and workspace ids, payload,
// revision, times, asset file and a change tag that is new on every save; subscriptions; and a
// change feed in which every write names the process that made it, so that the other processes
// on the container can be told (notifications.h) and a process is never told of its own writes.
//
// Asset files are written once (temporary file, fsync, rename, read-only) and never changed; a
// file that a save or deletion stops using stays for an hour, so that a reader holding its path
// from a query still finds the same bytes.
//
// A damaged database is reported, never replaced or repaired. A lock that another process holds
// past the busy timeout (below the operation's deadline) is reported as a time-out.
//
// Threads: a session is used by one thread; sessions of any threads and processes may run at
// once (connections are pooled per process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "container/cloudkit_error.h"
#include "container/container.h"
#include "container/container_files.h"
#include "container/record_store.h"

namespace kestova::cloudkit {

inline constexpr char kDatabaseFile[] = "container.sqlite3";

class ContainerSession final : public StoreSession {
 public:
  // A session on the container's database (created when the folder holds none yet). Fails as
  // an unreachable container when the folder is missing, as damaged when the file is not a
  // usable database, as a time-out when the schema could not be set up before `deadline`.
  static StoreResult<std::unique_ptr<ContainerSession>> open(const std::filesystem::path& container,
                                                             const Deadline& deadline);
  ~ContainerSession() override;  // rolls back an unfinished transaction; returns the connection
  ContainerSession(const ContainerSession&) = delete;
  ContainerSession& operator=(const ContainerSession&) = delete;

  const std::filesystem::path& container() const { return container_; }
  std::filesystem::path asset_folder() const override { return container_ / kAssetFolder; }

  // Takes the database's write lock (an immediate transaction), waiting at most until shortly
  // before `deadline`.
  StoreStatus begin_write(const Deadline& deadline) override;
  // Commits, then wakes the watchers when something was written.
  StoreStatus commit() override;
  void rollback() override;

  StoreResult<std::optional<StoredRecord>> find_record(const std::string& record_name) override;
  // Inside begin_write: stores the fields on the existing record (`existing`, its type kept) or
  // on a new record of `record_type`; answers the new change tag.
  StoreResult<std::string> save_record(const std::string& record_type,
                                       const std::string& record_name,
                                       const std::optional<StoredRecord>& existing,
                                       const RecordFields& fields) override;
  // Inside begin_write: deletes those of the named records that exist.
  StoreStatus delete_records(const std::vector<std::string>& record_names) override;

  // Every record of the type (of the workspace, when given) in creation order, read in pages in
  // one snapshot; `deadline` is checked between pages (a time-out when it passes).
  StoreStatus query(const std::string& record_type, const std::optional<std::string>& workspace_id,
                    const Deadline& deadline,
                    const std::function<void(const StoredRecord&)>& each) override;

  // The records of the workspace (of every type, with a payload) written since `since`, a
  // position an earlier call answered, and the names of those deleted or moved out of it
  // since; every record of the workspace when `since` is empty. One snapshot, checked against
  // `deadline` between pages.
  StoreResult<WorkspaceChanges> changes(const std::string& workspace_id, const std::string& since,
                                        const Deadline& deadline) override;

  // Inside begin_write: adds each subscription that is not there yet.
  StoreStatus add_subscriptions(const std::vector<SubscriptionEntry>& subscriptions) override;

  // The newest feed entry's number (0 when the feed is empty), the entries after `after`, and
  // every subscription.
  StoreResult<int64_t> feed_head() override;
  StoreResult<std::vector<FeedEntry>> feed_since(int64_t after) override;
  StoreResult<std::vector<SubscriptionEntry>> subscriptions() override;

  struct Connection;

 private:
  ContainerSession(std::filesystem::path container, std::unique_ptr<Connection> connection);
  // The failure the connection's latest error stands for.
  StoreError failure() const;
  void set_busy_timeout(const Deadline& deadline);
  void read_before(const Deadline& deadline) override { set_busy_timeout(deadline); }
  StoreStatus begin(Transaction::Kind kind);
  StoreStatus append_feed(const std::string& record_type, const std::string& record_name,
                          int change);
  // The name of this container's database, given on first need.
  StoreResult<std::string> instance_id(const Deadline& deadline);
  StoreStatus retire_asset(const std::optional<std::string>& asset_file);
  void collect_retired_assets();

  std::filesystem::path container_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Transaction> transaction_;  // the open transaction, read or write
  bool wrote_ = false;  // the open transaction changed something
  bool assets_retired_ = false;
  std::vector<std::filesystem::path> new_asset_files_;  // removed again if the write rolls back
};

}  // namespace kestova::cloudkit
