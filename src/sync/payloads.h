// The payload of every synced entity: one JSON object per workspace, folder, note, asset or
// metadata entry, stored in the sync state store and uploaded unchanged as the record's payload.
// Its text form is canonical (compact, keys in ascending byte order, minimal string escaping,
// integers and fractions kept apart: 1 and 1.0 are different texts), so the same value always
// gives the same text; the store skips a change whose text equals the stored one, and pruning
// finds workspace tombstones by the exact text "isDeleted":true.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

namespace fs = std::filesystem;

// Entity types, as stored in the `entity_type` columns.
inline constexpr char kWorkspaceEntity[] = "workspace";
inline constexpr char kFolderEntity[] = "folder";
inline constexpr char kNoteEntity[] = "note";
inline constexpr char kAssetEntity[] = "asset";
inline constexpr char kMetadataDefinitionsEntity[] = "metadata-definitions";
inline constexpr char kFolderMetadataEntity[] = "folder-metadata";
inline constexpr char kNoteMetadataEntity[] = "note-metadata";
// The entity id of the one metadata-definitions entity.
inline constexpr char kMetadataDefinitionsId[] = "global";

// The canonical text of `value`: no whitespace between tokens, object keys in ascending byte
// order, only '"', '\' and control characters escaped (\b \t \n \f \r, else \u00xx), everything
// else written as its UTF-8 bytes. Fails with the JSON layer's text when a string holds
// ill-formed UTF-8.
Result<std::string> canonical_json(const json& value);

// The "/"-joined names of `path` below `root` ("" for the root itself), ill-formed UTF-8
// replaced by U+FFFD; "." components are skipped. Errors: "A synced path must be inside its
// workspace root." and "A synced path cannot escape its workspace root." (a ".." below the root).
Result<std::string> workspace_relative_path(const fs::path& root, const fs::path& path);

// {id, name, syncVersion "2"}: the name is the root's own name when it is valid UTF-8 and not
// blank, kept untrimmed; otherwise "Notes".
json workspace_payload(const std::string& workspace_id, const fs::path& root);
// {id, isDeleted true, syncVersion "2"}: a root removed from iCloud.
json workspace_tombstone(const std::string& workspace_id);

// {id, name, relativePath, workspaceId}; the name is "" when the folder's own name is not valid
// UTF-8.
json folder_payload(const std::string& folder_id, const std::string& workspace_id,
                    const fs::path& folder_path, const std::string& relative_path);

// The six keys of a note payload that are not revision keys: content, folderId, id, name (the
// file name, "" when not valid UTF-8), relativePath, workspaceId.
json note_base_payload(const std::string& note_id, const std::string& workspace_id,
                       const std::string& folder_id, const fs::path& note_path,
                       const std::string& relative_path, const std::string& content);

// The canonical text of a note's first revision without "content": note_base_payload without
// it, with "revisionId" `revision_id`, "parentRevisionId" null and "revisionCreatedAtMs"
// `created_at_ms`; the same text canonical_json gives for that object, written without building
// it, as a listing of many new notes makes one for each. Fails as canonical_json does.
Result<std::string> first_note_revision_without_content(
    const std::string& note_id, const std::string& workspace_id, const std::string& folder_id,
    const fs::path& note_path, const std::string& relative_path, const std::string& revision_id,
    int64_t created_at_ms);

// The revision keys of note payloads: set by each capture ("mergedRevisionIds" only read).
inline constexpr const char* kNoteRevisionKeys[] = {"revisionId", "parentRevisionId",
                                                    "mergedRevisionIds", "revisionCreatedAtMs"};

// {contentSha256, id, relativePath, sizeBytes, workspaceId}.
json asset_payload(const std::string& asset_id, const std::string& workspace_id,
                   const std::string& relative_path, uint64_t size_bytes,
                   const std::string& content_sha256);

// {availablePriorities, availableTags, priorityColors} copied unchanged from the notes metadata
// document (whatever their JSON type); [] , [] and {} when absent.
json metadata_definitions_payload(const json& metadata);

// {deletedAtMs, id, isDeleted true, workspaceId}: a folder, note or asset whose file is gone.
json vanished_entity_tombstone(const std::string& entity_id, const std::string& workspace_id,
                               int64_t deleted_at_ms);

// True when `payload` is an object whose "isDeleted" is the boolean true: a deletion (a
// tombstone) rather than the entity's contents.
bool is_deletion_payload(const json& payload);

// The integer under `key` of a payload, 0 when it is no object, the key is missing, or the value
// is not an integer within the signed 64-bit range.
int64_t payload_time(const json& payload, const char* key);

// The string under `key` of a payload object; "" when missing or not a string.
std::string payload_string(const json& payload, const char* key);

// payload_time of "revisionCreatedAtMs" in a payload text; 0 when the text is not JSON.
int64_t revision_created_at_ms(std::string_view payload_text);

}  // namespace kestova
