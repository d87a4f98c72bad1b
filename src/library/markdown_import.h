// Importing Markdown files from anywhere on the computer into a folder of the library, as copies
// or by moving them. Each file lands under a free name in the target folder ("Plan 2.md" when
// "Plan.md" is taken; never over another file) and is answered as a note summary, in the order
// of the request. The sources are not confined to the configured folders; the target is.
//
// Nothing is marked as the application's own write and no sync is scheduled here: the file
// watcher reports what changed inside a root, and building each summary records the note.
//
// Threads: any thread; no lock of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/records.h"

namespace kestova {

// Builds the summary of one imported note (which also records it for sync).
using MarkdownFileBuilder =
    std::function<Result<MarkdownFile>(const LibraryContext&, const std::filesystem::path&)>;

// Imports the requested sources into the target folder. An empty source list answers an empty
// list without touching the file system. Processing stops at the first failing source; the files
// imported before it stay imported.
//
// Errors, in order: the target's resolution error; "Notes can only be imported into folders.";
// the mode's rejection; "Invalid import mode." (anything but "copy" or "move"); "Missing source
// files." (no list); kOutsideNoteIntoTutorial (moving into the tutorial a source from outside
// it; nothing is moved then); then per source "Invalid source file." (not a string), its
// canonicalisation error, "Only Markdown files can be imported." (not a regular file with the
// extension md in any case), the copy, rename or removal error, and the summary builder's error.
// A move that cannot rename (another volume) copies and then removes the source; when the removal
// fails the copy stays.
Result<std::vector<MarkdownFile>> import_markdown_files(const LibraryContext& library,
                                                        const ImportMarkdownRequest& request,
                                                        const MarkdownFileBuilder& build_summary);

}  // namespace kestova
