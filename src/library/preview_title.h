// The one-line title of a note, as the note list and the note windows show it: the first line
// that is not blank, with Markdown markup taken out. Pure; safe from any thread (the patterns are
// compiled once, on first use, and shared).
#pragma once

#include <string>
#include <string_view>

namespace kestova {

// The first non-blank line of `text` (lines end at "\n", a "\r" before it belonging to the
// break; Unicode white space trimmed), cleaned of code fences and everything after them, inline
// code, images, link targets (labels kept), one leading heading, quote, bullet or numbered-list
// marker, and the characters # * > _ | ~, with white space collapsed. When nothing is left,
// `file_name` without one trailing ".md" (exactly lower case). At most 64 characters (code
// points), cut without a mark. Never fails.
std::string preview_title_from_markdown(std::string_view text, std::string_view file_name);

}  // namespace kestova
