// The workspace portability report: the references in a root's notes that will not travel with
// the workspace to another computer, because they name a local file outside the root or an
// absolute or "file:" location. Only reads; changes no file and no sync state.
//
// Safe from any thread; takes no lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "sync/records.h"

namespace kestova {

// The report for `workspace_path`, which must resolve to a configured root (a trailing slash or
// a link to the root is fine): its canonical path and the external references sorted by note
// path, then source (bytes compared), without repeats. Every Markdown note below it is read,
// but for one larger than the editor can hold (kMaxEditableNoteBytes), which does not travel and
// is left out unread; symbolic links are not followed. Errors, in this order: the system's text
// when the path cannot be resolved, "Choose a configured notes root to inspect for sync
// portability.", then the first listing or reading error of the walk (a note that is not UTF-8:
// "stream did not contain valid UTF-8"). There is no partial report.
Result<PortabilityReport> inspect_workspace_portability(const LibraryContext& library,
                                                        const std::string& workspace_path);

// True when `source`, written in the note at `note_path`, points outside `root` (canonical):
// a "file:" URL or a path beginning with "/" or "\" always; web and mail addresses, anchors and
// the like never; any other local target when, resolved against the note's folder (or lexically
// when it does not exist), it does not lie below the root.
bool is_external_reference(const std::string& source, const std::filesystem::path& note_path,
                           const std::filesystem::path& root);

}  // namespace kestova
