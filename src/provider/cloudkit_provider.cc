/*
 * Forwards the provider interface to the functions that work with the CloudKit bridge, and chooses
 * which provider the program gets. The class adds no state or retries of its own, and only the
 * change fetch is reshaped to fit the interface.
 */
#include "provider/cloudkit_provider.h"

#include "container/cloudkit_bridge.h"
#include "container/container.h"
#include "provider/cloudkit_records.h"
#include "provider/cloudkit_upload.h"
#include "provider/unconfigured_provider.h"

namespace kestova {

Result<UploadSummary> CloudKitProvider::synchronize(SyncRepository& store,
                                                    std::chrono::milliseconds retry_delay,
                                                    const SyncProgress& progress) const {
  return upload_ready_changes(store, retry_delay, progress);
}

Result<std::vector<CloudRecord>> CloudKitProvider::fetch_records(
    const std::filesystem::path& dir, const std::string& record_type,
    const std::optional<std::string>& workspace_id) const {
  return fetch_cloudkit_records(dir, record_type, workspace_id);
}

Status CloudKitProvider::delete_records(const std::vector<std::string>& record_names) const {
  return delete_cloudkit_records(record_names);
}

Result<std::optional<RecordChanges>> CloudKitProvider::fetch_record_changes(
    const std::filesystem::path& dir, const std::string& workspace_id,
    const std::string& change_token) const {
  auto changes = fetch_cloudkit_record_changes(dir, workspace_id, change_token);
  if (!changes.ok()) return changes.error();
  // The outer optional is filled on each success, so this provider answers with changes or an
  // error, not with an empty result.
  return std::optional<RecordChanges>(std::move(*changes));
}

std::unique_ptr<const SyncProvider> choose_sync_provider() {
  // Availability is asked at the time of the call; a provider already handed out stays as it is.
  if (notes_cloudkit_is_available()) return std::make_unique<CloudKitProvider>();
  return std::make_unique<UnconfiguredCloudKitProvider>(cloudkit::container_problem());
}

}  // namespace kestova
