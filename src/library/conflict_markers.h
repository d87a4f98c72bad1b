// Where a conflict-marker block stands in a note's text. A block is the line "<<<<<<< " plus a
// label, the iCloud text, optionally "||||||| Common base\n" and the base text, "=======\n", this
// computer's text, and the line ">>>>>>> " plus a label; the markers are plain substring matches
// and only the first complete block counts. parse_conflict_markers (note_conflicts.h) splits a note
// at these bounds; read_file asks first whether the block is real text or code that merely
// shows markers.
//
// Pure functions of the text; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestova {

// Byte offsets into the text, in increasing order.
struct ConflictBlock {
  size_t open = 0;         // the "<<<<<<< " marker
  size_t upper_begin = 0;  // after the opening line's line feed
  size_t base_marker = 0;  // the "||||||| Common base\n" line, or `separator` when there is none
  size_t base_begin = 0;   // after that line, or `separator`
  size_t separator = 0;    // the "=======\n" marker
  size_t lower_begin = 0;  // after it
  size_t close = 0;        // the ">>>>>>> " marker
  size_t end = 0;          // after the closing line's line feed, or the end of the text
};

// The first complete block, or nothing.
std::optional<ConflictBlock> find_conflict_block(std::string_view text);

// True when any of the block's markers stands on a line of fenced code (markdown_fences.h).
bool conflict_block_in_fenced_code(std::string_view text, const ConflictBlock& block);

}  // namespace kestova
