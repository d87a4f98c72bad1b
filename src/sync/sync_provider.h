// The one door from the sync engine to a remote store. Every remote operation goes through a
// SyncProvider held by the process's SyncCoordinator; src/provider implements the providers (the
// CloudKit one, and the unconfigured one that refuses every remote operation while local
// changes stay queued). The interface lives here, below src/provider, because the sync engine
// calls it and dependencies point down only.
//
// Threads: a provider keeps no state between calls and may be called from several threads at
// once; it takes no lock of its own (callers that must not overlap a sync pass hold the sync
// lock themselves).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kestova {

class SyncRepository;

// The outcome of one upload pass.
struct UploadSummary {
  // One message per change that could not be uploaded, in processing order.
  std::vector<std::string> failures;
  // Changes the server stored in this pass (not those it already held unchanged).
  uint64_t uploaded = 0;
  // Changes refused because the record changed remotely first; they stay queued.
  uint64_t deferred_conflicts = 0;
};

// One record fetched from the remote store.
struct CloudRecord {
  std::string payload_json;  // exactly as stored in the record
  std::optional<std::string> asset_path;
  std::optional<std::string> entity_id;
  std::optional<std::string> record_name;
  std::optional<std::string> record_change_tag;

  bool operator==(const CloudRecord&) const = default;
};

// What changed in one workspace since a change token (SyncProvider::fetch_record_changes).
struct RecordChanges {
  std::string change_token;  // names this answer, for the next call
  // `records` holds every record of the workspace (no token was given, or the remote store could
  // no longer answer from it): whatever the caller kept from earlier answers is void.
  bool complete = false;
  // Present now, in creation order: (record type, record).
  std::vector<std::pair<std::string, CloudRecord>> records;
  // No longer in the workspace since the token (or deleted and made again: then in `records`
  // too, standing after every older record).
  std::vector<std::string> deleted_record_names;
};

// Called after each change an upload pass handled, with (done, total).
using SyncProgress = std::function<void(uint64_t done, uint64_t total)>;

class SyncProvider {
 public:
  virtual ~SyncProvider() = default;

  // "cloudkit" for every provider; shown as the provider of the sync status.
  virtual const char* provider_name() const = 0;
  // False when remote operations cannot work in this process.
  virtual bool is_configured() const = 0;
  // Why remote operations cannot work when a container is named but unusable; none otherwise.
  virtual std::optional<std::string> configuration_problem() const { return std::nullopt; }
  // Uploads the changes ready after `retry_delay` (upload_ready_changes_after), marking each
  // uploaded or failed in `store`. An error means the pass could not run or the store failed.
  virtual Result<UploadSummary> synchronize(SyncRepository& store,
                                            std::chrono::milliseconds retry_delay,
                                            const SyncProgress& progress) const = 0;
  // Every record of `record_type`, restricted to the workspace when one is given. `dir` (the data
  // folder) holds the temporary query file.
  virtual Result<std::vector<CloudRecord>> fetch_records(
      const std::filesystem::path& dir, const std::string& record_type,
      const std::optional<std::string>& workspace_id) const = 0;
  // Deletes the named records; names that do not exist count as deleted.
  virtual Status delete_records(const std::vector<std::string>& record_names) const = 0;
  // The records of every type of the workspace written since `change_token` (every record when
  // it is empty), and the names of those gone since. Nothing when the provider cannot answer by
  // change: the caller then reads each type with fetch_records.
  virtual Result<std::optional<RecordChanges>> fetch_record_changes(
      const std::filesystem::path& dir, const std::string& workspace_id,
      const std::string& change_token) const {
    (void)dir, (void)workspace_id, (void)change_token;
    return std::optional<RecordChanges>();
  }
};

// Holds the provider chosen once at start-up; it is never replaced.
struct SyncCoordinator {
  std::unique_ptr<const SyncProvider> provider;
};

}  // namespace kestova
