// Three-way merges of a local and an incoming version of one thing against the version both
// started from: note text line by line, metadata values key by key. Pure functions: no file, no
// store, no lock; the inputs are only read and the results are new values. Safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "library/note_conflicts.h"

namespace kestova {

// A text cut after every line feed; each line keeps its line feed, a final piece without one is
// a line of its own, and the empty text has no lines. The views borrow from `text`; joining them
// gives `text` back byte for byte. A carriage return is ordinary content.
std::vector<std::string_view> split_note_lines(std::string_view text);

// One contiguous change of a line list against the base lines: base lines [start, end) are
// replaced by `lines` (start == end for a pure insertion, no lines for a pure deletion).
struct LineHunk {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string> lines;

  bool operator==(const LineHunk&) const = default;
};

// The single hunk that turns `base` into `other`: everything between their common prefix and
// their common suffix (the suffix never reaches into the prefix). Linear in the line count.
LineHunk diff_line_hunk(const std::vector<std::string_view>& base,
                        const std::vector<std::string_view>& other);

struct NoteMergeOutcome {
  // The text the note keeps: the merged text, or the local text unchanged on a conflict.
  std::string text;
  // On a conflict: the three whole texts, unchanged.
  std::optional<StoredNoteConflict> conflict;

  bool operator==(const NoteMergeOutcome&) const = default;
};

// Merges note text: when only one side changed (or both made the same change) that side is the
// result; otherwise each side's change is taken as one hunk against the base lines, and hunks
// that do not overlap are both applied (two insertions at one line: the incoming lines first).
// A conflict when the base is empty, when the hunks overlap, or when the merge would leave a
// line without its line feed in front of another line (that would glue two lines into one).
// Linear in the size of the texts.
NoteMergeOutcome merge_note_text(std::string_view base, std::string_view local,
                                 std::string_view incoming);

// Structural equality of metadata values: 1 and 1.0 differ, objects compare as sets of members.
bool metadata_values_equal(const json& a, const json& b);

// Merges metadata values. When all three are objects, key by key over the union of their keys
// (an absent key is null): the side that left a key alone takes the other side's value, a key
// both changed differently keeps the local value, except "tags", which becomes local's elements
// followed by incoming's elements local lacks. Keys whose result is null are left out. Values are
// taken whole; nothing below the top level is merged. When any of the three is not an object:
// incoming when local left the value alone or agrees with incoming, else local.
json merge_metadata_objects(const json& base, const json& local, const json& incoming);

}  // namespace kestova
