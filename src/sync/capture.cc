#include "sync/capture.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "sync/payloads.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace {

bool is_revision_key(const std::string& key) {
  for (const char* revision_key : kNoteRevisionKeys) {
    if (key == revision_key) return true;
  }
  return false;
}

// True when some key of `from` (other than the revision keys when `skip_revision_keys`) is
// missing from `in` or holds another value there.
bool keys_differ(const json& from, const json& in, bool skip_revision_keys) {
  for (const auto& [key, value] : from.items()) {
    if (skip_revision_keys && is_revision_key(key)) continue;
    const auto it = in.find(key);
    if (it == in.end() || !json_values_equal(value, *it)) return true;
  }
  return false;
}

// The stored live row of a note, as the capture compares it.
struct StoredNote {
  std::optional<std::string> workspace_id;
  std::optional<std::string> local_path;
  std::string payload_json;
  std::optional<std::string> remote_payload_json;
  bool queued = false;
};

// What "parentRevisionId" names: the revision iCloud last confirmed, "legacy:{id}" for a
// confirmed payload without a readable revision id, null when nothing was confirmed.
json parent_revision(const std::optional<StoredNote>& stored, const std::string& note_id) {
  if (!stored || !stored->remote_payload_json) return nullptr;
  const json confirmed = json::parse(*stored->remote_payload_json, nullptr, false);
  if (confirmed.is_object()) {
    const auto it = confirmed.find("revisionId");
    if (it != confirmed.end() && it->is_string()) return *it;
  }
  return "legacy:" + note_id;
}

Result<std::string> relative_path_in_root(const AppPaths& paths, const fs::path& path,
                                          const char* outside_message) {
  const auto root = configured_root_for_path(paths.data_dir, path);
  if (!root) return fail(outside_message);
  return workspace_relative_path(*root, path);
}

struct FileDigest {
  uint64_t size = 0;
  std::string sha256;
};

Result<FileDigest> digest_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  Sha256 hash;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return FileDigest{static_cast<uint64_t>(st.st_size), hash.finish_hex()};
}

// Records the entries of one metadata map ("folders" or "notes") and clears the live rows whose
// id has left it.
Status record_metadata_entries(const AppPaths& paths, const json& metadata, const char* member,
                               IdentityKind kind, const char* entity_type) {
  SyncRepository& repository = sync_engine(paths).repository();
  const json* entries = nullptr;
  if (const auto it = metadata.find(member); it != metadata.end() && it->is_object()) {
    entries = &*it;
  }
  if (entries != nullptr) {
    for (const auto& [id, value] : entries->items()) {
      auto path = path_for_identity(paths, kind, id);
      if (!path.ok()) return path.status();
      if (!*path) continue;
      auto workspace = synced_workspace_id_for_path(paths, **path);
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
    if (entries != nullptr && entries->contains(entity.entity_id)) continue;
    std::optional<fs::path> local_path;
    if (entity.local_path) local_path = fs::path(*entity.local_path);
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
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.is_number() || b.is_number()) {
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
      const auto it = b.find(key);
      if (it == b.end() || !json_values_equal(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

Status record_note_change(const AppPaths& paths, const std::string& note_id,
                          const std::optional<std::string>& workspace_id,
                          const std::string& folder_id, const fs::path& note_path,
                          const std::string& content) {
  if (!workspace_id) return {};
  auto relative =
      relative_path_in_root(paths, note_path, "Note is outside a configured workspace.");
  if (!relative.ok()) return relative.status();
  const json base =
      note_base_payload(note_id, *workspace_id, folder_id, note_path, *relative, content);
  const std::string path = path_text(note_path);

  return sync_engine(paths).repository().with_connection(
      SyncRepository::kUpdateMessage, [&](Database& db) -> Status {
        std::optional<StoredNote> stored;
        {
          auto read = db.prepare(
              "SELECT workspace_id, local_path, payload_json, remote_payload_json,"
              " EXISTS(SELECT 1 FROM sync_outbox WHERE entity_type = 'note' AND entity_id = ?1)"
              " FROM sync_entities"
              " WHERE entity_type = 'note' AND entity_id = ?1 AND deleted_at_ms IS NULL");
          if (!read.ok()) return read.status();
          read->bind(1, note_id);
          auto row = read->step();
          if (!row.ok()) return row.status();
          if (*row) {
            stored = StoredNote{read->column_optional_text(0), read->column_optional_text(1),
                                read->column_text(2), read->column_optional_text(3),
                                read->column_int64(4) != 0};
          }
        }
        if (stored) {
          json payload;
          try {
            payload = json::parse(stored->payload_json);
          } catch (const json::exception& e) {
            return fail(std::string("Stored note sync payload is invalid: ") + e.what());
          }
          if (!payload.is_object()) return fail("Stored note sync payload is not an object.");
          const bool unchanged = stored->workspace_id == workspace_id &&
                                 stored->local_path == path && !keys_differ(base, payload, false) &&
                                 !keys_differ(payload, base, true) &&
                                 (payload.contains("revisionId") || !stored->queued);
          if (unchanged) return {};
        }

        const int64_t now = now_unix_ms();
        json revision = base;
        revision["revisionId"] = new_uuid_v4();
        revision["parentRevisionId"] = parent_revision(stored, note_id);
        revision["revisionCreatedAtMs"] = now;
        auto text = canonical_json(revision);
        if (!text.ok()) return text.status();

        auto tx = Transaction::begin(db);
        if (!tx.ok()) return tx.status();
        {
          auto upsert = db.prepare(
              "INSERT INTO sync_entities (entity_type, entity_id, workspace_id, local_path,"
              " payload_json, revision, deleted_at_ms, updated_at_ms)"
              " VALUES ('note', ?1, ?2, ?3, ?4, 1, NULL, ?5)"
              " ON CONFLICT(entity_type, entity_id) DO UPDATE SET"
              " workspace_id = excluded.workspace_id, local_path = excluded.local_path,"
              " payload_json = excluded.payload_json, revision = sync_entities.revision + 1,"
              " deleted_at_ms = NULL, updated_at_ms = excluded.updated_at_ms");
          if (!upsert.ok()) return upsert.status();
          upsert->bind(1, note_id).bind(2, *workspace_id).bind(3, path).bind(4, *text);
          if (Status s = upsert->bind(5, now).run(); !s.ok()) return s;
        }
        {
          auto queue = db.prepare(
              "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json,"
              " queued_at_ms) VALUES (?1, 'note', ?2, 'upsert', ?3, ?4)");
          if (!queue.ok()) return queue.status();
          queue->bind(1, new_uuid_v4()).bind(2, note_id).bind(3, *text);
          if (Status s = queue->bind(4, now).run(); !s.ok()) return s;
        }
        return (*tx)->commit();
      });
}

Status record_folder_change(const AppPaths& paths, const std::string& folder_id,
                            const std::optional<std::string>& workspace_id,
                            const fs::path& folder_path) {
  if (!workspace_id) return {};
  auto relative =
      relative_path_in_root(paths, folder_path, "Folder is outside a configured workspace.");
  if (!relative.ok()) return relative.status();
  return sync_engine(paths).repository().record_entity_change(
      kFolderEntity, folder_id, workspace_id, folder_path,
      folder_payload(folder_id, *workspace_id, folder_path, *relative));
}

Status record_asset_change(const AppPaths& paths, const std::string& asset_id,
                           const std::optional<std::string>& workspace_id,
                           const fs::path& file_path) {
  if (!workspace_id) return {};
  auto relative =
      relative_path_in_root(paths, file_path, "Asset is outside a configured workspace.");
  if (!relative.ok()) return relative.status();
  auto digest = digest_file(file_path);
  if (!digest.ok()) return digest.status();
  return sync_engine(paths).repository().record_entity_change(
      kAssetEntity, asset_id, workspace_id, file_path,
      asset_payload(asset_id, *workspace_id, *relative, digest->size, digest->sha256));
}

Status record_metadata_changes(const AppPaths& paths, const json& metadata) {
  if (!metadata.is_object()) return fail("Metadata must be an object.");
  Status s = sync_engine(paths).repository().record_entity_change(
      kMetadataDefinitionsEntity, kMetadataDefinitionsId, std::nullopt, std::nullopt,
      metadata_definitions_payload(metadata));
  if (!s.ok()) return s;
  s = record_metadata_entries(paths, metadata, "folders", IdentityKind::kFolder,
                              kFolderMetadataEntity);
  if (!s.ok()) return s;
  return record_metadata_entries(paths, metadata, "notes", IdentityKind::kNote,
                                 kNoteMetadataEntity);
}

}  // namespace kestova
