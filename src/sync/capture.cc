/*
 * Turns folders, attachments and the notes metadata into entity rows of the sync repository, which
 * is handed the payload built here from the current state. A folder or attachment is first placed
 * under a configured root, since its payload carries the path relative to that root; an attachment
 * is then hashed as well. Metadata goes in as one definitions row followed by a row per folder and
 * note entry, and rows whose entry is gone are emptied afterwards. The JSON comparison at the end
 * of the helpers stands apart from this path and touches no store.
 */
#include "sync/capture.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "sync/payloads.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace {

// Looks the root up from the data folder on each call, which suits single captures; the folder
// batch loads the root list once instead. `outside_message` becomes the caller's error when no
// root holds the path.
Result<std::string> relative_path_in_root(const LibraryContext& library, const fs::path& path,
                                          const char* outside_message) {
  const auto root = configured_root_for_path(library.data_dir, path);
  if (!root) return fail(outside_message);
  return workspace_relative_path(*root, path);
}

struct FileDigest {
  uint64_t size = 0;
  std::string sha256;
};

// Size and hash come from the same open descriptor, so a file put in place under the same path
// meanwhile cannot mix its size with the other's hash.
Result<FileDigest> digest_file(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) return opened.error();
  const int fd = *opened;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  Sha256 hash;
  Status read = read_to_end(fd, [&](std::string_view piece) {
    hash.update(piece);
    return Status::Ok();
  });
  ::close(fd);
  if (!read.ok()) return read.error();
  return FileDigest{static_cast<uint64_t>(st.st_size), hash.finish_hex()};
}

// Records the entries of one metadata map ("folders" or "notes") and clears the live rows whose
// id has left it.
Status record_metadata_entries(SyncEngine& engine, const LibraryContext& library,
                               const json& metadata, const char* member, IdentityKind kind,
                               const char* entity_type) {
  SyncRepository& repository = engine.repository();
  const json* entries = nullptr;
  // A missing or non-object member leaves `entries` null: nothing is recorded, and the second loop
  // then empties every live row of this type.
  if (const auto it = metadata.find(member); it != metadata.end() && it->is_object()) {
    entries = &*it;
  }
  if (entries != nullptr) {
    for (const auto& [id, value] : entries->items()) {
      auto path = path_for_identity(library, kind, id);
      if (!path.ok()) return path.status();
      // An id without a path, or below without a linked workspace, is passed over, not cleared:
      // its row stays as it was while the id remains in the document.
      if (!*path) continue;
      auto workspace = synced_workspace_id_for_path(library, **path);
      if (!workspace.ok()) return workspace.status();
      if (!*workspace) continue;
      if (Status s = repository.record_entity_change(entity_type, id, *workspace, **path, value);
          !s.ok()) {
        return s;
      }
    }
  }
  auto live = repository.active_entities_of_type(entity_type);
  if (!live.ok()) return live.status();
  for (const auto& entity : *live) {
    // Rows recorded by the loop above are among the live ones too; their ids are still in the
    // document, so they are kept.
    if (entries != nullptr && entries->contains(entity.entity_id)) continue;
    std::optional<fs::path> local_path;
    if (entity.local_path) local_path = path_from_text(*entity.local_path);
    // The row keeps its own workspace and path, as the id may no longer lead to either; only the
    // payload becomes {}.
    if (Status s = repository.record_entity_change(entity_type, entity.entity_id,
                                                   entity.workspace_id, local_path, json::object());
        !s.ok()) {
      return s;
    }
  }
  return {};
}

}  // namespace

bool json_values_equal(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      // One side is unsigned only because it is non-negative: compare as values.
      const json& u = a.is_number_unsigned() ? a : b;
      const json& s = a.is_number_unsigned() ? b : a;
      // The sign is tested before the cast: without it, -1 would become 18446744073709551615 and
      // equal that unsigned value. A signed 5 and an unsigned 5 are equal.
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.is_number() || b.is_number()) {
    // At least one side is a fraction here, so an integer on the other side makes them differ, as
    // with 1 and 1.0.
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!json_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      // With equal sizes, finding each key of `a` in `b` proves the key sets the same, so `b`
      // needs no pass of its own.
      const auto it = b.find(key);
      if (it == b.end() || !json_values_equal(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

Status record_folder_change(SyncEngine& engine, const LibraryContext& library,
                            const std::string& folder_id,
                            const std::optional<std::string>& workspace_id,
                            const fs::path& folder_path) {
  if (!workspace_id) return {};
  auto relative =
      relative_path_in_root(library, folder_path, "Folder is outside a configured workspace.");
  if (!relative.ok()) return relative.status();
  return engine.repository().record_entity_change(
      kFolderEntity, folder_id, workspace_id, folder_path,
      folder_payload(folder_id, *workspace_id, folder_path, *relative));
}

std::vector<Status> record_folder_changes(SyncEngine& engine, const LibraryContext& library,
                                          std::span<const FolderChange> changes) {
  std::vector<Status> out(changes.size());
  std::vector<EntityChange> entities;
  // positions[k] is the index in `changes` that entities[k] came from. If change 0 has no
  // workspace, 1 lies outside the roots and 2 is good, positions is {2} and the store's first
  // answer goes to out[2].
  std::vector<size_t> positions;
  std::optional<std::vector<fs::path>> roots;
  std::vector<uint64_t> as_of;
  for (size_t i = 0; i < changes.size(); ++i) {
    const FolderChange& c = changes[i];
    if (!c.workspace_id) continue;
    if (c.identities_as_of) as_of.push_back(*c.identities_as_of);
    // Read once, at the first change with a workspace, so a batch without any never loads the
    // roots.
    if (!roots) roots = load_folder_roots(library.data_dir);
    const auto root = configured_root_for_path(*roots, c.folder_path);
    if (!root) {
      out[i] = fail("Folder is outside a configured workspace.");
      continue;
    }
    auto relative = workspace_relative_path(*root, c.folder_path);
    if (!relative.ok()) {
      out[i] = relative.status();
      continue;
    }
    entities.push_back({kFolderEntity, c.folder_id, c.workspace_id, c.folder_path,
                        folder_payload(c.folder_id, *c.workspace_id, c.folder_path, *relative)});
    positions.push_back(i);
  }
  // Changes without a workspace keep their default success and misplaced ones their error; the
  // store is not touched.
  if (entities.empty()) return out;
  // Checked under the store's mutex, which the download's removal of a folder's old rows takes
  // after it gives the folder its new id: an id found current here is either still the folder's
  // or its rows go with that removal, and one that is not would go up as a second folder at the
  // same place.
  const auto ids_current = [&]() -> Status {
    const uint64_t now = library.identity_store->generation();
    for (const uint64_t generation : as_of) {
      if (generation != now) return fail(kFolderIdsChanged);
    }
    return {};
  };
  // Without any generation to compare, an empty function is passed in place of the check.
  auto recorded = engine.repository().record_entity_changes(
      entities, as_of.empty() ? std::function<Status()>() : ids_current);
  for (size_t k = 0; k < positions.size(); ++k) out[positions[k]] = std::move(recorded[k]);
  return out;
}

Status record_asset_change(SyncEngine& engine, const LibraryContext& library,
                           const std::string& asset_id,
                           const std::optional<std::string>& workspace_id,
                           const fs::path& file_path) {
  if (!workspace_id) return {};
  auto relative =
      relative_path_in_root(library, file_path, "Asset is outside a configured workspace.");
  if (!relative.ok()) return relative.status();
  // Hashing comes after the placement check, so a file outside the roots is refused without being
  // read.
  auto digest = digest_file(file_path);
  if (!digest.ok()) return digest.status();
  return engine.repository().record_entity_change(
      kAssetEntity, asset_id, workspace_id, file_path,
      asset_payload(asset_id, *workspace_id, *relative, digest->size, digest->sha256));
}

Status record_metadata_changes(SyncEngine& engine, const LibraryContext& library,
                               const json& metadata) {
  if (!metadata.is_object()) return fail("Metadata must be an object.");
  // The definitions belong to no single workspace or file, hence the two empty arguments.
  Status s = engine.repository().record_entity_change(
      kMetadataDefinitionsEntity, kMetadataDefinitionsId, std::nullopt, std::nullopt,
      metadata_definitions_payload(metadata));
  if (!s.ok()) return s;
  s = record_metadata_entries(engine, library, metadata, "folders", IdentityKind::kFolder,
                              kFolderMetadataEntity);
  if (!s.ok()) return s;
  return record_metadata_entries(engine, library, metadata, "notes", IdentityKind::kNote,
                                 kNoteMetadataEntity);
}

}  // namespace kestova
