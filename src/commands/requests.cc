#include "commands/requests.h"

#include "library/request.h"

namespace kestova {

Result<std::string> request_text(const json& request, std::string_view key) {
  return request_string(request, std::string(key));
}

Result<json> request_member(const json& request, std::string_view key) {
  auto value = find_request_value(request, std::string(key));
  if (!value) return fail("Missing " + std::string(key) + " request value.");
  return std::move(*value);
}

DebugLogRequest decode_debug_log_request(const json& request) {
  return {request_text(request, "filePath"), request_text(request, "content")};
}

}  // namespace kestova
