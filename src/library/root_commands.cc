/*
 * Changes the list of notes folders and brings the watchers and the page's folder trees in line
 * with it. The commands that edit the list load the saved one, change a copy, save it, and only
 * then sync the watchers and answer with trees. A failed save leaves the watchers alone, while a
 * failed sync returns an error with the new list already saved. Folders are compared in canonical
 * form, so different spellings of one folder count as the same root.
 */
#include "library/root_commands.h"

#include <string>

#include "base/paths.h"
#include "library/folder_tree.h"
#include "library/note_watchers.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {
namespace {

// The canonical form of a path text from the page. A NUL would cut the text short at the
// system call, so a different folder would be named: refused.
Result<fs::path> canonical_path(const std::string& text) {
  if (text.find('\0') != std::string::npos) return fail("Invalid path.");
  std::error_code ec;
  // Resolves symbolic links, ".." and relative paths. Every component has to exist, so a path to a
  // missing folder is an error here.
  fs::path canonical = fs::canonical(fs::path(text), ec);
  if (ec) return fail(error_text(ec));
  return canonical;
}

// Writes the list, builds the trees and re-syncs the watchers, in that order.
Result<std::vector<FolderNode>> save_then_answer(const std::shared_ptr<AppHandle>& app,
                                                 const LibraryContext& library,
                                                 WatchState& watch_state,
                                                 const std::vector<fs::path>& roots) {
  // Neither call below is handed `roots`; they depend on the list having been saved first.
  if (Status s = save_folder_roots(library.data_dir, roots); !s.ok()) return fail(s.message());
  auto trees = get_trees(library);
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  return trees;
}

}  // namespace

Result<std::vector<FolderNode>> add_root(const std::shared_ptr<AppHandle>& app,
                                         const LibraryContext& library, WatchState& watch_state,
                                         const std::string& folder_path) {
  auto folder = canonical_path(folder_path);
  if (!folder.ok()) return folder.error();
  std::error_code ec;
  // With `ec` given, a failed check answers false instead of throwing, and so gets the same
  // message.
  if (!fs::is_directory(*folder, ec)) return fail("Notes roots must be directories.");
  std::vector<fs::path> roots = load_folder_roots(library.data_dir);
  bool known = false;
  for (const auto& root : roots) known = known || paths_equal(root, *folder);
  // Adding a known root is not an error: it keeps its place, and the list is still saved and
  // answered.
  if (!known) roots.push_back(*folder);
  return save_then_answer(app, library, watch_state, roots);
}

Result<std::vector<FolderNode>> remove_root(const std::shared_ptr<AppHandle>& app,
                                            const LibraryContext& library, WatchState& watch_state,
                                            const std::string& folder_path) {
  auto folder = canonical_path(folder_path);
  if (!folder.ok()) return folder.error();
  std::vector<fs::path> roots = load_folder_roots(library.data_dir);
  // A folder that is not a root removes nothing, and the call still succeeds with the current
  // trees.
  std::erase_if(roots, [&](const fs::path& root) { return paths_equal(root, *folder); });
  return save_then_answer(app, library, watch_state, roots);
}

// The request only ranks the saved roots; it cannot add or drop one. With A, B, C saved and C, X,
// A, C requested, X matches no root and the second C is already placed, giving C, A; B then
// follows from the last loop. A requested path that cannot be resolved fails the call before
// anything is saved.
Result<std::vector<FolderNode>> reorder_roots(const std::shared_ptr<AppHandle>& app,
                                              const LibraryContext& library,
                                              WatchState& watch_state,
                                              const std::vector<std::string>& ordered_root_paths) {
  const std::vector<fs::path> current = load_folder_roots(library.data_dir);
  std::vector<fs::path> requested;
  for (const auto& text : ordered_root_paths) {
    auto path = canonical_path(text);
    if (!path.ok()) return path.error();
    requested.push_back(std::move(*path));
  }
  std::vector<fs::path> roots;
  const auto placed = [&](const fs::path& path) {
    for (const auto& root : roots) {
      if (paths_equal(root, path)) return true;
    }
    return false;
  };
  for (const auto& path : requested) {
    for (const auto& root : current) {
      // The saved path is pushed, not the requested one, so reordering leaves the stored paths as
      // they were.
      if (paths_equal(root, path) && !placed(root)) roots.push_back(root);
    }
  }
  for (const auto& root : current) {
    if (!placed(root)) roots.push_back(root);
  }

  if (Status s = save_folder_roots(library.data_dir, roots); !s.ok()) return fail(s.message());
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  return get_trees(library);
}

// The watchers stop first because the tutorial folder is deleted and rewritten, which they could
// otherwise report as outside changes. The dismissed flag is cleared only once all notes are
// written, so a failed rebuild leaves it as it was. The final sync starts watching again, with the
// new folder in place.
Result<std::vector<FolderNode>> restore_tutorial(const std::shared_ptr<AppHandle>& app,
                                                 const LibraryContext& library,
                                                 WatchState& watch_state) {
  if (Status s = stop_note_watchers(watch_state); !s.ok()) return fail(s.message());
  if (Status s = create_tutorial_workspace(library.data_dir); !s.ok()) return fail(s.message());
  if (Status s = set_tutorial_dismissed(library.data_dir, false); !s.ok()) return fail(s.message());
  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  return get_trees(library);
}

}  // namespace kestova
