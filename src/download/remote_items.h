// Single local items received from iCloud: putting a downloaded path on disk without leaving
// the root, deleting an item deleted in iCloud, and telling the identity store (and, when a
// different local item stood at the path, the sync state store) which item a path now carries.
//
// Threads: any thread that may block on the file system. No lock is held across calls; the
// identity store's and the sync state store's locks are taken inside each of their operations,
// never both at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace fs = std::filesystem;

inline constexpr char kReconcileRepositoryMessage[] =
    "Could not reconcile the local sync repository.";

// True when `path`, with every link in its folders resolved (the last component itself is not
// followed), lies inside `root` (canonical), compared by components.
bool lies_inside_root(const fs::path& root, const fs::path& path);

// Succeeds when the file system under `root` can hold `path`: no component longer than the
// names it allows, the whole path within the system's limit. Checked before anything is
// created for a downloaded item, so that a path that cannot be made leaves no folders behind.
// Error: the system's text for a name that is too long.
Status check_path_fits(const fs::path& root, const fs::path& path);

// Makes sure the folder `dir` (at or below the canonical `root`) exists, walking down from the
// root one component at a time: a missing folder is created (0777 before the umask, after
// suppress_watch_events for it when `suppress`), a link is followed only when it resolves to a
// folder inside the root. `outside` is the error for a component that resolves outside the
// root; nothing is then created there or below it. A `dir` that check_path_fits refuses creates
// nothing. Other failures: the file system's text.
Status create_folders_inside_root(const LibraryContext& library, const fs::path& root,
                                  const fs::path& dir, std::string_view outside, bool suppress);

// Carries out a deletion received from iCloud of the folder, note or asset `id`. True when
// handled (also when no path carries the id: nothing is touched); false when its path lies
// outside `root` (left alone). A folder is removed only when empty (a failure is ignored); a note
// or asset file is deleted after suppress_watch_events, a failure being the result with the
// identity kept. Then the identity is forgotten.
Result<bool> remove_local_synced_item(const LibraryContext& library, IdentityKind kind,
                                      const std::string& id, const fs::path& root);

// After a deletion received from iCloud was carried out: the entity's rows (its last known state
// and any queued change) leave the sync state store, so that no later snapshot finds it missing
// and sends the deletion back up. Errors: kReconcileRepositoryMessage, the database's text.
Status forget_remote_deleted_item(SyncEngine& engine, IdentityKind kind, const std::string& id);

// After a downloaded item was put at `path`: the identity store maps `path` (and no other path)
// to `remote_id`. When `path` carried a different local identifier, that item's rows of the
// kind's entity type are deleted from the sync state store after, in one transaction. Errors:
// the identity store's sentences, kReconcileRepositoryMessage, the database's text, "The synced
// item conflicts with a different local item at the same path." when another identifier took
// the path meanwhile, the save's text.
Status reconcile_remote_item(SyncEngine& engine, const LibraryContext& library, IdentityKind kind,
                             const std::string& remote_id, const fs::path& path);

}  // namespace kestova
