/*
 * Builds a throwaway copy of one note and the local files it references, then writes the state
 * files that point at that copy. The references are collected first, because the deepest climb
 * among them decides how far below the workspace the staging folder lies. Each reference is then
 * resolved twice: against the real note folder to find the source, and against the staging folder
 * to find the target. The state files come last, since the canonical paths they store need the
 * staged note to exist.
 */
#include "appcore/screenshot_workspace.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "library/links.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// The decoded path of a reference: the text before its first "?" or "#", percent-decoded.
std::string reference_path(std::string_view reference) {
  // The cut comes before decoding, so an escaped mark stays part of the name: a%23b.png#top
  // becomes a%23b.png and then a#b.png.
  return percent_decode(reference.substr(0, reference.find_first_of("?#")));
}

// The components of a relative reference path; empty ones are dropped ("." is kept, callers
// give it no meaning).
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    // The last piece has no slash after it, so the not-found value is clamped to the path's end;
    // start then passes the end and the loop stops. In a//b the pieces end at 1, 2 and 4, and the
    // empty middle one is dropped.
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Error system_error(const std::error_code& ec) { return fail(error_text(ec)); }

// Copies one reference beside the staged note, or skips it (no error) when it cannot be staged.
Status stage_reference(std::string_view reference, const fs::path& note_folder,
                       const fs::path& staging, const fs::path& workspace) {
  const std::string path = reference_path(reference);
  if (!path.empty() && path.front() == '/') return Status::Ok();

  std::error_code ec;
  // An empty path names the note folder itself and is skipped below as not a regular file. A
  // missing file makes canonical fail, which also counts as a skip.
  const fs::path source = fs::canonical(note_folder / path, ec);
  if (ec || !fs::is_regular_file(source, ec)) return Status::Ok();

  fs::path target = staging;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Climbing is done on the path itself, so no ".." is left in the target for the check below.
      // With staging at note/parent-0, ../img.png becomes note/img.png.
      target = target.parent_path();
    } else {
      target /= part;
    }
  }
  if (!path_starts_with(target, workspace) || paths_equal(target, workspace)) return Status::Ok();

  const auto parent = path_parent(target);
  if (!parent) return fail("Invalid staged asset path.");
  fs::create_directories(*parent, ec);
  if (ec) return system_error(ec);
  // Two references can share a target, such as img.png and img.png?v=2; the later copy replaces
  // the earlier one instead of failing.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return system_error(ec);
  return Status::Ok();
}

}  // namespace

std::optional<uint64_t> parent_levels_of_link(std::string_view reference) {
  const std::string path = reference_path(reference);
  if (!path.empty() && path.front() == '/') return std::nullopt;
  int64_t depth = 0;
  int64_t lowest = 0;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // The lowest point counts, not the final depth, since a later name raises the depth again:
      // a/../../b.png goes through 1, 0, -1 and 0, which gives 1.
      lowest = std::min(lowest, --depth);
    } else {
      ++depth;
    }
  }
  return static_cast<uint64_t>(-lowest);
}

Status seed_screenshot_workspace(const fs::path& data_dir, const fs::path& note_path) {
  const fs::path workspace = data_dir / kScreenshotWorkspaceFolder;
  std::error_code ec;
  // A symbolic link in the folder's place is removed as a link; its target is left alone.
  if (fs::exists(fs::symlink_status(workspace, ec))) {
    fs::remove_all(workspace, ec);
    if (ec) return system_error(ec);
  }
  fs::create_directories(workspace, ec);
  if (ec) return system_error(ec);

  auto text = read_file_bytes(note_path);
  if (!text.ok()) return fail("Could not read screenshot note: " + text.message());
  if (!is_valid_utf8(*text)) {
    return fail("Could not read screenshot note: the note is not valid UTF-8.");
  }

  const std::vector<std::string> references = collect_local_attachment_sources(*text);
  uint64_t levels = 0;
  for (const auto& reference : references) {
    levels = std::max(levels, parent_levels_of_link(reference).value_or(0));
  }
  fs::path staging = workspace / "note";
  for (uint64_t i = 0; i < levels; ++i) staging /= "parent-" + std::to_string(i);
  fs::create_directories(staging, ec);
  if (ec) return system_error(ec);

  const auto name = path_file_name(note_path);
  if (!name) return fail("Screenshot note has no file name.");
  const fs::path staged_note = staging / *name;
  if (Status s = write_file_atomically(staged_note, *text); !s.ok()) return s;

  const auto note_folder = path_parent(note_path);
  if (!note_folder) return fail("Screenshot note has no parent folder.");
  for (const auto& reference : references) {
    if (Status s = stage_reference(reference, *note_folder, staging, workspace); !s.ok()) return s;
  }

  // Both paths are made canonical so that the active file still lies under the root when the data
  // folder is reached through a symbolic link.
  const fs::path root = fs::canonical(workspace, ec);
  if (ec) return system_error(ec);
  const fs::path active_file = fs::canonical(staged_note, ec);
  if (ec) return system_error(ec);
  const auto active_folder = path_parent(active_file);
  if (!active_folder) return fail("Invalid staged note folder.");

  if (Status s = save_folder_roots(data_dir, {root}); !s.ok()) return s;
  json metadata = json::object();
  metadata["availableTags"] = {"work", "personal", "idea", "planning", "reference"};
  metadata["availablePriorities"] = {"now", "high", "medium", "low"};
  metadata["folders"] = json::object();
  metadata["notes"] = json::object();
  if (Status s = write_app_json(data_dir, "notes-metadata.json", metadata); !s.ok()) return s;
  json state = json::object();
  state["activeFolder"] = path_text(*active_folder);
  state["activeFile"] = path_text(active_file);
  state["fileListWidth"] = 350;
  if (Status s = write_app_json(data_dir, "app-state.json", state); !s.ok()) return s;
  return set_tutorial_dismissed(data_dir, true);
}

}  // namespace kestova
