// The lookup rule of a command's JSON request. A value may stand at the top level of the
// request object or be wrapped one or more levels deeper in members named "request" and "args";
// the first value found decides, and one of the wrong JSON type counts as missing.
//
// The page sends every value at the top level of its request, so the rule finds it in one step.
// The walk through wrappers serves callers of the older, wrapped shape (a request such as
// {"args": {"request": {"filePath": ...}}}), which every command still accepts. The walk keeps its
// own list of wrappers still to visit rather than recursing, so no nesting depth can exhaust the
// stack.
//
// The lookup points into the request and copies nothing; whoever owns the request decides
// whether to copy the value found or move it out (commands/requests.h moves).
#pragma once

#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

// The first value for `key` below `value`'s member named `wrapper`, searching nested "request"
// wrappers before "args" wrappers at every level; nullptr when no object on the way holds it.
// The result points into `value`.
const json* find_nested_request_value(const json& value, std::string_view key,
                                      std::string_view wrapper);

// The lookup rule: the top-level member, else below "request", else below "args". The result
// points into `request`; nullptr when nothing was found.
const json* find_request_value(const json& request, std::string_view key);
json* find_request_value(json& request, std::string_view key);

// A copy of the string under `key`, or "Missing {key} request value." when nothing was found
// or the first value found is not a string. The empty string is a value like any other.
Result<std::string> request_string(const json& request, std::string_view key);

// The same string moved out of `request`, which keeps an empty string in its place: for the
// owner of a request that reads each of its values once.
Result<std::string> take_request_string(json& request, std::string_view key);

// The "Missing {key} request value." failure.
Error missing_request_value(std::string_view key);

}  // namespace kestova
