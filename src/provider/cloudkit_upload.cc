/*
 * Turns queued local changes into CloudKit records and writes each outcome back to the sync store.
 * upload_ready_changes takes the ready changes from the store and hands them one at a time to
 * send, which picks the record type and name, converts the arguments to C strings and makes one
 * blocking bridge call. What send returns decides whether the change is marked uploaded or failed,
 * and the failure's text decides whether the pass goes on. adopt_remote_change_tag_while_queued
 * works from the download side: it stores the server's tag for an entity still queued, and a later
 * upload sends that tag as its base.
 */
#include "provider/cloudkit_upload.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/json_file.h"
#include "base/uuid.h"
#include "container/cloudkit_bridge.h"
#include "provider/cloudkit_calls.h"
#include "provider/cloudkit_provider.h"
#include "sync/payloads.h"

namespace kestova {

namespace {

constexpr char kMissingRevision[] =
    "A queued note is missing its immutable revision ID. It will be refreshed before upload.";
constexpr char kMissingAssetWorkspace[] =
    "A queued asset is missing its workspace ID. It will be refreshed before upload.";

// Maps an entity type to its CloudKit record type by a linear search of a fixed table. A type
// outside the table gives nullopt, which send turns into a failure before any bridge call. A new
// kind of entity therefore needs a row here before it can be uploaded.
std::optional<std::string> record_type_of(const std::string& entity_type) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {kNoteEntity, "Note"},
      {kAssetEntity, "Asset"},
      {kFolderEntity, "Folder"},
      {kWorkspaceEntity, "Workspace"},
      {kNoteMetadataEntity, "NoteMetadata"},
      {kFolderMetadataEntity, "FolderMetadata"},
      {kMetadataDefinitionsEntity, "MetadataDefinitions"},
  };
  for (const auto& [entity, record] : kTypes) {
    if (entity_type == entity) return record;
  }
  return std::nullopt;
}

// Parses without throwing: malformed text yields a discarded value, for which is_object() is
// false, so callers test the shape instead of catching an exception.
json parsed_payload(const std::string& payload_json) {
  return json::parse(payload_json, nullptr, false);
}

// The arguments of one bridge call, each already a C string.
struct CallStrings {
  std::string container, record_type, record_name, entity_id, workspace_id, payload, base_tag;
};

// Converts the arguments in table order and stops at the first that fails, whose label goes into
// the conversion. An absent workspace or change tag becomes an empty string, and an immutable
// record gets an empty base tag even when the change carries one.
Result<CallStrings> call_strings(const PendingSyncChange& change, const std::string& record_type,
                                 const std::string& record_name, bool immutable) {
  // These two are named locals because the table below holds only views; a view of the temporary
  // that value_or returns would dangle by the time the loop reads it.
  const std::string workspace = change.workspace_id.value_or("");
  const std::string base_tag = immutable ? std::string() : change.remote_change_tag.value_or("");
  CallStrings out;
  const std::tuple<std::string*, std::string_view, const char*> parts[] = {
      {&out.container, kCloudKitContainerIdentifier, "container identifier"},
      {&out.record_type, record_type, "record type"},
      {&out.record_name, record_name, "record name"},
      {&out.entity_id, change.entity_id, "entity identifier"},
      {&out.workspace_id, workspace, "workspace identifier"},
      {&out.payload, change.payload_json, "payload"},
      {&out.base_tag, base_tag, "expected record change tag"},
  };
  for (const auto& [slot, text, label] : parts) {
    auto converted = cloudkit_c_string(text, label);
    if (!converted.ok()) return converted.error();
    *slot = std::move(*converted);
  }
  return out;
}

// The bridge's answer to one change.
struct Sent {
  uint8_t result = NOTES_CLOUDKIT_FAILED;
  // The change tag when done or already stored, else the error text.
  std::string text;
};

// Sends one change; a failure to build its call is the change's failure message.
Result<Sent> send(const PendingSyncChange& change) {
  const auto record_type = record_type_of(change.entity_type);
  if (!record_type) {
    return fail("CloudKit cannot sync unknown entity type `" + change.entity_type + "`.");
  }
  auto record_name = cloudkit_record_name(change);
  if (!record_name.ok()) return record_name.error();
  const bool note = change.entity_type == kNoteEntity;
  auto strings = call_strings(change, *record_type, *record_name, note);
  if (!strings.ok()) return strings.error();

  CloudKitMessageBuffer buffer;
  uint8_t result = NOTES_CLOUDKIT_FAILED;
  const bool asset = change.entity_type == kAssetEntity;
  // The deletion test must come before the file checks: a deleted attachment may have no local
  // path, and it would otherwise fail here instead of sending its tombstone.
  if (asset && !is_deletion_payload(parsed_payload(change.payload_json))) {
    if (!change.local_path) return fail("A synced asset is missing its local file path.");
    std::error_code ec;
    // The error_code overload reports a file system error as false instead of throwing, so an
    // unreadable path ends in the same failure as a missing file.
    if (!std::filesystem::is_regular_file(*change.local_path, ec)) {
      return fail("The synced asset no longer exists: " + *change.local_path);
    }
    auto file = cloudkit_c_string(*change.local_path, "asset file path");
    if (!file.ok()) return file.error();
    result = notes_cloudkit_upsert_asset(strings->container.c_str(), strings->record_name.c_str(),
                                         strings->entity_id.c_str(), strings->workspace_id.c_str(),
                                         strings->payload.c_str(), file->c_str(),
                                         strings->base_tag.c_str(), change.revision,
                                         change.updated_at_ms, buffer.data(), buffer.size());
  } else {
    // An attachment's tombstone has no file: it replaces the attachment's record by the
    // deletion, from the record's last confirmed tag like any other change.
    result = notes_cloudkit_upsert(strings->container.c_str(), strings->record_type.c_str(),
                                   strings->record_name.c_str(), strings->entity_id.c_str(),
                                   strings->workspace_id.c_str(), strings->payload.c_str(),
                                   strings->base_tag.c_str(), change.revision, change.updated_at_ms,
                                   buffer.data(), buffer.size());
  }
  // An already stored record counts as success, so repeating an upload whose first answer was lost
  // still clears the queue. The result code is kept because the caller counts the two cases
  // differently.
  if (result == NOTES_CLOUDKIT_DONE || result == NOTES_CLOUDKIT_ALREADY_STORED) {
    return Sent{result, buffer.text()};
  }
  if (asset) {
    return fail("CloudKit could not upload asset " + change.entity_id + ": " + buffer.error_text());
  }
  return fail("CloudKit could not upload " + change.entity_type + " " + change.entity_id + ": " +
              buffer.error_text());
}

}  // namespace

// The revision is looked for first, so a note payload holding a string revisionId is named after
// it even if it also reads as a deletion. For revisionId "r1" the name is "note:r1" on every
// attempt, which lets a retry meet the record it wrote before. An asset "a" in workspace "w"
// becomes "asset:w:a", and a folder entity of type "folder" and id "f" would become "folder:f".
Result<std::string> cloudkit_record_name(const PendingSyncChange& change) {
  if (change.entity_type == kNoteEntity) {
    const json payload = parsed_payload(change.payload_json);
    if (payload.is_object()) {
      const auto revision = payload.find("revisionId");
      if (revision != payload.end() && revision->is_string()) {
        return "note:" + revision->get<std::string>();
      }
    }
    // Each deletion is a record of its own, never one that an earlier revision wrote.
    if (is_deletion_payload(payload))
      return "note:deleted:" + change.entity_id + ":" + new_uuid_v4();
    return fail(kMissingRevision);
  }
  if (change.entity_type == kAssetEntity) {
    if (!change.workspace_id) return fail(kMissingAssetWorkspace);
    return "asset:" + *change.workspace_id + ":" + change.entity_id;
  }
  return change.entity_type + ":" + change.entity_id;
}

Result<UploadSummary> upload_ready_changes(SyncRepository& store,
                                           std::chrono::milliseconds retry_delay,
                                           const SyncProgress& progress) {
  auto ready = store.upload_ready_changes_after(retry_delay);
  if (!ready.ok()) return ready.error();
  std::vector<PendingSyncChange>& changes = *ready;
  // Attachments go up after the notes and folders queued with them.
  std::stable_partition(changes.begin(), changes.end(), [](const PendingSyncChange& change) {
    return change.entity_type != kAssetEntity;
  });

  // Holds only what this pass did; it is dropped when a store failure ends the pass early.
  UploadSummary summary;
  const uint64_t total = changes.size();
  const auto report = [&](uint64_t done) {
    if (progress) progress(done, total);
  };
  // Counts from 1 so that i is also the number of changes handled once this one is done, which is
  // what the progress callback receives.
  for (uint64_t i = 1; i <= total; ++i) {
    const PendingSyncChange& change = changes[i - 1];
    auto sent = send(change);
    if (sent.ok()) {
      // An empty tag is passed on as absent, so it is not taken for a confirmed one.
      const std::optional<std::string> tag =
          sent->text.empty() ? std::nullopt : std::optional<std::string>(sent->text);
      if (Status s = store.mark_uploaded(change, tag); !s.ok()) return fail(s.message());
      if (sent->result == NOTES_CLOUDKIT_DONE) ++summary.uploaded;
      report(i);
      continue;
    }
    const std::string& failure = sent.message();
    // Marked before the failure is classified, so conflicts and transient failures are recorded in
    // the store as well.
    if (Status s = store.mark_upload_failed(change, failure); !s.ok()) return fail(s.message());
    // Tested before the transient check, so a conflict neither ends the pass nor adds to the
    // failures, whatever else its text contains.
    if (failure.find(kUploadConflictMarker) != std::string::npos) {
      ++summary.deferred_conflicts;
      report(i);
      continue;
    }
    report(i);
    if (is_transient_cloudkit_error(failure)) {
      // The cast drops the fraction: a delay of 1500 ms is reported as 1 seconds.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_delay).count();
      summary.failures.push_back(
          "CloudKit is temporarily unavailable. Kept the upload queue and will retry in " +
          std::to_string(seconds) + " seconds. First failed record: " + failure);
      // With ten changes and a transient failure on the third, progress stops at 3 of 10 and
      // changes four to ten are neither sent nor marked.
      break;
    }
    // Other failures concern this one change, so the loop goes on to the next.
    summary.failures.push_back(failure);
  }
  return summary;
}

Result<bool> adopt_remote_change_tag_while_queued(SyncRepository& store,
                                                  const std::string& entity_type,
                                                  const CloudRecord& record) {
  if (entity_type != kWorkspaceEntity && entity_type != kFolderEntity &&
      entity_type != kAssetEntity) {
    return false;
  }
  // An empty tag is refused because call_strings sends an empty base tag for a change without one,
  // so recording it would give the next upload nothing to build on.
  if (!record.entity_id || !record.record_change_tag || record.record_change_tag->empty()) {
    return false;
  }
  auto pending = store.pending_change_for_entity(entity_type, *record.entity_id);
  if (!pending.ok()) return pending.error();
  // Without a queued change there is no local edit to protect, so the confirmed state is left as
  // it is.
  if (!*pending) return false;
  if (Status s = store.record_remote_change_tag(entity_type, *record.entity_id,
                                                *record.record_change_tag, record.payload_json);
      !s.ok()) {
    return fail(s.message());
  }
  return true;
}

}  // namespace kestova
