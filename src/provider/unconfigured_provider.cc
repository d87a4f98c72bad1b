/*
 * Turns every remote operation into an error built from one shared reason text. The upload pass
 * alone touches the store, to count the changes waiting there; fetch and delete ignore their
 * arguments.
 */
#include "provider/unconfigured_provider.h"

#include <string>

#include "sync/sync_repository.h"

namespace kestova {

Result<UploadSummary> UnconfiguredCloudKitProvider::synchronize(SyncRepository& store,
                                                                std::chrono::milliseconds,
                                                                const SyncProgress&) const {
  auto pending = store.pending_change_count();
  // A failed count is answered with the store's own error, so the message never carries a made-up
  // number.
  if (!pending.ok()) return pending.error();
  return fail(reason() + " " + std::to_string(*pending) + " local change(s) are safely queued.");
}

Result<std::vector<CloudRecord>> UnconfiguredCloudKitProvider::fetch_records(
    const std::filesystem::path&, const std::string&, const std::optional<std::string>&) const {
  return fail(reason());
}

Status UnconfiguredCloudKitProvider::delete_records(const std::vector<std::string>&) const {
  return fail(reason());
}

const std::string& UnconfiguredCloudKitProvider::reason() const {
  // Never freed: a sync pass may still ask while the process ends.
  static const std::string& not_configured = *new std::string(kCloudKitNotConfigured);
  // Both branches are lvalues of one type, so the returned reference never points at a temporary.
  return problem_ ? *problem_ : not_configured;
}

}  // namespace kestova
