// Base64 (the standard alphabet of RFC 4648, "+" and "/") decoding, for bytes that the page sends
// inside a JSON text. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestova {

// The bytes `text` encodes, or nullopt when it is not Base64: a character outside the alphabet
// (white space included), a length that no encoding has (one character past a multiple of four),
// "=" anywhere but as the padding of the last group, or padding bits that are not zero. The
// padding may be left out. The empty text decodes to no bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestova
