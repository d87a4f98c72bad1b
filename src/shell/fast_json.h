// A JSON reader for the bridge's messages, which may carry whole notes. It reads the common
// shapes (objects, arrays, strings, literals, numbers, nesting up to 256 levels) with about one
// copy of the bytes: runs of plain characters are checked as UTF-8 and copied whole, where a
// general parser handles them one byte at a time. Anything else (an error, deeper nesting, a
// byte-order mark) is left to nlohmann::json::parse, so the outcome is always the one that
// parser gives: the same value, or a discarded one for text that is not exactly one JSON value.
// Pure; any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kestova {

// `text` as one JSON value (whitespace around it allowed), or a discarded value.
nlohmann::json parse_json_quickly(std::string_view text);

}  // namespace kestova
