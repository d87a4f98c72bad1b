/*
 * Turns the stored list of root folders into canonical, existing, distinct paths and places other
 * paths against them by prefix. load_folder_roots is the base: the start-up sweep,
 * resolve_notes_path and the lookup by data folder start from it. resolve_notes_path canonicalises
 * the existing part of its input first, so both sides of the root test have the same form.
 * save_folder_roots replaces the whole list, so its caller must pass every root that is to stay.
 */
#include "library/roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/kept_files.h"
#include "base/paths.h"
#include "base/temp_names.h"

namespace kestova {

std::vector<fs::path> load_folder_roots(const fs::path& data_dir) {
  const json value =
      read_app_json(data_dir, kFolderRootsFile, json::array(), StateShape::kLikeFallback);
  std::vector<fs::path> roots;
  if (!value.is_array()) return roots;
  json texts = json::array();
  for (const auto& entry : value) {
    if (entry.is_string()) texts.push_back(entry);
  }
  // Entries that are not paths are dropped for good: the file's bytes are kept aside first, and
  // the list is written back without them so that this happens once.
  if (texts.size() != value.size() && keep_copy_of_file(data_dir / kFolderRootsFile).ok()) {
    (void)write_app_json(data_dir, kFolderRootsFile, texts);
  }
  // A string whose folder is missing now is left out of the result but not removed from the file
  // here, so a later load can find it again.
  for (const auto& entry : texts) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path_from_text(entry.get<std::string>()), ec);
    if (ec || !fs::is_directory(canonical, ec) || ec) continue;
    bool seen = false;
    // Compared after canonicalising, so /r and a link to /r count as one root.
    for (const auto& root : roots) seen = seen || paths_equal(root, canonical);
    if (!seen) roots.push_back(std::move(canonical));
  }
  return roots;
}

void remove_interrupted_save_leftovers(const fs::path& data_dir) {
  std::vector<fs::path> tops = load_folder_roots(data_dir);
  tops.insert(tops.begin(), data_dir);
  for (const auto& top : tops) {
    // The recursive iterator never yields its starting folder, so that one is handled here.
    remove_interrupted_write_leftovers(top);
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_directory follows links; the is_symlink test keeps linked folders out.
      if (it->is_directory(ec) && !it->is_symlink(ec)) remove_interrupted_write_leftovers(it->path());
    }
  }
}

Status save_folder_roots(const fs::path& data_dir, const std::vector<fs::path>& roots) {
  json list = json::array();
  for (const auto& root : roots) list.push_back(path_text(root));
  return write_app_json(data_dir, kFolderRootsFile, list);
}

std::optional<fs::path> configured_root_for_path(const fs::path& data_dir, const fs::path& path) {
  return configured_root_for_path(load_folder_roots(data_dir), path);
}

std::optional<fs::path> configured_root_for_path(const std::vector<fs::path>& roots,
                                                 const fs::path& path) {
  const fs::path* best = nullptr;
  size_t best_depth = 0;
  for (const auto& root : roots) {
    if (!path_starts_with(path, root)) continue;
    const size_t depth = path_components(root).size();
    // With roots /a and /a/b, the path /a/b/n.md lies in both and goes to /a/b, which has one more
    // component, whichever is listed first.
    if (best == nullptr || depth >= best_depth) {
      best = &root;
      best_depth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

fs::path recently_deleted_folder(const fs::path& data_dir) {
  return data_dir / kRecentlyDeletedFolderName;
}

fs::path tutorial_folder(const fs::path& data_dir) { return data_dir / kTutorialFolderName; }

bool is_in_recently_deleted_folder(const fs::path& data_dir, const fs::path& path) {
  return path_starts_with(path, recently_deleted_folder(data_dir));
}

bool is_in_tutorial_folder(const fs::path& data_dir, const fs::path& path) {
  return path_starts_with(path, tutorial_folder(data_dir));
}

namespace {

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names of an absolute path as written, "." and ".." included, without empty names.
std::vector<std::string> raw_names(const std::string& text) {
  std::vector<std::string> names;
  size_t i = 0;
  // For "/a//b" the empty pieces before "a" and between the slashes have end equal to i and are
  // skipped, giving "a" and "b".
  while (i <= text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    if (end > i) names.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return names;
}

fs::path join_names(const std::vector<std::string>& names, size_t begin, size_t end,
                    fs::path base) {
  // No name holds a "/", so the append can never replace base as an absolute path would; an empty
  // range returns base unchanged.
  for (size_t i = begin; i < end; ++i) base /= names[i];
  return base;
}

}  // namespace

Result<fs::path> resolve_notes_path(const fs::path& data_dir, const std::string& text) {
  // System calls stop reading at a NUL, so the path tested and the path opened could differ.
  if (text.find('\0') != std::string::npos) return fail("Invalid path.");

  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  // A text of separators alone, such as "/", is restored, so it still means the file system root
  // and not the current folder.
  if (trimmed.empty()) trimmed = text;

  fs::path path = path_from_text(trimmed);
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return fail(error_text(ec));
    path = cwd / path;
  }

  // Walk up to the nearest existing ancestor. The names below it are re-joined as written, so
  // a "." or ".." there is refused: the system never resolved it, and once the missing folders
  // are created it could lead out of the root that the test below saw.
  const auto names = raw_names(path.native());
  // Counts the leading names that exist, trying the longest path first. For /r/new/n.md with only
  // /r present it falls from 3 to 1; /r is canonicalised and new/n.md is appended to it.
  size_t existing = names.size();
  while (existing > 0 && !exists_following_links(join_names(names, 0, existing, "/"))) {
    --existing;
  }
  if (existing == 0 && !exists_following_links("/")) return fail("Invalid path.");
  for (size_t i = existing; i < names.size(); ++i) {
    if (names[i] == "." || names[i] == "..") return fail("Invalid path.");
  }
  std::error_code ec;
  const fs::path ancestor = fs::canonical(join_names(names, 0, existing, "/"), ec);
  if (ec) return fail(error_text(ec));
  const fs::path resolved = join_names(names, existing, names.size(), ancestor);

  // The test uses the resolved path, never the text, so links and ".." in the existing part have
  // already been followed.
  for (const auto& root : load_folder_roots(data_dir)) {
    if (path_starts_with(resolved, root)) return resolved;
  }
  if (is_in_recently_deleted_folder(data_dir, resolved) ||
      is_in_tutorial_folder(data_dir, resolved)) {
    return resolved;
  }
  return fail("Path is outside the configured folders.");
}

}  // namespace kestova
