// Reading what a fetched record carries: whether it is a deletion and of which entity, the typed
// payloads of Folder, Note and Asset records, and the way from a workspace-relative path back to
// a path inside a local root.
//
// The readers are strict where a wrong value could put the wrong thing on disk: a required field
// that is missing, given twice, or of another JSON type refuses the whole payload; keys a reader
// does not know are skipped whatever their value, so newer writers can add keys.
//
// Pure functions: no file, store or lock is touched. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"
#include "library/note_conflicts.h"
#include "sync/sync_provider.h"

namespace kestova {

namespace fs = std::filesystem;

inline constexpr char kInvalidSyncRecord[] = "CloudKit supplied an invalid sync record: ";
inline constexpr char kMissingRelativePath[] = "A synced note is missing its relative path.";
inline constexpr char kUnsafeRelativePath[] =
    "CloudKit supplied an unsafe workspace-relative path.";

struct RemoteFolderPayload {
  std::string id;
  std::string workspace_id;
  std::string relative_path;
};

struct RemoteNotePayload {
  std::string id;
  std::string workspace_id;
  std::string relative_path;
  std::string content;
  std::optional<StoredNoteConflict> conflict;
  // The payload's other members (its revision id and time, its folder id), read in the same
  // parse; null for a payload written as an array.
  json rest;
};

struct RemoteAssetPayload {
  std::string id;
  std::string workspace_id;
  std::string relative_path;
};

// The deleted entity's id when the record is a tombstone (payload "isDeleted" true): the
// payload's string "id", else the record's entity id; nothing when neither exists or the record
// is live. "CloudKit supplied an invalid sync record: {}" when the payload is not JSON.
Result<std::optional<std::string>> parse_remote_sync_record(const CloudRecord& record);
// The same for a payload the caller has already parsed.
std::optional<std::string> deleted_entity_id(const json& payload, const CloudRecord& record);

// The payload as an object (unknown keys skipped; "id", "workspaceId", "relativePath" and, for
// notes, "content" required strings; a note's "conflict" null, absent or a stored conflict) or
// as an array of the field values in order (a note's fifth value optional). Errors name the
// field ("missing field `id`", "duplicate field `id`") or the expected shape ("invalid length 2,
// expected struct RemoteFolderPayload with 3 elements").
Result<RemoteFolderPayload> read_remote_folder_payload(std::string_view text);
Result<RemoteNotePayload> read_remote_note_payload(std::string_view text);
Result<RemoteAssetPayload> read_remote_asset_payload(std::string_view text);

// The root joined with the "/"-separated segments of `relative`. The empty text is the root when
// `allow_root`, else kMissingRelativePath; an empty, ".", ".." or backslash- or NUL-holding segment
// is kUnsafeRelativePath. Nothing else is refused or normalised.
Result<fs::path> resolve_workspace_relative_path(const fs::path& root, std::string_view relative,
                                                 bool allow_root);

}  // namespace kestova
