// Workspace snapshots: bring the sync state store up to date with the files of every configured
// root that is linked to iCloud, whatever the watcher or the commands noticed. Every folder, note
// and attachment below a linked root is captured (unchanged ones cost a comparison, no write),
// every recorded one whose file is gone becomes a tombstone queued for upload, and the notes
// metadata is captured last.
//
// Snapshots never follow symbolic links and skip ".git" and ".DS_Store" entries and the
// temporary files of interrupted saves (is_atomic_write_temp_name). They take no
// lock for their whole run; the sync passes hold the sync lock around them. Safe from any thread.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "library/library_context.h"

namespace kestova {

class SyncEngine;

// Every linked root in list order (workspace entity, then its folder tree, then the vanished
// entities of its workspace), then the notes metadata when at least one root was linked. Stops
// at the first failure with its text, keeping what earlier steps recorded. "This local root is
// not linked to iCloud." when a link disappears while the root is being looked at. A note that
// cannot be read, is not UTF-8 text or is larger than the editor can hold
// (kMaxEditableNoteBytes, never read then) is no failure: it is left out (its stored row, if
// any, stays as it was), and the engine's problems (sync_problems.h) list it with the reason,
// under the workspace of its deepest root, until a snapshot can take it up; each is logged once
// when first met. A note or
// attachment that the engine's memo knows unchanged since the last snapshot is not read again
// (snapshot_memo.h); snapshots of one engine run one at a time.
Status record_all_workspace_snapshots(SyncEngine& engine, const LibraryContext& library);

// Records `folder` and, depth first in the order the file system lists them, everything below
// it; each entry is captured under the workspace of its own path. Notes must be valid UTF-8
// ("stream did not contain valid UTF-8") and no larger than the editor can hold (kFileTooLarge);
// listing and reading errors are the system's text.
// (The snapshots of whole roots above go on past such a note instead.)
Status snapshot_folder(SyncEngine& engine, const LibraryContext& library,
                       const std::filesystem::path& folder);

}  // namespace kestova
