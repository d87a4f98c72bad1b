#include "library/notes_metadata.h"

#include <chrono>
#include <map>
#include <string>

#include "base/kept_files.h"
#include "base/paths.h"
#include "library/identity_store.h"
#include "library/library_context.h"

namespace kestova {

namespace {

// The entries of `member` re-keyed by the identity ids of their paths, in key order; a later
// entry with the same id replaces an earlier one.
Result<json> rekey_by_identity(const LibraryContext& library, const json& document,
                               const char* member, IdentityKind kind) {
  json rekeyed = json::object();
  const auto it = document.find(member);
  if (it == document.end() || !it->is_object()) return rekeyed;
  for (const auto& [path, value] : it->items()) {
    auto id = identity_for_path(library, kind, fs::path(path));
    if (!id.ok()) return id.error();
    rekeyed[*id] = value;
  }
  return rekeyed;
}

// Identifier -> path of one map of the identity store. Where two paths hold one identifier the
// first in key order names it, as a lookup by identifier finds it.
std::map<std::string, std::string> paths_by_identity(
    const std::map<std::string, std::string>& map) {
  std::map<std::string, std::string> out;
  for (const auto& [path, id] : map) out.try_emplace(id, path);
  return out;
}

// The entries of `member` re-keyed by the paths of their identifiers; entries without a path
// are left out.
json rekey_by_path(const json& document, const char* member,
                   const std::map<std::string, std::string>& paths_by_id) {
  json served = json::object();
  const auto it = document.find(member);
  if (it == document.end() || !it->is_object()) return served;
  for (const auto& [id, value] : it->items()) {
    const auto path = paths_by_id.find(id);
    if (path != paths_by_id.end()) served[path_text(fs::path(path->second))] = value;
  }
  return served;
}

// The members whose entries are settings, each an object keyed by path or identifier.
constexpr const char* kEntryMembers[] = {"folders", "notes"};

// True when loading `document` loses part of it: a wrapping "metadata" that is not an object (the
// defaults take its place) or a "folders" or "notes" member that is not an object (emptied).
bool loading_drops_something(const json& document) {
  const json* value = &document;
  if (const auto inner = document.find("metadata"); document.is_object() && inner != document.end()) {
    if (!inner->is_object()) return true;
    value = &*inner;
  }
  for (const char* member : kEntryMembers) {
    const auto it = value->find(member);
    if (it != value->end() && !it->is_object()) return true;
  }
  return false;
}

// Empties the members of a stored document that are not objects, as the loader treats them.
void empty_members_of_wrong_kind(json& document) {
  for (const char* member : kEntryMembers) {
    const auto it = document.find(member);
    if (it != document.end() && !it->is_object()) *it = json::object();
  }
}

}  // namespace

json default_notes_metadata() {
  return json{
      {"availableTags", {"work", "private", "idea", "todo", "reference"}},
      {"availablePriorities", {"now", "high", "medium", "low"}},
      {"folders", json::object()},
      {"notes", json::object()},
  };
}

Result<StoredMetadata> metadata_to_identity_keys(const LibraryContext& library, json value) {
  if (value.is_object()) {
    if (const auto it = value.find("metadata"); it != value.end()) value = json(*it);
  }
  if (!value.is_object()) value = default_notes_metadata();
  if (const auto it = value.find("schemaVersion");
      it != value.end() && it->is_number_integer() && *it == 2) {
    return StoredMetadata{std::move(value), false};
  }
  auto folders = rekey_by_identity(library, value, "folders", IdentityKind::kFolder);
  if (!folders.ok()) return folders.error();
  auto notes = rekey_by_identity(library, value, "notes", IdentityKind::kNote);
  if (!notes.ok()) return notes.error();
  value["schemaVersion"] = 2;
  value["folders"] = std::move(*folders);
  value["notes"] = std::move(*notes);
  return StoredMetadata{std::move(value), true};
}

Result<json> load_notes_metadata(const LibraryContext& library) {
  json read = read_app_json(library.data_dir, kNotesMetadataFile, default_notes_metadata(),
                            StateShape::kLikeFallback);
  // What is dropped is gone once the document is written back: its bytes are kept aside first.
  const bool drops = loading_drops_something(read);
  if (drops) {
    if (auto kept = keep_copy_of_file(library.data_dir / kNotesMetadataFile); !kept.ok()) {
      return fail(kept.message());
    }
  }
  auto stored = metadata_to_identity_keys(library, std::move(read));
  if (!stored.ok()) return stored.error();
  if (drops && !stored->changed) {
    empty_members_of_wrong_kind(stored->document);
    stored->changed = true;
  }
  if (stored->changed) {
    if (Status s = write_app_json(library.data_dir, kNotesMetadataFile, stored->document);
        !s.ok()) {
      return fail(s.message());
    }
    if (Status s = library.sync->record_metadata_changes(library, stored->document); !s.ok()) {
      return fail(s.message());
    }
  }
  return std::move(stored->document);
}

Result<json> get_metadata(const LibraryContext& library) {
  auto document = load_notes_metadata(library);
  if (!document.ok()) return document.error();
  // One reading of the store serves every entry, however many there are.
  auto identities = library.identity_store->snapshot();
  if (!identities.ok()) return identities.error();
  json folders = rekey_by_path(*document, "folders", paths_by_identity(identities->folders));
  json notes = rekey_by_path(*document, "notes", paths_by_identity(identities->notes));
  document->erase("schemaVersion");
  (*document)["folders"] = std::move(folders);
  (*document)["notes"] = std::move(notes);
  return std::move(*document);
}

Result<bool> save_metadata(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                           const std::shared_ptr<BackgroundSyncSlot>& sync_slot, json metadata) {
  // Anything but an object would be stored as the defaults, losing every tag, priority, pin and
  // favourite the user has.
  const json* document = &metadata;
  if (const auto inner = metadata.find("metadata");
      metadata.is_object() && inner != metadata.end()) {
    document = &*inner;
  }
  if (!document->is_object()) return fail(kMetadataNotAnObject);
  // Taken as empty, a member of the wrong kind would wipe every note's and folder's settings.
  for (const char* member : kEntryMembers) {
    const auto it = document->find(member);
    if (it == document->end()) continue;
    if (!it->is_object()) return fail(kMetadataEntriesNotObjects);
    for (const auto& entry : *it) {
      if (!entry.is_object()) return fail(kMetadataEntriesNotObjects);
    }
  }
  auto stored = metadata_to_identity_keys(library, std::move(metadata));
  if (!stored.ok()) return stored.error();
  if (Status s = write_app_json(library.data_dir, kNotesMetadataFile, stored->document); !s.ok()) {
    return fail(s.message());
  }
  if (Status s = library.sync->record_metadata_changes(library, stored->document); !s.ok()) {
    return fail(s.message());
  }
  library.sync->schedule_background_sync_after(
      library, app, sync_slot, /*scan_local_folders=*/false, kLocalChangeDelay, kLocalChangeQueued);
  return true;
}

}  // namespace kestova
