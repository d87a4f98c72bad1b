/*
 * Fetches metadata records, settles each one with the sync state store, and copies the resulting
 * value into the local document held in memory. The store decides which value counts: the incoming
 * one, or a merge with a change still queued here. Both entry points load the document once,
 * gather changes in it and write it at most once at the end, whereas the store is updated record
 * by record along the way.
 */
#include "download/remote_metadata.h"

#include <optional>

#include "library/identity_store.h"
#include "library/notes_metadata.h"
#include "sync/payloads.h"
#include "sync/three_way_merge.h"

namespace kestova {

namespace {

// The members of the document that a definitions record may change; whatever else such a record
// holds is not copied.
constexpr const char* kDefinitionKeys[] = {"availableTags", "availablePriorities",
                                           "priorityColors"};

Result<json> parse_or(const std::string& text, const std::string& prefix) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(prefix + e.what());
  }
}

// Used for the base of a merge, where absent and unreadable text both become null, so that a
// damaged base does not stop the merge.
json parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  json value = json::parse(*text, nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

// Missing members become empty ones: a document with none of the three gives two empty arrays and
// an empty object. `document` must be an object, as value() throws on other types; the caller
// checks this first.
json local_definitions(const json& document) {
  json out = json::object();
  out["availableTags"] = document.value("availableTags", json::array());
  out["availablePriorities"] = document.value("availablePriorities", json::array());
  out["priorityColors"] = document.value("priorityColors", json::object());
  return out;
}

// What changed in the store for one incoming value, and the value to apply. `local` is the
// local side of a merge when a change of another payload waits.
struct Scope {
  const char* entity_type;
  std::string entity_id;
  // Empty for the definitions, which belong to no workspace and have no path.
  std::optional<std::string> workspace_id;
  std::optional<fs::path> local_path;
};

// Three cases: the queued change is what iCloud now holds, a different change is queued, or none
// is. The store is updated in each, and the returned value is the one the document should hold.
// `incoming` must be the parsed form of the record's payload.
Result<json> settle_with_store(SyncRepository& store, const Scope& scope, const CloudRecord& record,
                               json incoming, const std::optional<json>& local_override,
                               const char* local_error_kind) {
  auto pending = store.pending_change_for_entity(scope.entity_type, scope.entity_id);
  if (!pending.ok()) return pending.error();
  // The payloads are compared as text. A match means iCloud already has the queued change, so it
  // is confirmed with the record's tag and there is nothing to merge.
  if (*pending && (*pending)->payload_json == record.payload_json) {
    if (Status s = store.mark_uploaded(**pending, record.record_change_tag); !s.ok()) {
      return fail(s.message());
    }
    return incoming;
  }
  if (*pending) {
    // The base is the iCloud payload kept with the queued change; what each side altered is
    // measured against it.
    const json base = parse_or_null((*pending)->remote_payload_json);
    json local;
    // With an override the queued payload is not parsed at all: the definitions are merged from
    // what the document holds now.
    if (local_override) {
      local = *local_override;
    } else {
      auto parsed = parse_or((*pending)->payload_json,
                             std::string("Local ") + local_error_kind + " metadata is invalid: ");
      if (!parsed.ok()) return parsed.error();
      local = std::move(*parsed);
    }
    json merged = merge_metadata_objects(base, local, incoming);
    // The store gets iCloud's own payload as the remote side, not the merged value, which follows
    // as a separate local change.
    if (Status s = store.record_remote_entity(scope.entity_type, scope.entity_id,
                                              scope.workspace_id, scope.local_path,
                                              record.payload_json, record.record_change_tag);
        !s.ok()) {
      return fail(s.message());
    }
    // When the merge adds nothing to the incoming value, queueing it would only send iCloud what
    // it already has.
    if (!metadata_values_equal(merged, incoming)) {
      if (Status s = store.record_entity_change(scope.entity_type, scope.entity_id,
                                                scope.workspace_id, scope.local_path, merged);
          !s.ok()) {
        return fail(s.message());
      }
    }
    return merged;
  }
  if (Status s = store.record_remote_entity(scope.entity_type, scope.entity_id, scope.workspace_id,
                                            scope.local_path, record.payload_json,
                                            record.record_change_tag);
      !s.ok()) {
    return fail(s.message());
  }
  return incoming;
}

// The event follows the write, so a listener that reads the file again finds the new values; a
// failed write sends none. `app` may be null, and then nobody is told.
Status write_metadata(const LibraryContext& library, const json& document, AppHandle* app) {
  if (Status s = write_app_json(library.data_dir, kNotesMetadataFile, document); !s.ok()) return s;
  if (app != nullptr) app->emit(kMetadataChangedEvent, nullptr);
  return {};
}

// Merges one folder or note metadata record into `target`; answers whether it changed.
Result<bool> merge_remote_metadata_record(SyncEngine& engine, const LibraryContext& library,
                                          const char* entity_type, IdentityKind kind,
                                          const std::string& workspace_id, CloudRecord record,
                                          json& target) {
  if (!record.entity_id) return false;
  auto path = path_for_identity(library, kind, *record.entity_id);
  if (!path.ok()) return path.error();
  // The item has no path here. Leaving before the store is touched means the record is not noted
  // as received, so it can still be applied when it is read again after the item has arrived.
  if (!*path) return false;
  auto incoming =
      parse_or(record.payload_json, std::string("CloudKit supplied invalid ") + entity_type + ": ");
  if (!incoming.ok()) return incoming.error();
  const Scope scope{entity_type, *record.entity_id, workspace_id, **path};
  auto value = settle_with_store(engine.repository(), scope, record, std::move(*incoming),
                                 std::nullopt, kind == IdentityKind::kFolder ? "folder" : "note");
  if (!value.ok()) return value.error();
  const auto held = target.find(*record.entity_id);
  // False speaks of the document alone; the store has already been updated by then.
  if (held != target.end() && metadata_values_equal(*held, *value)) return false;
  target[*record.entity_id] = std::move(*value);
  return true;
}

}  // namespace

Status apply_remote_metadata_definitions(SyncEngine& engine, const LibraryContext& library,
                                         AppHandle* app) {
  auto records =
      engine.provider().fetch_records(library.data_dir, "MetadataDefinitions", std::nullopt);
  if (!records.ok()) return records.status();
  // Without a record the local document is not even loaded, so a damaged one causes no error here.
  if (records->empty()) return {};
  const CloudRecord& record = records->front();
  auto incoming = parse_or(record.payload_json, "CloudKit supplied invalid metadata definitions: ");
  if (!incoming.ok()) return incoming.status();
  auto document = load_notes_metadata(library);
  if (!document.ok()) return document.status();
  // Must come before local_definitions, which relies on an object.
  if (!document->is_object()) return fail("Local metadata is invalid.");
  const Scope scope{kMetadataDefinitionsEntity, kMetadataDefinitionsId, std::nullopt, std::nullopt};
  auto value = settle_with_store(engine.repository(), scope, record, std::move(*incoming),
                                 local_definitions(*document), "definitions");
  if (!value.ok()) return value.status();
  bool changed = false;
  for (const char* key : kDefinitionKeys) {
    // A payload can be valid JSON without being an object, such as a bare list; nothing is copied
    // from it then.
    if (!value->is_object()) break;
    const auto it = value->find(key);
    // A member that is absent or of a simple type leaves the local one alone:
    // {"availableTags":["a"],"priorityColors":null} can change the tags only. An empty array does
    // count and clears the list.
    if (it == value->end() || !(it->is_array() || it->is_object())) continue;
    const auto held = document->find(key);
    if (held != document->end() && metadata_values_equal(*held, *it)) continue;
    (*document)[key] = *it;
    changed = true;
  }
  if (!changed) return {};
  return write_metadata(library, *document, app);
}

Status apply_remote_item_metadata(SyncEngine& engine, const LibraryContext& library,
                                  const std::string& workspace_id, AppHandle* app,
                                  const WorkspaceRecords* records) {
  auto document = load_notes_metadata(library);
  if (!document.ok()) return document.status();
  if (!document->is_object()) return fail("Local metadata is invalid.");
  const auto read = [&](const char* type) -> Result<std::vector<CloudRecord>> {
    if (records != nullptr) return *records->of_type(type);
    return engine.provider().fetch_records(library.data_dir, type, workspace_id);
  };
  // Both types are read before the first merge, so a failed read of the notes ends the call with
  // the store still untouched.
  auto folders = read("FolderMetadata");
  if (!folders.ok()) return folders.status();
  auto notes = read("NoteMetadata");
  if (!notes.ok()) return notes.status();

  bool changed = false;
  struct Pass {
    const char* member;
    const char* invalid;
    const char* entity_type;
    IdentityKind kind;
    // A reference, so the records can be moved out of the vectors above although each Pass is
    // const.
    std::vector<CloudRecord>& records;
  };
  const Pass passes[] = {
      {"folders", "Local folder metadata is invalid.", kFolderMetadataEntity, IdentityKind::kFolder,
       *folders},
      {"notes", "Local note metadata is invalid.", kNoteMetadataEntity, IdentityKind::kNote,
       *notes},
  };
  for (const Pass& pass : passes) {
    // Adding the empty member does not count as a change: a document without "folders" is not
    // rewritten merely to gain it.
    if (!document->contains(pass.member)) (*document)[pass.member] = json::object();
    json& target = (*document)[pass.member];
    if (!target.is_object()) return fail(pass.invalid);
    for (CloudRecord& record : pass.records) {
      auto merged = merge_remote_metadata_record(engine, library, pass.entity_type, pass.kind,
                                                 workspace_id, std::move(record), target);
      if (!merged.ok()) return merged.status();
      // The merge has already run by this point, so a `changed` that is true does not cut later
      // records short.
      changed = changed || *merged;
    }
  }
  if (!changed) return {};
  return write_metadata(library, *document, app);
}

}  // namespace kestova
