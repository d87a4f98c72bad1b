#include "commands/request_lookup.h"

namespace kestova {
namespace {

const json* member(const json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<json> find_nested_request_value(const json& value, const std::string& key,
                                              const std::string& wrapper) {
  const json* inner = member(value, wrapper);
  if (inner == nullptr) return std::nullopt;
  if (const json* found = member(*inner, key)) return *found;
  if (auto found = find_nested_request_value(*inner, key, "request")) return found;
  return find_nested_request_value(*inner, key, "args");
}

std::optional<json> find_request_value(const json& request, const std::string& key) {
  if (const json* found = member(request, key)) return *found;
  if (auto found = find_nested_request_value(request, key, "request")) return found;
  return find_nested_request_value(request, key, "args");
}

Result<std::string> request_string(const json& request, const std::string& key) {
  const auto value = find_request_value(request, key);
  if (!value || !value->is_string()) return fail("Missing " + key + " request value.");
  return value->get<std::string>();
}

}  // namespace kestova
