// The commands that read and change one note file in place: read_file, write_file, create_note,
// rename_note, duplicate_note and delete_empty_file. Every path comes from the page and passes
// resolve_notes_path first; every command works on Markdown paths only.
//
// A command that changes a note marks the paths it touches as the program's own writes before
// and after the change (so the watcher does not report the echo), keeps the identity store in
// step, hands the note to the sync capture (directly or through its summary) and asks for a
// background sync pass in 5 s. A failure after the file changed leaves the change in place and
// skips the later steps: no event, no sync request. No change ever replaces another file:
// names are claimed with exclusive creation and no-replace renames, and a note is rewritten
// through a temporary file renamed over it, never truncated in place.
//
// Threads: the main thread (as commands run); no lock of its own.
#pragma once

#include <memory>
#include <string>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/records.h"
#include "library/watch_state.h"

namespace kestova {

inline constexpr char kNoteContentSavedEvent[] = "notes:note-content-saved";

// The note's text. A note in a workspace linked to iCloud whose text holds a conflict-marker
// block (outside fenced code) is split: the conflict is stored first, then the note is rewritten
// with its local side (the watcher suppressed for it for 2 s), and that text is answered. When
// storing or rewriting fails the error is answered and the note keeps its text. Notes anywhere
// else, and markers inside fenced code, are only read. Errors: resolve_notes_path's; "Only
// Markdown files can be read: {path}"; "Could not read {path}: {reason}" (also for text that is
// not UTF-8); the conflict store's text; the rewrite's system text.
Result<std::string> read_file(const LibraryContext& library, const std::string& file_path);

inline constexpr char kNoteChangedOnDisk[] = "The note changed on disk since it was last read.";

// Replaces the note with the requested content (creating it when missing), drops its stored
// conflict, records it for sync and emits "notes:note-content-saved" {path, content, mtimeMs}.
// Answers true.
//
// The optional request value "expectedContent" is the whole text the page last read from or
// wrote to the note (not a hash: the bytes are compared as they are). With it, the save is a
// compare-and-write: when the note exists and holds neither that text nor the new content, the
// note is left alone and the call fails with kNoteChangedOnDisk, so that edits made elsewhere
// (another program, another window, a sync download) are merged by the page instead of being
// overwritten. A missing note is written as without it. The page thus needs no read before a
// save. Errors: resolve_notes_path's; "Only Markdown files can be written."; the content's and
// expected content's rejections; kNoteChangedOnDisk; the write's system text; the conflict,
// identity and capture texts; "Invalid note path.".
Result<bool> write_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                        WatchState& watch_state, const WriteFileRequest& request);

// An empty note in `folder_path` named "Untitled.md", else "Untitled 2.md" up to
// "Untitled 9999.md", the first name free. Errors: resolve_notes_path's; "Could not find an
// available note name."; the creation's system text (a folder that does not exist, or a file);
// the summary's texts.
Result<MarkdownFile> create_note(const std::shared_ptr<AppHandle>& app,
                                 const LibraryContext& library, WatchState& watch_state,
                                 const std::string& folder_path);

// Renames the note to the requested name (trimmed of white space; ".md" added unless it ends in
// it in any letter case) in the same folder; the note keeps its identifier. The same name again
// changes nothing on disk. Errors: resolve_notes_path's; the name's rejection; "Invalid Markdown
// file name." (not a Markdown path; a name that is empty, holds "/", "\" or NUL, or starts with
// "." and so would be hidden from every list); "Invalid note path."; "A note with that name
// already exists."; the rename's system text; the identity and summary texts.
Result<MarkdownFile> rename_note(const std::shared_ptr<AppHandle>& app,
                                 const LibraryContext& library, WatchState& watch_state,
                                 const RenameNoteRequest& request);

// A copy of the note at `file_path` beside it under the first free numbered name ("Plan 2.md").
// Errors: resolve_notes_path's; "Only active Markdown notes can be duplicated." (not an existing
// regular Markdown file, or in the recently-deleted folder); "Invalid note path."; the copy's
// system text; the summary's texts.
Result<MarkdownFile> duplicate_note(const std::shared_ptr<AppHandle>& app,
                                    const LibraryContext& library, WatchState& watch_state,
                                    const std::string& file_path);

// Removes the note at `file_path` for good when it holds no byte at all (true); leaves any other
// note alone (false). Errors: resolve_notes_path's; "Only Markdown files can be deleted."; the
// read's or removal's system text; the identity text.
Result<bool> delete_empty_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               WatchState& watch_state, const std::string& file_path);

}  // namespace kestova
