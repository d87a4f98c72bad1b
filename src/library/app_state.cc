#include "library/app_state.h"

#include "base/kept_files.h"

namespace kestova {

json get_app_state(const std::filesystem::path& data_dir) {
  // The page reads anything but an object as its defaults and saves them over the file: a file
  // of another kind is kept aside (as damaged) before that can happen.
  json document = read_app_json(data_dir, kAppStateFile, json::object(), StateShape::kLikeFallback);
  const auto it = document.find("state");
  if (it == document.end()) return document;
  if (it->is_object()) return *it;
  (void)keep_damaged_file(data_dir / kAppStateFile);  // logged and reported either way
  return json::object();
}

Status save_app_state(const std::filesystem::path& data_dir, const json& state) {
  if (!state.is_object()) return fail(kAppStateNotAnObject);
  return write_app_json(data_dir, kAppStateFile, state);
}

}  // namespace kestova
