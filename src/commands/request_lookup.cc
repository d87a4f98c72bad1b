#include "commands/request_lookup.h"

#include <utility>
#include <vector>

namespace kestova {
namespace {

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The first value for `key` in `start` or in the wrappers below it, depth first with "request"
// before "args" at every level: the order of the rule, walked without recursion.
const json* search_wrappers(const json* start, std::string_view key) {
  std::vector<const json*> to_visit;
  if (start != nullptr) to_visit.push_back(start);
  while (!to_visit.empty()) {
    const json* inner = to_visit.back();
    to_visit.pop_back();
    if (const json* found = member(*inner, key)) return found;
    // Pushed in reverse, so that "request" and everything below it is visited first.
    if (const json* args = member(*inner, "args")) to_visit.push_back(args);
    if (const json* request = member(*inner, "request")) to_visit.push_back(request);
  }
  return nullptr;
}

}  // namespace

const json* find_nested_request_value(const json& value, std::string_view key,
                                      std::string_view wrapper) {
  return search_wrappers(member(value, wrapper), key);
}

const json* find_request_value(const json& request, std::string_view key) {
  return search_wrappers(&request, key);
}

json* find_request_value(json& request, std::string_view key) {
  // The search only reads; the value found belongs to the caller's mutable request.
  return const_cast<json*>(find_request_value(std::as_const(request), key));
}

Error missing_request_value(std::string_view key) {
  return fail("Missing " + std::string(key) + " request value.");
}

Result<std::string> request_string(const json& request, std::string_view key) {
  const json* value = find_request_value(request, key);
  if (value == nullptr || !value->is_string()) return missing_request_value(key);
  return value->get<std::string>();
}

Result<std::string> take_request_string(json& request, std::string_view key) {
  json* value = find_request_value(request, key);
  if (value == nullptr || !value->is_string()) return missing_request_value(key);
  return std::move(value->get_ref<std::string&>());
}

}  // namespace kestova
