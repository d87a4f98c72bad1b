// UTF-8 checks and the lossy conversion used wherever bytes become text for the page or a data
// file. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestova {

bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence starting at bytes[i] (1 for ASCII), or 0 when it is
// ill-formed or cut short. REQUIRES: i < bytes.size().
size_t utf8_sequence_length(std::string_view bytes, size_t i);

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of an ill-formed sequence (so "\xE2\x82" becomes one U+FFFD and "\xFF\xFF" two).
// Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kestova
