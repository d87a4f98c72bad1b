// The download half of every sync pass: brings iCloud into every local root linked to an iCloud
// workspace. Workspaces deleted or reset in iCloud are unlinked first (their local files stay,
// the folder becomes an ordinary local folder), then the shared metadata definitions are applied,
// then each linked root (apply_remote_workspace).
//
// A linked root counts as gone from iCloud only once this computer has seen its Workspace
// record confirmed (a stored change tag): a root linked a moment ago, whose record has not gone
// up yet, is never unlinked by the download that runs before its first upload.
//
// The sync engine's download keeps the records of each linked workspace between downloads
// (record_mirror.h) and reads only what changed since; other callers read every record.
//
// Threads: the caller's; sync passes hold the sync lock around it.
#pragma once

#include <filesystem>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"
#include "download/record_mirror.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace fs = std::filesystem;

// Unlinks the workspaces iCloud deleted, applies the metadata definitions and every linked root.
// Errors before the applies end the download: the fetch's, "CloudKit supplied an invalid
// workspace record: {}", the stores'. Later failures are collected: "iCloud download partially
// completed: {}" (the definitions' error, then "{root}: {error}" per root, joined with "; ").
// With `mirrors`, each workspace's records come from there, brought up to date by change.
Status download_mapped_workspaces(SyncEngine& engine, const LibraryContext& library,
                                  AppHandle* debug, RecordMirrors* mirrors = nullptr);

// Unlinks every linked root whose workspace is confirmed but no longer among the live Workspace
// records, keeping its files. No live record at all (an empty or unreadable list) unlinks
// nothing.
Status unlink_workspaces_missing_from_icloud(SyncEngine& engine, const LibraryContext& library,
                                             AppHandle* debug);

// An import of a remote workspace into `root` records the Workspace record it fetched as the
// state iCloud confirmed, so that the workspace counts as seen (see above) from then on.
Status record_fetched_workspace(SyncEngine& engine, const std::string& workspace_id,
                                const fs::path& root, const CloudRecord& record);

// The download as the sync engine runs it (SyncEngineOptions::download), with mirrors of its
// own; `mirrors`, when given, are those (tests and the benchmark look at them).
WorkspaceDownload mapped_workspace_download(std::shared_ptr<RecordMirrors> mirrors = nullptr);

}  // namespace kestova
