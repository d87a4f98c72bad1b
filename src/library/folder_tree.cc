#include "library/folder_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {

namespace {

constexpr char kTutorialName[] = "Tutorial";
constexpr char kRecentlyDeletedName[] = "Recently deleted";

std::string own_name(const fs::path& path) {
  const auto name = path_file_name(path);
  return name ? escaped_utf8(*name) : std::string();
}

// What one walk needs besides the folder: the recently-deleted folder, and its origins, read
// at most once per walk however many folders lie in it.
class WalkContext {
 public:
  explicit WalkContext(const fs::path& data_dir)
      : data_dir_(data_dir), deleted_folder_(recently_deleted_folder(data_dir)) {}

  bool is_deleted_folder(const fs::path& folder, std::string_view name) const {
    return name == kRecentlyDeletedFolderName && paths_equal(folder, deleted_folder_);
  }
  const RecentlyDeletedOrigins& origins() {
    if (!origins_) {
      origins_ = std::make_unique<RecentlyDeletedOrigins>(load_recently_deleted_origins(data_dir_));
    }
    return *origins_;
  }

 private:
  const fs::path& data_dir_;
  const fs::path deleted_folder_;
  std::unique_ptr<RecentlyDeletedOrigins> origins_;
};

// Lists one folder: its subfolders (names, sorted by bytes) and its count of notes. Notes in
// the recently-deleted folder count only with an origin entry.
Status list_folder(const fs::path& folder, bool in_deleted, WalkContext& context,
                   std::vector<std::string>& subfolders, uint64_t& notes) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(errno_text(errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(errno_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (is_hidden_entry(name)) continue;  // ".", ".." and every hidden entry
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat((folder / name).c_str(), &st) != 0) continue;  // gone since the listing
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      subfolders.emplace_back(name);
    } else if (type == DT_REG && is_markdown_name(name)) {
      if (!in_deleted || context.origins().contains(path_text(folder / name))) ++notes;
    }
  }
  std::sort(subfolders.begin(), subfolders.end());
  return {};
}

// A line on standard error for a folder left out of the trees, once per process and folder:
// the trees are built again after every change.
void report_unlisted_folder(const fs::path& folder, const std::string& reason) {
  static std::mutex mutex;
  // Never freed: a listing on a worker thread may still report while the process ends.
  static auto& reported = *new std::set<std::string>;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (!reported.insert(folder.native()).second) return;
  std::fprintf(stderr, "Kestova: the folder %s is left out of the folder list: %s\n",
               folder.c_str(), reason.c_str());
}

// Fills `node` with the tree of `folder` (already canonical): names, paths and counts, but no
// identifiers yet. Fails only when `folder` itself cannot be listed: a subfolder that cannot be
// (no permission, gone meanwhile) is left out of the tree with a line on standard error, so that
// one locked folder does not hide everything around it.
Status walk_tree(const fs::path& folder, bool in_deleted, WalkContext& context, FolderNode& node) {
  std::vector<std::string> subfolders;
  uint64_t notes = 0;
  if (Status s = list_folder(folder, in_deleted, context, subfolders, notes); !s.ok()) return s;
  node.name = own_name(folder);
  node.path = folder;
  node.note_count = notes;
  node.total_note_count = notes;
  node.children.reserve(subfolders.size());
  for (const auto& name : subfolders) {
    const fs::path child = folder / name;
    FolderNode child_node;
    const bool child_in_deleted = in_deleted || context.is_deleted_folder(child, name);
    if (Status s = walk_tree(child, child_in_deleted, context, child_node); !s.ok()) {
      report_unlisted_folder(child, s.message());
      continue;
    }
    node.total_note_count += child_node.total_note_count;
    node.children.push_back(std::move(child_node));
  }
  return {};
}

// Resolves a top folder and walks it. Folders below it are not resolved again: each is a real
// folder (links are never entered) named by a listing of its canonical parent, so it is
// canonical and inside the same place already.
Result<FolderNode> walk_resolved(const LibraryContext& library, const fs::path& folder,
                                 WalkContext& context) {
  auto resolved = resolve_notes_path(library.data_dir, folder.native());
  if (!resolved.ok()) return resolved.error();
  FolderNode node;
  const bool in_deleted = is_in_recently_deleted_folder(library.data_dir, *resolved);
  if (Status s = walk_tree(*resolved, in_deleted, context, node); !s.ok()) return fail(s.message());
  return node;
}

void collect_post_order(FolderNode& node, std::vector<FolderNode*>& out) {
  for (auto& child : node.children) collect_post_order(child, out);
  out.push_back(&node);
}

// How many times a listing looks its folders' ids up again when a download changed them meanwhile.
constexpr int kFolderIdAttempts = 3;

// Gives every folder of the walked trees its identifier and workspace and captures it for
// sync, children before their parents, with one identity write and one sync transaction for
// all of them. A tree in which any folder failed becomes the first such failure.
void identify_trees(const LibraryContext& library, std::vector<Result<FolderNode>>& trees) {
  std::vector<FolderNode*> nodes;
  std::vector<size_t> tree_of;
  for (size_t t = 0; t < trees.size(); ++t) {
    if (!trees[t].ok()) continue;
    collect_post_order(*trees[t], nodes);
    tree_of.resize(nodes.size(), t);
  }
  if (nodes.empty()) return;

  std::vector<IdentityKey> keys;
  std::vector<fs::path> folder_paths;
  keys.reserve(nodes.size());
  folder_paths.reserve(nodes.size());
  for (const FolderNode* node : nodes) {
    keys.push_back({IdentityKind::kFolder, node->path});
    folder_paths.push_back(node->path);
  }

  std::vector<Status> failures(nodes.size());
  // A pass's download may give a folder another id (the other computer's for the same folder)
  // between the look-up and the recording; the recording then records nothing, and the ids are
  // looked up again. A listing that keeps meeting such changes leaves the folders to the next one
  // rather than record an id that may no longer be its folder's.
  for (int attempt = 0; attempt < kFolderIdAttempts; ++attempt) {
    const uint64_t as_of = library.identity_store->generation();
    const auto ids = identities_for_paths(library, keys);
    const auto workspaces = synced_workspace_ids_for_paths(library, folder_paths);
    std::vector<FolderChange> changes;
    std::vector<size_t> changed;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (!ids[i].ok()) {
        failures[i] = ids[i].status();
      } else if (!workspaces.ok()) {
        failures[i] = workspaces.status();
      } else {
        nodes[i]->id = *ids[i];
        nodes[i]->workspace_id = (*workspaces)[i];
        changes.push_back({nodes[i]->id, nodes[i]->workspace_id, nodes[i]->path, as_of});
        changed.push_back(i);
      }
    }
    if (changes.empty()) break;
    auto captured = library.sync->record_folder_changes(library, changes);
    bool ids_changed = false;
    for (size_t k = 0; k < changed.size(); ++k) {
      if (!captured[k].ok() && captured[k].message() == kFolderIdsChanged) {
        ids_changed = true;
        captured[k] = {};
      }
      failures[changed[k]] = std::move(captured[k]);
    }
    if (!ids_changed) break;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    Result<FolderNode>& tree = trees[tree_of[i]];
    if (!failures[i].ok() && tree.ok()) tree = fail(failures[i].message());
  }
}

// Drops the origins whose note is gone or whose origin is no longer an existing folder inside
// a root or the tutorial; saves only when something was dropped, ignoring a failed save.
void prune_recently_deleted_origins(const fs::path& data_dir, const std::vector<fs::path>& roots) {
  RecentlyDeletedOrigins origins = load_recently_deleted_origins(data_dir);
  const size_t before = origins.size();
  const fs::path tutorial = tutorial_folder(data_dir);
  std::erase_if(origins, [&](const auto& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(entry.first), ec)) return true;
    const fs::path origin = fs::canonical(fs::path(entry.second), ec);
    if (ec || !fs::is_directory(origin, ec)) return true;
    if (path_starts_with(origin, tutorial)) return false;
    return std::none_of(roots.begin(), roots.end(),
                        [&](const fs::path& root) { return path_starts_with(origin, root); });
  });
  if (origins.size() != before) (void)save_recently_deleted_origins(data_dir, origins);
}

// Rewrites folder-roots.json when it differs from the list as it loads (duplicates, missing
// folders, non-strings and other spellings gone); a failed write is ignored. Returns that list.
std::vector<fs::path> normalise_root_file(const fs::path& data_dir) {
  std::vector<fs::path> roots = load_folder_roots(data_dir);
  json normalised = json::array();
  for (const auto& root : roots) normalised.push_back(path_text(root));
  if (read_app_json(data_dir, kFolderRootsFile, json::array()) != normalised) {
    (void)write_app_json(data_dir, kFolderRootsFile, normalised);
  }
  return roots;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

bool is_hidden_entry(std::string_view name) { return !name.empty() && name.front() == '.'; }

Result<FolderNode> build_folder_node(const LibraryContext& library, const fs::path& folder) {
  WalkContext context(library.data_dir);
  std::vector<Result<FolderNode>> trees;
  trees.push_back(walk_resolved(library, folder, context));
  identify_trees(library, trees);
  return std::move(trees.front());
}

Result<std::vector<FolderNode>> get_trees(const LibraryContext& library) {
  const fs::path& data_dir = library.data_dir;
  prune_recently_deleted_origins(data_dir, load_folder_roots(data_dir));
  const std::vector<fs::path> roots = normalise_root_file(data_dir);

  // Every tree is walked first and identified after, so that all of them share one identity
  // write and one sync transaction.
  WalkContext context(data_dir);
  std::vector<Result<FolderNode>> trees;
  bool has_tutorial = false;
  if (library.launch_mode.is_normal() && !is_tutorial_dismissed(data_dir)) {
    const fs::path tutorial = tutorial_folder(data_dir);
    if (is_folder(tutorial) || (create_tutorial_workspace(data_dir).ok() && is_folder(tutorial))) {
      trees.push_back(walk_resolved(library, tutorial, context));
      has_tutorial = true;
    }
  }
  for (const auto& root : roots) trees.push_back(walk_resolved(library, root, context));
  const fs::path deleted = recently_deleted_folder(data_dir);
  const bool has_deleted = is_folder(deleted);
  if (has_deleted) trees.push_back(walk_resolved(library, deleted, context));

  identify_trees(library, trees);

  std::vector<FolderNode> out;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (!trees[i].ok()) continue;
    FolderNode& node = *trees[i];
    if (has_tutorial && i == 0) {
      node.name = kTutorialName;
      node.is_tutorial = true;
    } else if (has_deleted && i + 1 == trees.size()) {
      if (node.total_note_count == 0) continue;
      node.name = kRecentlyDeletedName;
      node.is_recently_deleted = true;
    }
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace kestova
