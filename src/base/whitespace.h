// Trimming Unicode white space (the White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) off UTF-8 text.
// Bytes that are not UTF-8 are never white space. Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace kestova {

std::string_view trim_start_whitespace(std::string_view text);
std::string_view trim_end_whitespace(std::string_view text);
std::string_view trim_whitespace(std::string_view text);

}  // namespace kestova
