// Deleting notes in two stages, and bringing them back. A note in a root or in the tutorial goes
// to the recently-deleted folder of the data folder (under a free name, its links rewritten to
// still reach its files, its identifier carried along, the folder it came from recorded in
// recently-deleted-origins.json); a note already there is removed for good. restore_deleted_note
// takes a recently deleted note back to the folder it came from. Both ask for a background sync
// pass with a rescan in 5 s once every step has succeeded.
//
// Threads: the main thread (as commands run); no lock of its own.
#pragma once

#include <memory>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/records.h"
#include "library/watch_state.h"

namespace kestova {

// Deletes the note at `file_path`. Moving it away is never done by copying, so a
// note on another volume than the data folder stays where it is (the rename's error). Its origin
// is recorded right after the move, before anything else can fail; when even that fails the note
// is moved back, so it never sits in the recently-deleted folder without a way home. Errors:
// resolve_notes_path's; "Only Markdown files can be deleted."
// (also for a folder with a Markdown name); "Invalid note path."; the system's texts (creating
// the recently-deleted folder, the move, the removal); the origins file's writer text; after the
// move, the link rewrite's and the identity texts (the note stays deleted and restorable).
Result<DeleteFileResult> delete_file(const std::shared_ptr<AppHandle>& app,
                                     const LibraryContext& library, WatchState& watch_state,
                                     const std::string& file_path);

// Moves the recently deleted note at `file_path` back to its origin under a free name (never over
// a note there), rewrites its links, drops its origin entry and answers its summary. Errors:
// resolve_notes_path's (also for the recorded origin, so an
// origin whose root was removed gives "Path is outside the configured folders."); "Only recently
// deleted Markdown notes can be restored."; "The original folder for this note is unavailable,
// so it cannot be restored."; "The original folder for this note no longer exists, so it cannot
// be restored."; "Invalid note path."; the move's system text (nothing changed); after the move,
// the rewrite, origins, identity and summary texts (the note stays restored).
Result<MarkdownFile> restore_deleted_note(const std::shared_ptr<AppHandle>& app,
                                          const LibraryContext& library, WatchState& watch_state,
                                          const std::string& file_path);

}  // namespace kestova
