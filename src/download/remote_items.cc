/*
 * Checks downloaded paths against the root, builds the folders leading to them, and removes or
 * rebinds the item standing at a path. The disk, the identity store and the sync state store
 * change in separate steps, so the order inside each function decides what a failure leaves
 * behind: a file goes before its identity, and a new id is bound before the rows of the old one
 * go.
 */
#include "download/remote_items.h"

#include <climits>
#include <system_error>

#include <unistd.h>

#include "base/paths.h"
#include "base/sqlite.h"
#include "library/identity_store.h"
#include "library/own_writes.h"
#include "sync/payloads.h"

namespace kestova {

namespace {

// The switch has no default, so a compiler can warn when a new kind is added without an entity
// type.
const char* entity_type_of(IdentityKind kind) {
  switch (kind) {
    case IdentityKind::kFolder:
      return kFolderEntity;
    case IdentityKind::kNote:
      return kNoteEntity;
    case IdentityKind::kAsset:
      return kAssetEntity;
    case IdentityKind::kWorkspace:
      break;
  }
  return kWorkspaceEntity;
}

}  // namespace

// The spelled path is compared first, then its parent with links resolved. With root /r and /r/a
// linking to /x, the path /r/a/n.md passes the first test but resolves to /x/n.md and is refused.
// The parent need not exist yet; one that cannot be resolved counts as outside.
bool lies_inside_root(const fs::path& root, const fs::path& path) {
  if (!path_starts_with(path, root)) return false;
  if (paths_equal(path, root)) return true;
  const auto parent = path_parent(path);
  const auto name = path_file_name(path);
  if (!parent || !name) return false;
  std::error_code ec;
  const fs::path real_parent = fs::weakly_canonical(*parent, ec);
  if (ec) return false;
  return path_starts_with(real_parent / *name, root);
}

Status check_path_fits(const fs::path& root, const fs::path& path) {
  // pathconf answers -1 both for an error and for no fixed limit; NAME_MAX stands in for either.
  const long name_max = ::pathconf(root.c_str(), _PC_NAME_MAX);
  const size_t longest = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
  // The comparison is strict because PATH_MAX counts the terminating null. Sizes here are bytes,
  // not characters: 128 two-byte letters make a name of 256, too long where the limit is 255.
  bool fits = path.native().size() < PATH_MAX;
  for (const fs::path& component : path) fits = fits && component.native().size() <= longest;
  if (fits) return {};
  return fail(error_text(std::make_error_code(std::errc::filename_too_long)));
}

Status create_folders_inside_root(const LibraryContext& library, const fs::path& root,
                                  const fs::path& dir, std::string_view outside, bool suppress) {
  if (Status s = check_path_fits(root, dir); !s.ok()) return s;
  const auto below = path_strip_prefix(dir, root);
  if (!below) return fail(std::string(outside));
  fs::path current = root;
  for (const fs::path& component : *below) {
    if (component.empty() || component == ".") continue;
    // The prefix was compared by spelling alone, so a ".." further down could still climb out of
    // the root.
    if (component == "..") return fail(std::string(outside));
    current /= component;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    // Tested before `ec`, since the library may set the error code for a missing path as well.
    if (status.type() == fs::file_type::not_found) {
      if (suppress) suppress_watch_events(library, current);
      fs::create_directory(current, ec);
      if (ec) return fail(error_text(ec));
      continue;
    }
    if (ec) return fail(error_text(ec));
    if (status.type() == fs::file_type::symlink) {
      // A link whose target is missing fails here. `current` keeps the link's own name, so deeper
      // components are still looked up through the link.
      const fs::path target = fs::canonical(current, ec);
      if (ec) return fail(error_text(ec));
      if (!path_starts_with(target, root)) return fail(std::string(outside));
      if (!fs::is_directory(target, ec)) {
        return fail(error_text(std::make_error_code(std::errc::not_a_directory)));
      }
      continue;
    }
    if (status.type() != fs::file_type::directory) {
      return fail(error_text(std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return {};
}

// The identity goes last, so that a file that could not be deleted can still be found by its id on
// another try. An item already gone from disk matches neither branch and just loses its identity;
// so does a folder that stays because it holds items.
Result<bool> remove_local_synced_item(const LibraryContext& library, IdentityKind kind,
                                      const std::string& id, const fs::path& root) {
  auto found = path_for_identity(library, kind, id);
  if (!found.ok()) return found.error();
  if (!*found) return true;
  const fs::path& path = **found;
  if (!lies_inside_root(root, path)) return false;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (kind == IdentityKind::kFolder) {
    // The root itself is kept even when empty.
    if (!paths_equal(path, root) && status.type() == fs::file_type::directory) {
      fs::remove(path, ec);  // only an empty folder goes; one still holding items stays
    }
  } else if (status.type() == fs::file_type::regular || status.type() == fs::file_type::symlink) {
    // Announced before the deletion, as the watcher may report it at once. For a link, the link is
    // removed and its target stays.
    suppress_watch_events(library, path);
    // A false result without an error means the file had already gone, which counts as done.
    if (!fs::remove(path, ec) && ec) return fail(error_text(ec));
  }
  if (Status s = forget_identity(library, kind, id); !s.ok()) return fail(s.message());
  return true;
}

namespace {

// Deletes the rows of one entity from sync_outbox and sync_entities in one transaction.
Status delete_entity_rows(SyncEngine& engine, const char* entity_type, const std::string& id) {
  return engine.repository().with_connection(
      kReconcileRepositoryMessage, [&](Database& db) -> Status {
        auto tx = Transaction::begin(db);
        if (!tx.ok()) return tx.status();
        for (const char* sql :
             {"DELETE FROM sync_outbox WHERE entity_type = ?1 AND entity_id = ?2",
              "DELETE FROM sync_entities WHERE entity_type = ?1 AND entity_id = ?2"}) {
          auto statement = db.prepare(sql);
          if (!statement.ok()) return statement.status();
          if (Status s = statement->bind(1, entity_type).bind(2, id).run(); !s.ok()) return s;
        }
        // Every failure above returns before this commit, which covers both tables together.
        return (*tx)->commit();
      });
}

}  // namespace

Status forget_remote_deleted_item(SyncEngine& engine, IdentityKind kind, const std::string& id) {
  return delete_entity_rows(engine, entity_type_of(kind), id);
}

// With id A at the path and B arriving, B replaces A and then A's rows go; if the binding fails,
// A's rows are untouched. A path that is free or already carries B goes straight to the last call.
Status reconcile_remote_item(SyncEngine& engine, const LibraryContext& library, IdentityKind kind,
                             const std::string& remote_id, const fs::path& path) {
  auto held = find_identity(library, kind, path);
  if (!held.ok()) return held.status();
  if (*held && **held != remote_id) {
    // The path takes its new id before the old id's rows go: a capture that looked the old id up
    // and records it meanwhile then either finds the identities changed and records nothing, or
    // recorded before this removal, which takes its rows too.
    if (Status s = bind_identity(library, kind, path, remote_id, /*replace=*/true); !s.ok()) {
      return s;
    }
    return delete_entity_rows(engine, entity_type_of(kind), **held);
  }
  // Without replacing, an id that took the path after the lookup above is reported as a conflict
  // instead of being overwritten.
  return bind_identity(library, kind, path, remote_id, /*replace=*/false);
}

}  // namespace kestova
