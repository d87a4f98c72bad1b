// UTF-8 checks and the lossy conversion used wherever bytes become text for the page or a data
// file. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestova {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of an ill-formed sequence (so "\xE2\x82" becomes one U+FFFD and "\xFF\xFF" two).
// Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kestova
