// Applying one iCloud workspace to the local root folder it is mapped to: its folders (parents
// first), its notes (merged three ways with a local edit still waiting for upload, or kept as a
// stored conflict), the item metadata, its attachments, and the deletions made in iCloud.
// Everything written is recorded in the sync state store as the state received from iCloud and
// in the identity store; only merged text is queued for upload.
//
// Nothing is written outside the root: every path is walked from the root one component at a
// time before anything is created, a link that leads out of the root is refused, and files are
// written by renaming over the final name, never through a link. A downloaded note or attachment
// never replaces a different local item at its path: that item moves to a free name first,
// keeping its identity and its queued upload.
//
// With an application handle the page hears about it: progress ("notes:sync-progress"),
// activity, sync debug lines, "notes:metadata-changed", for each note written or deleted
// "notes:note-file-changed" marked `fromSync` (so an open note's editor learns of it), and
// "notes:folder-tree-changed" with {folders: [...]}, the folders whose listings the apply changed
// (once the notes are in place, and again for what the attachments changed) - never when it
// changed nothing on disk.
//
// Threads: runs to its end on the calling thread (a sync pass holding the sync lock, or an
// import); no lock of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "download/note_revisions.h"
#include "download/record_mirror.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace fs = std::filesystem;

// The failures of one download in one line, joined with "; ".
std::string join_errors(const std::vector<std::string>& errors);

// Downloads and applies the workspace `workspace_id` into `root`. The fetch, selection, folder
// and note steps end the apply at their first failure with its text, keeping what was already
// written; failures of item metadata and single attachments are collected and reported together
// as "Workspace download partially completed: {}" (joined with "; ") after everything else ran.
// With `records`, the records of the workspace are taken from there instead of being read.
Status apply_remote_workspace(SyncEngine& engine, const LibraryContext& library,
                              const std::string& workspace_id, const fs::path& root, AppHandle* app,
                              const WorkspaceRecords* records = nullptr);

// The Asset records to apply, one per attachment id (payload "id", else the record's entity id)
// in ascending id order: the first fetched, unless a later one has the expected record name
// "asset:{workspace}:{id}" and the first does not. A record that cannot be read ("CloudKit
// supplied invalid asset data: {}", "CloudKit supplied an asset without an ID.") is left out and
// added to `skipped`, so that it keeps no other attachment from arriving.
std::vector<CloudRecord> parse_remote_asset_record(const std::string& workspace_id,
                                                   std::vector<CloudRecord> records,
                                                   std::vector<SkippedRecord>* skipped);

// Test hook: runs with the path each time a download has the new bytes of a note or attachment
// on disk and is about to put them in place, the moment a save made meanwhile by another program
// would be replaced. Empty to remove it; set it while no download runs.
void TEST_set_before_item_replaced(std::function<void(const fs::path&)> hook);

// True when the file at `path` cannot be read or holds other bytes. Never fails.
bool file_differs_from_bytes(const fs::path& path, std::string_view bytes);

}  // namespace kestova
