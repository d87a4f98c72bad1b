/*
 * Locates a conflict block by searching for its markers one after another, and tells whether any
 * of them lies in fenced code. The second step walks the offsets found by the first, so both need
 * the same text.
 */
#include "library/conflict_markers.h"

#include <array>

#include "library/markdown_fences.h"

namespace kestova {

std::optional<ConflictBlock> find_conflict_block(std::string_view text) {
  constexpr std::string_view kOpen = "<<<<<<< ";
  constexpr std::string_view kSeparator = "=======\n";
  constexpr std::string_view kClose = ">>>>>>> ";
  constexpr std::string_view kBase = "||||||| Common base\n";
  constexpr size_t npos = std::string_view::npos;

  ConflictBlock block;
  block.open = text.find(kOpen);
  if (block.open == npos) return std::nullopt;
  const size_t open_end = text.find('\n', block.open);
  if (open_end == npos) return std::nullopt;
  block.upper_begin = open_end + 1;
  // Searching from upper_begin keeps the offsets in order and allows an empty side: with no text
  // between the markers, separator equals upper_begin.
  block.separator = text.find(kSeparator, block.upper_begin);
  if (block.separator == npos) return std::nullopt;
  block.lower_begin = block.separator + kSeparator.size();
  block.close = text.find(kClose, block.lower_begin);
  if (block.close == npos) return std::nullopt;
  const size_t close_end = text.find('\n', block.close);
  block.end = close_end == npos ? text.size() : close_end + 1;

  // Only the part before the separator is searched, so a base line further down does not count.
  const std::string_view upper =
      text.substr(block.upper_begin, block.separator - block.upper_begin);
  const size_t base = upper.find(kBase);
  block.base_marker = base == npos ? block.separator : block.upper_begin + base;
  block.base_begin = base == npos ? block.separator : block.base_marker + kBase.size();
  return block;
}

bool conflict_block_in_fenced_code(std::string_view text, const ConflictBlock& block) {
  // In ascending order, so one pass places them all; without a base the second and third are equal
  // and fall on the same line.
  std::array<size_t, 4> markers = {block.open, block.base_marker, block.separator, block.close};
  FenceReader fences;
  size_t next = 0;  // the first marker not yet placed
  // Lines are fed from the top of the text, since a fence may open well before the block.
  for (size_t begin = 0; begin < text.size() && next < markers.size();) {
    const size_t feed = text.find('\n', begin);
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const bool code = fences.next_line_is_code(text.substr(begin, end - begin));
    for (; next < markers.size() && markers[next] < end; ++next) {
      if (code) return true;
    }
    begin = end;
  }
  return false;
}

}  // namespace kestova
