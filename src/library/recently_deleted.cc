/*
 * Keeps two small JSON states in the data directory, where each deleted note came from and whether
 * the tutorial was dismissed, and rebuilds or purges the tutorial's notes. An origin change loads
 * the whole map, edits it in memory and writes it back whole. No lock is held across those steps,
 * so callers must keep changes to one data directory from overlapping.
 */
#include "library/recently_deleted.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "base/json_file.h"
#include "base/paths.h"
#include "library/roots.h"

namespace kestova {
namespace fs = std::filesystem;

RecentlyDeletedOrigins load_recently_deleted_origins(const fs::path& data_dir) {
  const json value = read_app_json(data_dir, kRecentlyDeletedOriginsFile, json::object(),
                                   StateShape::kLikeFallback);
  RecentlyDeletedOrigins origins;
  if (!value.is_object()) return origins;
  for (const auto& [key, origin] : value.items()) {
    if (!origin.is_string()) return {};
    origins.emplace(key, origin.get<std::string>());
  }
  return origins;
}

Status save_recently_deleted_origins(const fs::path& data_dir,
                                     const RecentlyDeletedOrigins& origins) {
  json value = json::object();
  for (const auto& [key, origin] : origins) value[key] = origin;
  return write_app_json(data_dir, kRecentlyDeletedOriginsFile, value);
}

Status move_recently_deleted_origins(const fs::path& data_dir, const fs::path& from,
                                     const fs::path& to) {
  RecentlyDeletedOrigins origins = load_recently_deleted_origins(data_dir);
  bool changed = false;
  for (auto& [key, origin] : origins) {
    const auto below = path_strip_prefix(fs::path(origin), from);
    if (!below) continue;
    // With `from` /n/a and `to` /n/b, the origin /n/a/x becomes /n/b/x. The origin /n/a itself
    // leaves an empty remainder, and joining that would store "/n/b/" with a trailing slash.
    origin = (below->empty() ? to : to / *below).native();
    changed = true;
  }
  return changed ? save_recently_deleted_origins(data_dir, origins) : Status::Ok();
}

Status create_tutorial_workspace(const fs::path& data_dir) {
  const fs::path folder = tutorial_folder(data_dir);
  std::error_code ec;
  struct stat st;
  // lstat also finds a symbolic link that leads nowhere, and remove_all removes a link itself, not
  // the folder it points to.
  if (::lstat(folder.c_str(), &st) == 0) {
    fs::remove_all(folder, ec);
    if (ec) return fail(error_text(ec));
  }
  fs::create_directories(folder, ec);
  if (ec) return fail(error_text(ec));
  for (const auto& note : tutorial_notes()) {
    const fs::path path = folder / fs::path(std::string(note.path));
    const auto parent = path_parent(path);
    if (!parent) return fail("Invalid tutorial note path.");
    // Note paths may contain subfolders; a parent that already exists is not an error.
    fs::create_directories(*parent, ec);
    if (ec) return fail(error_text(ec));
    if (Status s = write_whole_file(path, note.content); !s.ok()) return s;
  }
  return Status::Ok();
}

Status purge_deleted_tutorial_notes(const fs::path& data_dir) {
  RecentlyDeletedOrigins origins = load_recently_deleted_origins(data_dir);
  const fs::path tutorial = tutorial_folder(data_dir);
  // The keys are copied out first, since erasing entries while looping over the map would
  // invalidate the loop's iterator.
  std::vector<std::string> keys;
  for (const auto& [key, origin] : origins) {
    if (path_starts_with(fs::path(origin), tutorial)) keys.push_back(key);
  }
  for (const auto& key : keys) {
    const fs::path note(key);
    // An origins file edited by hand must not make the purge delete a file elsewhere.
    if (is_in_recently_deleted_folder(data_dir, note) &&
        !paths_equal(note, recently_deleted_folder(data_dir))) {
      struct stat st;
      // A note that is already gone just loses its entry. A purge repeated after a failure
      // therefore gets past the notes removed the first time.
      if (::lstat(note.c_str(), &st) == 0 && ::unlink(note.c_str()) != 0) {
        return fail(errno_text(errno));
      }
    }
    origins.erase(key);
  }
  return save_recently_deleted_origins(data_dir, origins);
}

bool is_tutorial_dismissed(const fs::path& data_dir) {
  const json value =
      read_app_json(data_dir, kTutorialDismissedFile, json(false), StateShape::kLikeFallback);
  // The type is checked first because get<bool> throws on a value such as a string.
  return value.is_boolean() && value.get<bool>();
}

Status set_tutorial_dismissed(const fs::path& data_dir, bool dismissed) {
  return write_app_json(data_dir, kTutorialDismissedFile, json(dismissed));
}

}  // namespace kestova
