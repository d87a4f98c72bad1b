/*
 * Links a configured root to an iCloud workspace or takes that link away, changing only local
 * stores and leaving the upload to a delayed background sync. Both operations resolve the path to
 * a configured root first and look up its workspace id. Adding then links and takes snapshots.
 * Removing swaps the workspace's sync rows for one tombstone, restores the change tag the upload
 * needs, and only then forgets the link. The steps are not rolled back, so their order decides
 * what state a failure leaves.
 */
#include "workspaces/root_linking.h"

#include <algorithm>
#include <chrono>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "sync/payloads.h"
#include "sync/snapshots.h"
#include "sync/sync_log.h"

namespace kestova {
namespace {

// States the delay that request_sync passes as a number; the two must be changed together.
constexpr char kQueuedMessage[] = "Local change queued; waiting 5 seconds for more changes.";

// The canonical form of the path, when it is one of the configured roots; else `not_root`.
Result<fs::path> configured_root(const LibraryContext& library, const std::string& folder_path,
                                 const char* not_root) {
  // A NUL would end the text early at the system call and name another folder.
  if (folder_path.find('\0') != std::string::npos) return fail("Invalid path.");
  std::error_code ec;
  // Links are resolved before the comparison with the roots, so another spelling of a root's path
  // is accepted and the callers go on with one form.
  fs::path root = fs::canonical(fs::path(folder_path), ec);
  if (ec) return fail(error_text(ec));
  const auto roots = load_folder_roots(library.data_dir);
  if (std::none_of(roots.begin(), roots.end(),
                   [&](const fs::path& r) { return paths_equal(r, root); })) {
    return fail(not_root);
  }
  return root;
}

void request_sync(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                  const LibraryContext& library, WatchState& watch_state) {
  engine.schedule_background_sync_after(library, app, watch_state.background_sync_request, false,
                                        std::chrono::seconds(5), kQueuedMessage);
}

}  // namespace

Result<std::vector<FolderNode>> add_root_to_icloud(const std::shared_ptr<AppHandle>& app,
                                                   SyncEngine& engine,
                                                   const LibraryContext& library,
                                                   WatchState& watch_state,
                                                   const std::string& folder_path) {
  auto root =
      configured_root(library, folder_path, "Only a local root folder can be added to iCloud.");
  if (!root.ok()) return root.error();
  auto linked = synced_workspace_id_for_path(library, *root);
  if (!linked.ok()) return linked.error();
  // A root that is already linked keeps its id, so adding it again does not start a second
  // workspace; it only takes the snapshots and asks for a sync.
  if (!*linked) {
    if (Status s = link_workspace_root(library, new_uuid_v4(), *root); !s.ok()) {
      return fail(s.message());
    }
  }
  // The link must exist before this runs. If it fails, the link stays, and another attempt finds
  // it and goes straight to the snapshots.
  if (Status s = record_all_workspace_snapshots(engine, library); !s.ok()) {
    log_icloud_error(library, kPrepareFolderLabel, s.message());
    return fail(s.message());
  }
  request_sync(app, engine, library, watch_state);
  return get_trees(library);
}

Result<std::vector<FolderNode>> remove_root_from_icloud(const std::shared_ptr<AppHandle>& app,
                                                        SyncEngine& engine,
                                                        const LibraryContext& library,
                                                        WatchState& watch_state,
                                                        const std::string& folder_path) {
  auto root =
      configured_root(library, folder_path, "Only a local root folder can be removed from iCloud.");
  if (!root.ok()) return root.error();
  auto linked = synced_workspace_id_for_path(library, *root);
  if (!linked.ok()) return linked.error();
  if (!*linked) return fail("This local root is not linked to iCloud.");
  const std::string workspace_id = **linked;
  SyncRepository& store = engine.repository();

  // The tombstone replaces the Workspace record iCloud holds, so it must go up from that
  // record's change tag: without it the server refuses the upload as a conflict, every time.
  auto confirmed = store.confirmed_record(kWorkspaceEntity, workspace_id);
  if (!confirmed.ok()) return confirmed.error();
  // Clears the rows before the tombstone is recorded; in the other order the new change could be
  // removed along with them.
  if (Status s = store.remove_workspace_rows(workspace_id); !s.ok()) return fail(s.message());
  // Carries no name or path: the id says what is deleted, and isDeleted makes the workspace
  // listing and the inventory skip the record.
  const json tombstone = {{"syncVersion", "2"}, {"id", workspace_id}, {"isDeleted", true}};
  // The id is passed twice because a Workspace record is both the entity that changes and the
  // workspace it belongs to.
  if (Status s = store.record_entity_change(kWorkspaceEntity, workspace_id, workspace_id, *root,
                                            tombstone);
      !s.ok()) {
    return fail(s.message());
  }
  // Empty when no confirmed record is stored for the workspace; then there is no tag to put back
  // and the tombstone is queued without one.
  if (*confirmed) {
    if (Status s = store.record_remote_change_tag(
            kWorkspaceEntity, workspace_id, (*confirmed)->change_tag, (*confirmed)->payload_json);
        !s.ok()) {
      return fail(s.message());
    }
  }
  // Comes after the tombstone is stored, so a failure in the steps above leaves the root linked
  // and its workspace id can still be found.
  if (Status s = forget_identity(library, IdentityKind::kWorkspace, workspace_id); !s.ok()) {
    return fail(s.message());
  }
  // Counted after the link is forgotten, so the removed workspace is not included. With two linked
  // roots, the first removal leaves one and keeps the metadata definitions; the second leaves none
  // and clears them.
  auto remaining = linked_workspace_ids(library);
  if (!remaining.ok()) return remaining.error();
  if (remaining->empty()) {
    if (Status s = store.clear_metadata_definitions(); !s.ok()) return fail(s.message());
  }
  // The app handle may be null; the removal is complete without the debug line.
  if (app) {
    emit_sync_debug(*app, "iCloud removal queued for " + path_text(*root) + "; local folder kept.");
  }
  // Asked for last, once the tombstone and its tag are stored, so the sync finds the finished
  // change.
  request_sync(app, engine, library, watch_state);
  return get_trees(library);
}

}  // namespace kestova
