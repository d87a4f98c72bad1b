// Moving a note into another folder (the command move_note). The note keeps its identifier, and
// its relative links are rewritten to lead to the same files from the new folder
// (link_rewrite.h). It never replaces a note already there: it takes the first free name among
// its own and "{stem} 2.md" to "{stem} 9999.md".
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

// Moves the requested note into the requested folder and answers its summary there; into the
// folder it is already in, answers its summary and changes nothing. Notes cannot leave the
// tutorial, nor enter it from anywhere else (it is rebuilt at every start, so they would be
// lost). Errors: resolve_notes_path's for the note; the folder's rejection and
// resolve_notes_path's for it; "Only Markdown files can be moved into folders." (not a Markdown
// path, or the target is not an existing folder); "Tutorial notes can only be moved within the
// tutorial."; kOutsideNoteIntoTutorial; "Invalid note path.";
// "Could not find an available note name."; the rename's system text (nothing moved); after the
// move, the link rewrite's system text and the identity and summary texts (the note stays
// moved).
Result<MarkdownFile> move_note(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               WatchState& watch_state, const MoveNoteRequest& request);

// The tutorial is rebuilt from the program's own notes at every start, so a note brought in
// from elsewhere would be lost.
inline constexpr char kOutsideNoteIntoTutorial[] =
    "Notes cannot be moved into the tutorial: it is reset when Kestova starts.";

}  // namespace kestova
