#include "library/folder_commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "base/paths.h"
#include "base/whitespace.h"
#include "library/folder_tree.h"
#include "library/identity_store.h"
#include "library/note_watchers.h"
#include "library/recently_deleted.h"
#include "library/rename_no_replace.h"
#include "library/roots.h"
#include "library/sync_services.h"

namespace kestova {
namespace {

// A folder whose name starts with a dot is hidden: no tree, list, search or count shows it, so
// the app would lose it and every note in it.
constexpr char kHiddenFolderName[] = "A folder name cannot start with a dot.";

bool is_folder_at(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything at all at `path`, a symbolic link that leads nowhere included.
bool something_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// True when `path` names `folder` itself under another spelling: the entry there is no symbolic
// link and is the very same folder.
bool is_same_folder(const fs::path& path, const fs::path& folder) {
  struct stat at_path, at_folder;
  return ::lstat(path.c_str(), &at_path) == 0 && S_ISDIR(at_path.st_mode) &&
         ::stat(folder.c_str(), &at_folder) == 0 && at_path.st_dev == at_folder.st_dev &&
         at_path.st_ino == at_folder.st_ino;
}

// A configured root that is `folder` or lies inside it.
bool holds_a_root(const std::vector<fs::path>& roots, const fs::path& folder) {
  for (const auto& root : roots) {
    if (path_starts_with(root, folder)) return true;
  }
  return false;
}

// The notes at any depth below `folder`, relative to it: hidden ones too, since a note window may
// show any note. Folders reached through a symbolic link are not entered; what cannot be read is
// passed over.
std::vector<fs::path> notes_below(const fs::path& folder) {
  std::vector<fs::path> notes;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (is_markdown_path(it->path()) && !it->is_directory(kind)) {
      notes.push_back(it->path().lexically_relative(folder));
    }
  }
  return notes;
}

// The watchers report a folder renamed, moved or deleted by these commands as a change of the tree
// only, and never name the notes inside it. A note window showing one of them must follow it to
// `to` (or show it gone, when `to` is empty) as it does when a note command moves the note itself,
// rather than close it with its unsaved edits or write it back below `from`.
void tell_windows_notes_moved(AppHandle& app, const fs::path& from,
                              const std::optional<fs::path>& to,
                              const std::vector<fs::path>& notes) {
  for (const auto& note : notes) {
    emit_note_moved_by_app(app, from / note, to ? std::optional(*to / note) : std::nullopt);
  }
}

// Deletes `folder` with everything in it and tells every window of the notes that went, those
// too that went before a failure stopped the removal.
std::error_code remove_folder_telling_windows(AppHandle& app, const fs::path& folder) {
  const std::vector<fs::path> notes = notes_below(folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::vector<fs::path> gone;
  for (const auto& note : notes) {
    if (!something_at(folder / note)) gone.push_back(note);
  }
  tell_windows_notes_moved(app, folder, std::nullopt, gone);
  return ec;
}

}  // namespace

Result<std::vector<FolderNode>> create_folder(const LibraryContext& library,
                                              const CreateFolderRequest& request) {
  const std::string name(trim_whitespace(request.folder_name));
  if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name == "." || name == "..") {
    return fail("Invalid folder name.");
  }
  if (is_hidden_entry(name)) return fail(kHiddenFolderName);
  if (!request.parent_folder_path.ok()) return request.parent_folder_path.error();
  auto parent = resolve_notes_path(library.data_dir, *request.parent_folder_path);
  if (!parent.ok()) return parent.error();
  if (::mkdir((*parent / name).c_str(), 0777) != 0) return fail(errno_text(errno));
  return get_trees(library);
}

Result<std::vector<FolderNode>> delete_folder(const std::shared_ptr<AppHandle>& app,
                                              const LibraryContext& library,
                                              WatchState& watch_state,
                                              const std::string& folder_path) {
  auto folder = resolve_notes_path(library.data_dir, folder_path);
  if (!folder.ok()) return folder.error();
  if (!is_folder_at(*folder)) return fail(kInvalidFolderPath);

  if (is_in_tutorial_folder(library.data_dir, *folder)) {
    if (const std::error_code ec = remove_folder_telling_windows(*app, *folder)) {
      return fail(error_text(ec));
    }
    if (Status s = set_tutorial_dismissed(library.data_dir, true); !s.ok())
      return fail(s.message());
    return get_trees(library);
  }

  // A folder that holds a root would take the root's notes with it.
  if (holds_a_root(load_folder_roots(library.data_dir), *folder)) {
    return fail("Configured root folders cannot be deleted from the app.");
  }
  if (const std::error_code ec = remove_folder_telling_windows(*app, *folder)) {
    return fail(error_text(ec));
  }
  if (Status s = forget_identities_under(library, *folder); !s.ok()) return fail(s.message());
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  return get_trees(library);
}

Result<FolderPathResult> rename_folder(const std::shared_ptr<AppHandle>& app,
                                       const LibraryContext& library, WatchState& watch_state,
                                       const RenameFolderRequest& request) {
  auto folder = resolve_notes_path(library.data_dir, request.folder_path);
  if (!folder.ok()) return folder.error();
  const auto& name_text = request.folder_name;
  if (!name_text.ok()) return name_text.error();
  const std::string name(trim_whitespace(*name_text));

  if (!is_folder_at(*folder)) return fail("The selected item is not a folder.");
  if (name.empty()) return fail("A folder name cannot be empty.");
  if (name.find_first_of("/\\") != std::string::npos) {
    return fail("A folder name cannot contain / or \\.");
  }
  if (name == "." || name == "..") return fail("“.” and “..” are reserved folder names.");
  if (is_hidden_entry(name)) return fail(kHiddenFolderName);
  // The system would cut the name at a NUL and rename to something else.
  if (name.find('\0') != std::string::npos) return fail("Invalid folder name.");

  // The roots that move with the folder (itself, or roots inside it), and their iCloud links.
  // The list is read before the rename: afterwards the old paths no longer exist.
  const std::vector<fs::path> roots = load_folder_roots(library.data_dir);
  std::vector<std::pair<fs::path, std::optional<std::string>>> moving_roots;
  for (const auto& root : roots) {
    if (!path_starts_with(root, *folder)) continue;
    auto workspace = synced_workspace_id_for_path(library, root);
    if (!workspace.ok()) return workspace.error();
    moving_roots.emplace_back(root, std::move(*workspace));
  }

  const auto parent = path_parent(*folder);
  if (!parent) return fail(kInvalidFolderPath);
  const fs::path wanted = *parent / name;
  constexpr char kNameTaken[] = "A folder with that name already exists.";
  const bool same_folder = is_same_folder(wanted, *folder);
  if (!same_folder && something_at(wanted)) return fail(kNameTaken);

  if (same_folder) {
    // Only the spelling changes; nothing else can be replaced.
    if (::rename(folder->c_str(), wanted.c_str()) != 0) return fail(errno_text(errno));
  } else if (const std::error_code ec = rename_no_replace(*folder, wanted)) {
    if (ec == std::errc::file_exists) return fail(kNameTaken);
    return fail(error_text(ec));
  }
  std::error_code ec;
  const fs::path renamed = fs::canonical(wanted, ec);
  if (ec) return fail(error_text(ec));
  if (renamed != *folder) tell_windows_notes_moved(*app, *folder, renamed, notes_below(renamed));

  if (!moving_roots.empty()) {
    std::vector<fs::path> new_roots;
    for (const auto& root : roots) {
      const auto below = path_strip_prefix(root, *folder);
      new_roots.push_back(below ? (below->empty() ? renamed : renamed / *below) : root);
    }
    if (Status s = save_folder_roots(library.data_dir, new_roots); !s.ok())
      return fail(s.message());
    for (const auto& [root, workspace] : moving_roots) {
      if (!workspace) continue;
      const auto below = path_strip_prefix(root, *folder);
      const fs::path moved = below->empty() ? renamed : renamed / *below;
      if (Status s = link_workspace_root(library, *workspace, moved); !s.ok())
        return fail(s.message());
    }
  }

  if (Status s = move_folder_identities(library, *folder, renamed); !s.ok())
    return fail(s.message());
  if (Status s = move_recently_deleted_origins(library.data_dir, *folder, renamed); !s.ok()) {
    std::fprintf(stderr, "Could not move the origins of deleted notes after renaming folder: %s\n",
                 s.message().c_str());
  }
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) {
    std::fprintf(stderr, "Could not refresh note watchers after renaming folder: %s\n",
                 s.message().c_str());
  }
  library.sync->schedule_background_sync_after(library, app, watch_state.background_sync_request,
                                               /*scan_local_folders=*/true, kLocalChangeDelay,
                                               kLocalChangeQueued);
  auto trees = get_trees(library);
  if (!trees.ok()) return trees.error();
  return FolderPathResult{renamed, std::move(*trees)};
}

Result<FolderPathResult> move_folder(const std::shared_ptr<AppHandle>& app,
                                     const LibraryContext& library, WatchState& watch_state,
                                     const MoveFolderRequest& request) {
  auto source = resolve_notes_path(library.data_dir, request.folder_path);
  if (!source.ok()) return source.error();
  if (!request.target_folder_path.ok()) return request.target_folder_path.error();
  auto target = resolve_notes_path(library.data_dir, *request.target_folder_path);
  if (!target.ok()) return target.error();

  if (!is_folder_at(*source) || !is_folder_at(*target)) {
    return fail("Only folders can be moved into folders.");
  }
  const bool source_in_tutorial = is_in_tutorial_folder(library.data_dir, *source);
  const bool target_in_tutorial = is_in_tutorial_folder(library.data_dir, *target);
  if (source_in_tutorial && !target_in_tutorial) {
    return fail("Tutorial folders can only be moved within the tutorial.");
  }
  if (!source_in_tutorial && target_in_tutorial) return fail(kOutsideFolderIntoTutorial);
  // Moving a folder that holds a root would leave the root list naming a folder that is gone.
  if (holds_a_root(load_folder_roots(library.data_dir), *source)) {
    return fail("Configured root folders cannot be moved from the app.");
  }
  if (path_starts_with(*target, *source)) {
    return fail("A folder cannot be moved into itself or one of its subfolders.");
  }
  if (const auto parent = path_parent(*source); parent && paths_equal(*parent, *target)) {
    return fail("That folder is already in the selected destination.");
  }
  const auto name = path_file_name(*source);
  if (!name) return fail(kInvalidFolderPath);
  const fs::path moved = *target / *name;
  constexpr char kNameTaken[] =
      "A folder with that name already exists in the selected destination.";
  if (something_at(moved)) return fail(kNameTaken);

  if (const std::error_code ec = rename_no_replace(*source, moved)) {
    if (ec == std::errc::file_exists) return fail(kNameTaken);
    return fail(error_text(ec));
  }
  tell_windows_notes_moved(*app, *source, moved, notes_below(moved));
  if (Status s = move_folder_identities(library, *source, moved); !s.ok()) return fail(s.message());
  if (Status s = move_recently_deleted_origins(library.data_dir, *source, moved); !s.ok()) {
    std::fprintf(stderr, "Could not move the origins of deleted notes after moving folder: %s\n",
                 s.message().c_str());
  }
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  auto trees = get_trees(library);
  if (!trees.ok()) return trees.error();
  return FolderPathResult{moved, std::move(*trees)};
}

}  // namespace kestova
