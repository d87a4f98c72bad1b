// The providers of remote sync, and the choice between them made once at start-up.
//
// UnconfiguredCloudKitProvider stands in when this process may not use the iCloud container: it
// answers every remote operation with a fixed error (or, when a container is named but cannot be
// used, with what is wrong with it) and never marks, changes or removes outbox rows, so local
// changes stay safely queued. Immutable; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sync/sync_provider.h"

namespace kestova {

inline constexpr char kCloudKitNotConfigured[] = "CloudKit sync is not configured for this build.";

class UnconfiguredCloudKitProvider final : public SyncProvider {
 public:
  UnconfiguredCloudKitProvider() = default;
  // `problem`: why the named container cannot be used, said instead of the fixed error.
  explicit UnconfiguredCloudKitProvider(std::optional<std::string> problem)
      : problem_(std::move(problem)) {}

  const char* provider_name() const override { return "cloudkit"; }
  bool is_configured() const override { return false; }
  std::optional<std::string> configuration_problem() const override { return problem_; }
  // Always fails: "CloudKit sync is not configured for this build. {n} local change(s) are safely
  // queued." with the pending change count (the container's problem in place of the first
  // sentence when there is one), or the store's error when counting fails. Never calls `progress`.
  Result<UploadSummary> synchronize(SyncRepository& store, std::chrono::milliseconds retry_delay,
                                    const SyncProgress& progress) const override;
  Result<std::vector<CloudRecord>> fetch_records(
      const std::filesystem::path& dir, const std::string& record_type,
      const std::optional<std::string>& workspace_id) const override;
  Status delete_records(const std::vector<std::string>& record_names) const override;

 private:
  const std::string& reason() const;

  std::optional<std::string> problem_;
};

// The provider for this process, chosen once while LibraryContext is built: the CloudKit provider
// when the iCloud container is available to this process (notes_cloudkit_is_available), otherwise
// the unconfigured one, told what is wrong with a container that is named but cannot be used.
std::unique_ptr<const SyncProvider> choose_sync_provider();

}  // namespace kestova
