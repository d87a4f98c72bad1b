// The folder trees (FolderNode, library/records.h) of the left lane: the tutorial workspace, every
// configured root with its subfolders, and the recently-deleted folder, each with note counts,
// built from the disk on every call (nothing is cached). Building a tree also keeps the stores in
// step with the disk: every folder gets its identifier, every folder of a synced workspace is
// captured for sync, and the root list and the recently-deleted origins are tidied.
//
// Identity and sync writes are batched per call: however many folders are new, the identity
// file is written at most once and the sync state store in one transaction.
//
// Threads: any thread. No lock of its own is held; the identity store and the sync state store
// lock inside their own operations.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/records.h"

namespace kestova {

struct LibraryContext;

// True when the entry's name, as text, begins with ".".
bool is_hidden_entry(std::string_view name);

// The tree of one folder. The path is resolved first (resolve_notes_path and its errors).
// A note is a regular file (links are not followed) whose extension is md in any letter case,
// not hidden; inside the recently-deleted folder only those with an origin entry count. Hidden
// entries and symbolic links are skipped; subfolders come in byte order of their names. Fails
// with the system's text when any folder of the tree cannot be listed, or with the text of the
// identity store or of the sync capture; no partial tree is answered.
Result<FolderNode> build_folder_node(const LibraryContext& library,
                                     const std::filesystem::path& folder);

// The list of trees: "Tutorial" (normal launch mode, not dismissed; rebuilt first when its
// folder is missing), the configured roots in list order, then "Recently deleted" when it holds
// at least one counted note. Only those two top nodes carry their flag (is_tutorial,
// is_recently_deleted); every other node has both false. Before building, origins whose note is
// gone, or whose origin is no longer an existing folder in a root or the tutorial, are dropped, and
// folder-roots.json is rewritten when it differs from its normalised form (so a root missing at
// this moment leaves the file). Never fails: a tree that cannot be built is left out, and failed
// tidying writes are ignored.
Result<std::vector<FolderNode>> get_trees(const LibraryContext& library);

}  // namespace kestova
