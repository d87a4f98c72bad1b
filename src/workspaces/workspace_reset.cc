/*
 * Gathers the full list of records before it deletes any. Folders, notes, assets and their
 * metadata are fetched by workspace id, the matching Workspace records are added behind them, and
 * each entry is turned into a deletion name. The names go out in a single delete_records call.
 * Local rows and then the workspace's identity are removed once that call has succeeded, so a
 * failed deletion leaves the local side still linked.
 */
#include "workspaces/workspace_reset.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/json_file.h"
#include "library/identity_store.h"

namespace kestova {
namespace {

// An unlisted type falls back to "record". A NoteMetadata record with entity id "n1" and no record
// name is thus deleted as "note-metadata:n1".
const char* entity_type_of(const std::string& record_type) {
  static constexpr std::pair<const char*, const char*> kTypes[] = {
      {"Note", "note"},
      {"Folder", "folder"},
      {"Asset", "asset"},
      {"Workspace", "workspace"},
      {"NoteMetadata", "note-metadata"},
      {"FolderMetadata", "folder-metadata"},
  };
  for (const auto& [record, entity] : kTypes) {
    if (record_type == record) return entity;
  }
  return "record";
}

}  // namespace

Result<std::string> record_name_for_deletion(const std::string& record_type,
                                             const CloudRecord& record) {
  if (!record.entity_id) {
    return fail("CloudKit returned a " + record_type + " record without an entity identifier.");
  }
  if (record.record_name) return *record.record_name;
  return std::string(entity_type_of(record_type)) + ":" + *record.entity_id;
}

Status reset_workspace_in_icloud(SyncEngine& engine, const LibraryContext& library,
                                 const std::string& workspace_id) {
  std::lock_guard lock(engine.sync_lock());
  const SyncProvider& provider = engine.provider();

  // No workspace id is passed here, so the result may hold other workspaces too; the payload check
  // below picks the right ones.
  auto workspaces = provider.fetch_records(library.data_dir, "Workspace", std::nullopt);
  if (!workspaces.ok()) return workspaces.status();
  std::vector<std::pair<std::string, CloudRecord>> doomed;
  for (const char* type : {"Folder", "Note", "Asset", "FolderMetadata", "NoteMetadata"}) {
    auto records = provider.fetch_records(library.data_dir, type, workspace_id);
    if (!records.ok()) return records.status();
    for (CloudRecord& record : *records) doomed.emplace_back(type, std::move(record));
  }
  // The Workspace record goes last: until then another computer still sees the workspace and
  // does not take its half-deleted records for a finished reset.
  for (CloudRecord& record : *workspaces) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so that record is skipped.
    const json payload = json::parse(record.payload_json, nullptr, false);
    if (!payload.is_object()) continue;
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_string() || *id != workspace_id) continue;
    doomed.emplace_back("Workspace", std::move(record));
  }

  std::vector<std::string> names;
  names.reserve(doomed.size());
  // One record that cannot be named stops the reset here, ahead of the deletion.
  for (const auto& [type, record] : doomed) {
    auto name = record_name_for_deletion(type, record);
    if (!name.ok()) return name.status();
    names.push_back(std::move(*name));
  }
  if (Status s = provider.delete_records(names); !s.ok()) return s;
  if (Status s = engine.repository().remove_workspace_rows(workspace_id); !s.ok()) return s;
  return forget_identity(library, IdentityKind::kWorkspace, workspace_id);
}

}  // namespace kestova
