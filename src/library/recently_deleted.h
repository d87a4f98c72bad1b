// Application-owned content beside the state files: the origins of recently deleted notes and
// the tutorial workspace, rebuilt from notes built into the program.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>

#include "base/embedded.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kRecentlyDeletedOriginsFile[] = "recently-deleted-origins.json";
inline constexpr char kTutorialDismissedFile[] = "tutorial-dismissed.json";

// Path text of a note in the recently-deleted folder -> path text of the folder it came from.
using RecentlyDeletedOrigins = std::unordered_map<std::string, std::string>;

// The stored origins; the empty map when the file is missing, broken, not an object or holds
// any value that is not a string. Never fails.
RecentlyDeletedOrigins load_recently_deleted_origins(const std::filesystem::path& data_dir);
Status save_recently_deleted_origins(const std::filesystem::path& data_dir,
                                     const RecentlyDeletedOrigins& origins);

// The origins that name `from` or a folder inside it name the same folder under `to`: a folder
// renamed or moved in the app takes the notes deleted from it along, so that they can still be
// restored (the tree build drops an origin whose folder no longer exists). Saved only when an
// origin changed.
Status move_recently_deleted_origins(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// The 41 built-in tutorial notes, paths relative to the tutorial folder, in table order.
std::span<const EmbeddedFile> tutorial_notes();

// Deletes whatever the tutorial folder holds and writes the built-in notes. The first failure
// stops it; notes written before stay. Touches no identity and records nothing for sync.
Status create_tutorial_workspace(const std::filesystem::path& data_dir);

// Removes, for good, the recently deleted notes whose origin is the tutorial folder or lies in
// it, and their entries. Only files inside the recently-deleted folder are ever removed (an
// entry naming any other path is dropped without touching the file). A removal that fails
// stops the purge before the origins are saved, so no entry is lost on disk.
Status purge_deleted_tutorial_notes(const std::filesystem::path& data_dir);

// True only when tutorial-dismissed.json holds exactly the JSON value true.
bool is_tutorial_dismissed(const std::filesystem::path& data_dir);
Status set_tutorial_dismissed(const std::filesystem::path& data_dir, bool dismissed);

}  // namespace kestova
