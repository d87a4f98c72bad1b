// The list of root folders and the gate every path from the page passes: resolve_notes_path
// turns a path text into a canonical absolute path proven to lie inside a configured root, the
// recently-deleted folder or the tutorial folder. Nothing is cached; each call reads
// folder-roots.json afresh. Safe from any thread; holds no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestova {

namespace fs = std::filesystem;

inline constexpr char kFolderRootsFile[] = "folder-roots.json";
inline constexpr char kRecentlyDeletedFolderName[] = "recently-deleted";
inline constexpr char kTutorialFolderName[] = "tutorial";

// The roots of folder-roots.json, each canonicalised, in list order, without duplicates (the
// first spelling wins). Entries that are not strings, not existing folders or not reachable are
// left out; a file that is not an array gives no roots (and is kept aside as damaged). Never
// fails. It writes the file only to drop entries that are not strings, after keeping a copy of
// it aside (keep_copy_of_file).
std::vector<fs::path> load_folder_roots(const fs::path& data_dir);

// Removes the leftovers of interrupted saves (base/temp_names.h) from the data folder and every
// root, with all their folders (links are not followed; folders that cannot be read are passed
// over). Run at start-up, so that a kill during a save leaves nothing in the user's folders
// even when those folders are never written again.
void remove_interrupted_save_leftovers(const fs::path& data_dir);

// Writes the list as an array of path texts (ill-formed UTF-8 replaced by U+FFFD), in order.
Status save_folder_roots(const fs::path& data_dir, const std::vector<fs::path>& roots);

// The configured root that a path belongs to: of the roots that equal or contain the path
// (compared by components, the path taken as given, not canonicalised), the one with the most
// components; between equally deep roots the later one in the list. Nothing when no root
// contains the path. Reads folder-roots.json; never fails.
std::optional<fs::path> configured_root_for_path(const fs::path& data_dir, const fs::path& path);
// The same choice among `roots` (a list as load_folder_roots gives it), for callers that place
// many paths against one reading of the list.
std::optional<fs::path> configured_root_for_path(const std::vector<fs::path>& roots,
                                                 const fs::path& path);

fs::path recently_deleted_folder(const fs::path& data_dir);
fs::path tutorial_folder(const fs::path& data_dir);
bool is_in_recently_deleted_folder(const fs::path& data_dir, const fs::path& path);
bool is_in_tutorial_folder(const fs::path& data_dir, const fs::path& path);

// Trailing "/" then "\" characters are trimmed, a relative path is taken from the current
// folder, the longest existing part is canonicalised and the rest re-joined unchanged; the
// result is accepted when it equals or lies under a root, the recently-deleted folder or the
// tutorial folder. The result need not exist (a note about to be created resolves to its
// canonical folder plus its name).
//
// Errors: "Invalid path." when no part of the path exists, when the part that does not exist
// holds a "." or ".." component (it could climb out of a root through folders made later) or
// when the text holds a NUL character; "Path is outside the configured folders." when the
// result lies in none of the allowed places (a symbolic link that leads out of a root is
// refused this way); the system's error text when the current folder or the canonical form
// cannot be read.
Result<fs::path> resolve_notes_path(const fs::path& data_dir, const std::string& path_text);

}  // namespace kestova
