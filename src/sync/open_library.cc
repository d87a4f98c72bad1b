/*
 * Opens the sync database under the data folder, builds the shared library state and the sync
 * engine around it, and prunes stale rows last. Each step returns at its first error, so a caller
 * gets either a complete library or none.
 */
#include "sync/open_library.h"

#include <system_error>

#include "library/identity_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_repository.h"

namespace kestova {

Result<OpenedLibrary> open_library(std::filesystem::path data_dir, LaunchMode launch_mode,
                                   std::unique_ptr<const SyncProvider> provider,
                                   SyncEngineOptions options) {
  auto identities = load_identity_store(data_dir);

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(error_text(ec));

  // The path goes with the text: whoever reads it at start-up must know which file to look at.
  const std::filesystem::path database = data_dir / kSyncDatabaseFile;
  auto repository = SyncRepository::open(database);
  if (!repository.ok()) return fail(database.native() + ": " + repository.message());

  LibraryContext library{
      .data_dir = std::move(data_dir),
      .launch_mode = std::move(launch_mode),
      .identity_store = std::move(identities),
  };
  auto coordinator = std::make_shared<SyncCoordinator>(SyncCoordinator{std::move(provider)});
  // The repository is passed without a move because the pruning below still uses it.
  auto engine = std::make_shared<SyncEngine>(library, *repository, std::move(coordinator),
                                             std::move(options));
  library.sync = engine;

  auto linked = linked_workspace_ids(library);
  // Without the full list of linked workspaces there must be no pruning, as rows of workspaces
  // still in use could be dropped.
  if (!linked.ok()) return linked.error();
  if (Status s = (*repository)->prune_unlinked_workspaces(std::move(*linked)); !s.ok()) {
    return fail(s.message());
  }
  return OpenedLibrary{std::move(library), std::move(engine)};
}

}  // namespace kestova
