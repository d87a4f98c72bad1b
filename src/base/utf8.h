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

// Where bytes read up to a limit are cut so that whole lines stay whole: after the last line
// feed, or, with none, before a last sequence that the limit cut short (or that is ill-formed);
// the whole length when the last sequence is whole.
size_t whole_lines_end(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of an ill-formed sequence (so "\xE2\x82" becomes one U+FFFD and "\xFF\xFF" two).
// Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// File names are bytes, and not every name is UTF-8. A path shown to the page must lead back to
// the same file, so the text form of a path is reversible: escaped_utf8 writes every byte of an
// ill-formed sequence as the private-use character U+10FF00 + byte (bytes 0x80 to 0xFF become
// U+10FF80 to U+10FFFF), and unescaped_utf8 turns those characters back into their bytes. The
// same 128 characters in a name that is valid UTF-8 are escaped too (each of their four bytes),
// so no real name can read as the escape of another: the two functions are exact inverses for
// any bytes. Every other name, which is all of them in practice, is its own text. The escapes
// show as the font's box for an unknown character, with the rest of the name readable.
std::string escaped_utf8(std::string_view bytes);
std::string unescaped_utf8(std::string_view text);

}  // namespace kestova
