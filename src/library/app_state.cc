#include "library/app_state.h"

#include "library/request.h"

namespace kestova {

json get_app_state(const std::filesystem::path& data_dir) {
  json document = read_app_json(data_dir, kAppStateFile, json::object());
  if (document.is_object()) {
    const auto it = document.find("state");
    if (it != document.end()) return *it;
  }
  return document;
}

Status save_app_state(const std::filesystem::path& data_dir, const json& request) {
  const auto state = find_request_value(request, "state");
  if (!state) return fail("Missing state request value.");
  return write_app_json(data_dir, kAppStateFile, *state);
}

}  // namespace kestova
