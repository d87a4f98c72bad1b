/*
 * Runs the download half of a sync pass over the Workspace records and the local roots linked to
 * them. The main function goes through the Workspace list once, unlinking deleted workspaces and
 * gathering their ids, then unlinks roots whose workspace has left the list, and uses the gathered
 * ids to free uploads that were refused as conflicts. Only after that does it apply the metadata
 * definitions and each root still linked. Failures in the first half end the pass, while those in
 * the second are gathered so that one broken root does not hold back the others.
 */
#include "download/mapped_download.h"

#include <set>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/paths.h"
#include "download/remote_apply.h"
#include "download/remote_metadata.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "provider/cloudkit_upload.h"
#include "sync/payloads.h"
#include "sync/sync_log.h"

namespace kestova {

namespace {

void debug_line(AppHandle* debug, const std::string& line) {
  if (debug != nullptr) emit_sync_debug(*debug, line);
}

// The store's rows go first and the identity last. If removing the rows fails, the identity is
// still there, so the next pass finds the root linked and tries again.
Status unlink(SyncEngine& engine, const LibraryContext& library, const std::string& workspace_id) {
  if (Status s = engine.repository().remove_workspace_rows(workspace_id); !s.ok()) return s;
  return forget_identity(library, IdentityKind::kWorkspace, workspace_id);
}

// A root removed from iCloud keeps the identifiers of its folders and notes, and folder and
// metadata records are named by identifier alone. Added again as a new workspace, its uploads
// meet the records the removed workspace left in iCloud, which they never confirmed, and are
// refused as conflicts on every pass; the download of the new workspace never meets those
// records to learn their tags. A removed workspace's record is no other computer's to keep, so
// such a change goes up from that record's tag, which moves the record to the new workspace.
Status take_over_records_of_removed_workspaces(SyncEngine& engine, const LibraryContext& library,
                                               const std::vector<std::string>& removed,
                                               AppHandle* debug) {
  static const std::pair<const char*, const char*> kNamedByIdentifier[] = {
      {kFolderEntity, "Folder"},
      {kFolderMetadataEntity, "FolderMetadata"},
      {kNoteMetadataEntity, "NoteMetadata"},
  };
  if (removed.empty()) return {};
  SyncRepository& store = engine.repository();
  for (const auto& [entity_type, record_type] : kNamedByIdentifier) {
    // The refused changes are asked for by entity type alone, across all workspaces, because the
    // new workspace's id differs from the removed one's and only the entity id connects the two.
    auto refused = store.refused_unconfirmed_changes(entity_type, kUploadConflictMarker);
    if (!refused.ok()) return refused.status();
    for (const std::string& workspace_id : removed) {
      // Stops fetching once each refused change has found its record, since a fetch is made per
      // removed workspace and record type.
      if (refused->empty()) break;
      auto records = engine.provider().fetch_records(library.data_dir, record_type, workspace_id);
      if (!records.ok()) return records.status();
      for (const CloudRecord& record : *records) {
        // The erase comes last in the condition, so a record without an id or a usable tag does
        // not use up the refused entry. Erasing also means the first match wins: if two removed
        // workspaces both hold folder F, the tag comes from the one listed first and the second is
        // skipped.
        if (!record.entity_id || !record.record_change_tag || record.record_change_tag->empty() ||
            refused->erase(*record.entity_id) == 0) {
          continue;
        }
        if (Status s = store.record_remote_change_tag(
                entity_type, *record.entity_id, *record.record_change_tag, record.payload_json);
            !s.ok()) {
          return s;
        }
        // The delay is cleared only once the tag is stored, so that an upload let through early
        // does not go up with the old state and meet the same conflict.
        if (Status s = store.clear_upload_retry_delay(entity_type, *record.entity_id); !s.ok()) {
          return s;
        }
        debug_line(debug, std::string("Taking over the iCloud ") + entity_type + " record " +
                              *record.entity_id + " of a removed workspace.");
      }
    }
  }
  return {};
}

}  // namespace

Status download_mapped_workspaces(SyncEngine& engine, const LibraryContext& library,
                                  AppHandle* debug, RecordMirrors* mirrors) {
  auto records = engine.provider().fetch_records(library.data_dir, "Workspace", std::nullopt);
  if (!records.ok()) return records.status();
  std::vector<std::string> removed;
  for (const CloudRecord& record : *records) {
    json payload;
    try {
      payload = json::parse(record.payload_json);
    } catch (const json::exception& e) {
      return fail(std::string("CloudKit supplied an invalid workspace record: ") + e.what());
    }
    if (!payload.is_object()) continue;
    const auto version = payload.find("syncVersion");
    const auto deleted = payload.find("isDeleted");
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_string()) continue;
    // Only the JSON boolean true marks a deletion; a missing field, a number or a string leaves
    // the workspace live.
    const bool tombstone = deleted != payload.end() && *deleted == true;
    // Gathered before the version and link checks below, so a deleted workspace counts as removed
    // even when no root here is linked to it any more. Its leftover records can still block
    // uploads long after the unlink.
    if (tombstone) removed.push_back(id->get<std::string>());
    if (!tombstone) {
      // A local change of the workspace still waiting goes up from the server's version.
      if (auto adopted =
              adopt_remote_change_tag_while_queued(engine.repository(), kWorkspaceEntity, record);
          !adopted.ok()) {
        return adopted.status();
      }
      continue;
    }
    // The version is compared as a string, so a numeric 2 does not match and such a tombstone
    // unlinks nothing here.
    if (version == payload.end() || *version != "2") continue;
    const std::string workspace_id = id->get<std::string>();
    auto root = path_for_identity(library, IdentityKind::kWorkspace, workspace_id);
    if (!root.ok()) return root.status();
    if (!*root) continue;
    if (Status s = unlink(engine, library, workspace_id); !s.ok()) return s;
    debug_line(debug,
               "iCloud folder removal received for " + path_text(**root) + "; local copy kept.");
  }
  if (Status s = unlink_workspaces_missing_from_icloud(engine, library, debug); !s.ok()) return s;
  if (Status s = take_over_records_of_removed_workspaces(engine, library, removed, debug); !s.ok())
    return s;

  std::vector<std::string> errors;
  if (Status s = apply_remote_metadata_definitions(engine, library, debug); !s.ok()) {
    errors.push_back(s.message());
  }
  std::vector<std::pair<std::string, fs::path>> pairs;
  // The links are read again after the unlinking above, so that a folder just unlinked is not
  // downloaded into.
  for (const fs::path& root : load_folder_roots(library.data_dir)) {
    auto linked = synced_workspace_id_for_path(library, root);
    if (!linked.ok() || !*linked) continue;
    pairs.emplace_back(**linked, root);
  }
  debug_line(debug, "Downloading " + std::to_string(pairs.size()) + " mapped iCloud folder(s).");
  if (mirrors != nullptr) {
    // Entries pair the workspace id with the root's path, so a workspace now linked at another
    // folder does not count as the same entry.
    std::set<std::pair<std::string, std::string>> linked;
    for (const auto& [workspace_id, root] : pairs) linked.emplace(workspace_id, path_text(root));
    mirrors->keep_only(linked);
  }
  for (const auto& [workspace_id, root] : pairs) {
    // Hides the outer list of Workspace records: this one holds the records of a single root. It
    // stays empty without mirrors, so a value here also proves that mirrors is not null when the
    // apply is reported to it below.
    std::optional<WorkspaceRecords> records;
    if (mirrors != nullptr) {
      // A failed refresh leaves the records to the apply's own reads, which report it as ever.
      if (auto refreshed = mirrors->refresh(engine.provider(), library, workspace_id, root,
                                            &engine.repository());
          refreshed.ok()) {
        records = std::move(*refreshed);
      }
    }
    if (Status s = apply_remote_workspace(engine, library, workspace_id, root, debug,
                                          records ? &*records : nullptr);
        !s.ok()) {
      errors.push_back(path_text(root) + ": " + s.message());
    } else if (records && !engine.problems().any(workspace_id)) {
      // An item skipped is tried again by the next download, which must then read it.
      mirrors->applied(workspace_id);
    }
  }
  if (errors.empty()) return {};
  return fail("iCloud download partially completed: " + join_errors(errors));
}

// Fetches the Workspace list itself rather than taking the caller's, so it can be run alone. With
// A live and roots linked to A, B and C, where only A and B were ever confirmed, B is unlinked and
// C stays linked.
Status unlink_workspaces_missing_from_icloud(SyncEngine& engine, const LibraryContext& library,
                                             AppHandle* debug) {
  auto records = engine.provider().fetch_records(library.data_dir, "Workspace", std::nullopt);
  if (!records.ok()) return records.status();
  std::set<std::string> live;
  for (const CloudRecord& record : *records) {
    // This parse does not throw: broken text gives a discarded value, which is not an object, so
    // the record adds no live id.
    const json payload = json::parse(record.payload_json, nullptr, false);
    if (!payload.is_object()) continue;
    const auto deleted = payload.find("isDeleted");
    const auto id = payload.find("id");
    if (deleted != payload.end() && *deleted == true) continue;
    if (id != payload.end() && id->is_string()) live.insert(id->get<std::string>());
  }
  if (live.empty()) return {};
  for (const fs::path& root : load_folder_roots(library.data_dir)) {
    auto linked = synced_workspace_id_for_path(library, root);
    if (!linked.ok()) return linked.status();
    if (!*linked || live.contains(**linked)) continue;
    // Never confirmed by iCloud: its record has simply not gone up yet.
    auto confirmed = engine.repository().confirmed_change_tag(kWorkspaceEntity, **linked);
    if (!confirmed.ok()) return confirmed.status();
    if (!*confirmed) continue;
    if (Status s = unlink(engine, library, **linked); !s.ok()) return s;
    debug_line(debug,
               "iCloud workspace reset received for " + path_text(root) + "; local copy kept.");
  }
  return {};
}

Status record_fetched_workspace(SyncEngine& engine, const std::string& workspace_id,
                                const fs::path& root, const CloudRecord& record) {
  // The workspace id is passed twice because a Workspace record is both the entity and the
  // workspace it belongs to.
  return engine.repository().record_remote_entity(kWorkspaceEntity, workspace_id, workspace_id,
                                                  root, record.payload_json,
                                                  record.record_change_tag);
}

// The returned function holds the mirrors by shared pointer, so they last from one download to the
// next and copies of the function share them.
WorkspaceDownload mapped_workspace_download(std::shared_ptr<RecordMirrors> mirrors) {
  if (!mirrors) mirrors = std::make_shared<RecordMirrors>();
  return [mirrors](SyncEngine& engine, const LibraryContext& library, AppHandle* debug) {
    return download_mapped_workspaces(engine, library, debug, mirrors.get());
  };
}

}  // namespace kestova
