// Full-text search of the notes: the notes of every configured root whose text contains the
// query, ignoring letter case, answered as summaries (MarkdownFile) in the summary order. There
// is no index: every call walks the roots and reads the notes. Like a listing, a search gives
// the notes it finds their identifiers and hands them to the sync capture.
//
// Threads: search_notes may be called from any thread. It reads the notes on worker threads of
// its own (started and joined within the call) while the calling thread walks the folders; the
// identity store and the sync state store lock inside their own operations.
#pragma once

#include <cstddef>
#include <vector>

#include "base/json_file.h"
#include "library/library_context.h"
#include "library/records.h"

namespace kestova {

// The most summaries one search answers.
inline constexpr size_t kSearchResultLimit = 500;

// A note up to this size is read whole to be searched; a larger one in parts of about this size,
// each ending after its last line feed, so that a search holds a bounded part of a note at once.
inline constexpr size_t kSearchPartBytes = 16u << 20;

// The command search_notes. The query `text` is trimmed of white
// space and lowered with the full Unicode mapping (base/unicode_text.h); a query shorter than 3
// bytes then answers nothing without reading any folder. Otherwise each root is walked in list
// order, depth first, entries in the order the system gives them, symbolic links followed,
// hidden folders skipped (a hidden note is searched); a folder already walked for the same root
// is not entered again, so links that loop end. A Markdown file matches when its lowered text
// contains the lowered query; one that cannot be read or is not UTF-8 never matches. A large
// note is read in parts (kSearchPartBytes), never whole, and its text is not kept for its
// summary. The answer is the first kSearchResultLimit matches in walk order whose summaries can
// be built, each note read once (a large one once more for its summary), sorted newest first.
// The recently-deleted and tutorial folders are not roots and are never searched; a root inside
// another is searched once for each. Never fails.
std::vector<MarkdownFile> search_notes(const LibraryContext& library, const std::string& text);

}  // namespace kestova
