#include "library/notes_metadata.h"

#include "library/app_paths.h"
#include "library/identity_store.h"

namespace kestova {

namespace {

// The entries of `member` re-keyed by the identity ids of their paths, in key order; a later
// entry with the same id replaces an earlier one.
Result<json> rekey_by_identity(const AppPaths& paths, const json& document, const char* member,
                               IdentityKind kind) {
  json rekeyed = json::object();
  const auto it = document.find(member);
  if (it == document.end() || !it->is_object()) return rekeyed;
  for (const auto& [path, value] : it->items()) {
    auto id = identity_for_path(paths, kind, fs::path(path));
    if (!id.ok()) return id.error();
    rekeyed[*id] = value;
  }
  return rekeyed;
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

Result<StoredMetadata> metadata_to_identity_keys(const AppPaths& paths, json value) {
  if (value.is_object()) {
    if (const auto it = value.find("metadata"); it != value.end()) value = json(*it);
  }
  if (!value.is_object()) value = default_notes_metadata();
  if (const auto it = value.find("schemaVersion");
      it != value.end() && it->is_number_integer() && *it == 2) {
    return StoredMetadata{std::move(value), false};
  }
  auto folders = rekey_by_identity(paths, value, "folders", IdentityKind::kFolder);
  if (!folders.ok()) return folders.error();
  auto notes = rekey_by_identity(paths, value, "notes", IdentityKind::kNote);
  if (!notes.ok()) return notes.error();
  value["schemaVersion"] = 2;
  value["folders"] = std::move(*folders);
  value["notes"] = std::move(*notes);
  return StoredMetadata{std::move(value), true};
}

Result<json> load_notes_metadata(const AppPaths& paths) {
  auto stored = metadata_to_identity_keys(
      paths, read_app_json(paths.data_dir, kNotesMetadataFile, default_notes_metadata()));
  if (!stored.ok()) return stored.error();
  if (stored->changed) {
    if (Status s = write_app_json(paths.data_dir, kNotesMetadataFile, stored->document); !s.ok()) {
      return fail(s.message());
    }
    if (Status s = paths.sync->record_metadata_changes(paths, stored->document); !s.ok()) {
      return fail(s.message());
    }
  }
  return std::move(stored->document);
}

}  // namespace kestova
