/*
 * Answers all three provider calls with a failure; only synchronizing looks at the store, and just
 * to put the number of pending changes into its message.
 */
#include "icloud/unconfigured_provider.h"

#include <string>

#include "sync/sync_repository.h"

namespace kestova {

Result<UploadSummary> UnconfiguredCloudKitProvider::synchronize(SyncRepository& store,
                                                                std::chrono::milliseconds,
                                                                const SyncProgress&) const {
  auto pending = store.pending_change_count();
  // A count that cannot be read returns the store's own error, so the message never carries a
  // made-up number.
  if (!pending.ok()) return pending.error();
  return fail(std::string(kCloudKitNotConfigured) + " " + std::to_string(*pending) +
              " local change(s) are safely queued.");
}

Result<std::vector<CloudRecord>> UnconfiguredCloudKitProvider::fetch_records(
    const std::filesystem::path&, const std::string&, const std::optional<std::string>&) const {
  return fail(kCloudKitNotConfigured);
}

Status UnconfiguredCloudKitProvider::delete_records(const std::vector<std::string>&) const {
  return fail(kCloudKitNotConfigured);
}

}  // namespace kestova
