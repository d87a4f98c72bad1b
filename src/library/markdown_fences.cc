/*
 * Classifies Markdown lines as code by their leading run of backticks or tildes, carrying the open
 * fence from line to line.
 */
#include "library/markdown_fences.h"

#include "base/whitespace.h"

namespace kestova {
namespace {

size_t leading_run(std::string_view text, char c) {
  size_t n = 0;
  while (n < text.size() && text[n] == c) ++n;
  return n;
}

}  // namespace

bool FenceReader::next_line_is_code(std::string_view line) {
  const std::string_view trimmed = trim_start_whitespace(line);
  Fence marker = Fence::kNone;
  if (leading_run(trimmed, '`') >= 3) {
    marker = Fence::kBacktick;
  } else if (leading_run(trimmed, '~') >= 3) {
    marker = Fence::kTilde;
  }
  if (marker != Fence::kNone) {
    if (fence_ == Fence::kNone) {
      fence_ = marker;
    } else if (fence_ == marker) {
      fence_ = Fence::kNone;
    }
    // A closing marker answers true although fence_ is already kNone, so inside_fence() cannot
    // replace this answer.
    return true;
  }
  return fence_ != Fence::kNone;
}

}  // namespace kestova
