#include "library/app_state.h"

namespace kestova {

json get_app_state(const std::filesystem::path& data_dir) {
  json document = read_app_json(data_dir, kAppStateFile, json::object());
  if (document.is_object()) {
    const auto it = document.find("state");
    if (it != document.end()) return *it;
  }
  return document;
}

Status save_app_state(const std::filesystem::path& data_dir, const json& state) {
  return write_app_json(data_dir, kAppStateFile, state);
}

}  // namespace kestova
