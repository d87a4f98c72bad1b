// Whether the user may change a note in place, so that the page can open a note it may not
// write read-only instead of failing on the first save.
//
// Threads: any; no lock of its own.
#pragma once

#include <string>

#include "base/result.h"
#include "library/library_context.h"

namespace kestova {

// True when the user may write the note and replace it in its folder (a note is saved through a
// temporary file renamed over it, so the folder must take new names too); a note that does not
// exist counts as writable when its folder is. The check is the kernel's own for this process
// (its effective user and capabilities). Errors: resolve_notes_path's; "Only Markdown files can
// be written."
Result<bool> note_is_writable(const LibraryContext& library, const std::string& file_path);

}  // namespace kestova
