// Change capture: records the current state of a note, folder, attachment or the notes metadata
// in the sync state store, queuing an upload only when something changed. The note library calls
// these (through SyncServices) each time it lists or writes something; most calls find nothing
// changed and write nothing.
//
// Each function returns success or the text of its failure, which every caller passes on as its
// own. Given no workspace id, a capture does nothing and succeeds. No lock is held across calls:
// the identity store and the sync state store are each locked only inside their own operations.
// Safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"

namespace kestova {

class SyncEngine;

// A new note revision (new "revisionId", "parentRevisionId" naming the last revision confirmed by
// iCloud, "revisionCreatedAtMs" now) and one queued upload, in one transaction, unless the stored
// payload without its revision keys equals the new one in the same place and workspace. A stored
// payload without "revisionId" that is still queued is always recorded again. Errors: "Note is
// outside a configured workspace.", the relative-path texts, "Stored note sync payload is
// invalid: {}", "Stored note sync payload is not an object.", the store's texts, and the JSON
// layer's text when `content` is not well-formed UTF-8.
Status record_note_change(SyncEngine& engine, const LibraryContext& library,
                          const std::string& note_id,
                          const std::optional<std::string>& workspace_id,
                          const std::string& folder_id, const fs::path& note_path,
                          const std::string& content);

// record_note_change for every note, in order, with one reading of the root list and in one
// transaction, so a listing of many notes writes the store once. A failure of the store rolls
// the batch back: every note not already found unchanged answers its text. `prepared`: what
// prepare_note_changes answered for these very changes, or null.
std::vector<Status> record_note_changes(SyncEngine& engine, const LibraryContext& library,
                                        std::span<const NoteChange> changes,
                                        const PreparedNoteChanges* prepared = nullptr);

// Works out ahead, without the store, what record_note_changes would from each change alone
// (SyncServices::prepare_note_changes).
std::shared_ptr<const PreparedNoteChanges> prepare_note_changes(
    const LibraryContext& library, std::span<const NoteChange> changes);

// "Folder is outside a configured workspace." when no configured root holds the folder.
Status record_folder_change(SyncEngine& engine, const LibraryContext& library,
                            const std::string& folder_id,
                            const std::optional<std::string>& workspace_id,
                            const fs::path& folder_path);

// record_folder_change for every folder, in order, in one transaction as above.
std::vector<Status> record_folder_changes(SyncEngine& engine, const LibraryContext& library,
                                          std::span<const FolderChange> changes);

// Hashes the whole file (following links) on every call. "Asset is outside a configured
// workspace." or the file system's text when it cannot be read.
Status record_asset_change(SyncEngine& engine, const LibraryContext& library,
                           const std::string& asset_id,
                           const std::optional<std::string>& workspace_id,
                           const fs::path& file_path);

// The "global" definitions entity, then the entries of "folders" and "notes" (by identity id) that
// lie in a linked workspace; a live entry entity whose id left the document is recorded as {}.
// Each record is its own transaction: rows recorded before a failure stay. "Metadata must be an
// object." when `metadata` is not one.
Status record_metadata_changes(SyncEngine& engine, const LibraryContext& library,
                               const json& metadata);

// True when `a` and `b` are the same JSON value, where numbers are equal only when both are
// integers of the same value or both are fractions of the same value (1 and 1.0 differ).
bool json_values_equal(const json& a, const json& b);

}  // namespace kestova
