// The provider that works through the CloudKit bridge (container/cloudkit_bridge.h). It is
// chosen (choose_sync_provider, unconfigured_provider.h) when the bridge reports the program's
// container available. Stateless; safe from any thread; every bridge call blocks the calling
// thread for at most the bridge's waits.
#pragma once

#include "sync/sync_provider.h"

namespace kestova {

// The identifier of the program's container, passed to every bridge call.
inline constexpr char kCloudKitContainerIdentifier[] = "iCloud.com.orvanto.kestova";

class CloudKitProvider final : public SyncProvider {
 public:
  const char* provider_name() const override { return "cloudkit"; }
  bool is_configured() const override { return true; }
  // upload_ready_changes (cloudkit_upload.h).
  Result<UploadSummary> synchronize(SyncRepository& store, std::chrono::milliseconds retry_delay,
                                    const SyncProgress& progress) const override;
  Result<std::vector<CloudRecord>> fetch_records(
      const std::filesystem::path& dir, const std::string& record_type,
      const std::optional<std::string>& workspace_id) const override;  // cloudkit_records.h
  Status delete_records(const std::vector<std::string>& record_names) const override;
  Result<std::optional<RecordChanges>> fetch_record_changes(
      const std::filesystem::path& dir, const std::string& workspace_id,
      const std::string& change_token) const override;  // cloudkit_records.h
};

}  // namespace kestova
