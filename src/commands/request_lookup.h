// The lookup rule of a command's JSON request. A value may stand at the top level of the
// request object or be wrapped one or more levels deeper in members named "request" and "args";
// the first value found decides, and one of the wrong JSON type counts as missing.
#pragma once

#include <optional>
#include <string>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

// The first value for `key` below `value`'s member named `wrapper`, searching nested "request"
// wrappers before "args" wrappers at every level; nothing when no object on the way holds it.
std::optional<json> find_nested_request_value(const json& value, const std::string& key,
                                              const std::string& wrapper);

// The lookup rule: the top-level member, else below "request", else below "args".
std::optional<json> find_request_value(const json& request, const std::string& key);

// The string under `key`, or "Missing {key} request value." when nothing was found or the first
// value found is not a string. The empty string is a value like any other.
Result<std::string> request_string(const json& request, const std::string& key);

}  // namespace kestova
