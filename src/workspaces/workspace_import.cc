#include "workspaces/workspace_import.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/utf8.h"
#include "base/whitespace.h"
#include "download/mapped_download.h"
#include "download/remote_apply.h"
#include "download/remote_metadata.h"
#include "library/identity_store.h"
#include "library/note_watchers.h"
#include "library/roots.h"
#include "sync/sync_log.h"
#include "workspaces/remote_workspaces.h"

namespace kestova {
namespace {

constexpr char kPartialPrefix[] = "Workspace download partially completed:";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code point starting at `i` of well-formed UTF-8, with its length; a byte that starts no
// sequence counts as itself.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t i) {
  const size_t length = utf8_sequence_length(text, i);
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  switch (length) {
    case 2:
      return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                    (byte(2) & 0x3F)),
              3};
    case 4:
      return {static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                    ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
              4};
    default:
      return {byte(0), 1};
  }
}

// The destination folder, canonical; `not_folder` when it is no folder.
Result<fs::path> destination_folder(const std::string& base_path, const char* not_folder) {
  // A NUL would end the text early at the system call and name another folder.
  if (base_path.find('\0') != std::string::npos) return fail("Invalid path.");
  std::error_code ec;
  fs::path base = fs::canonical(fs::path(base_path), ec);
  if (ec) return fail(error_text(ec));
  if (!fs::is_directory(base, ec)) return fail(not_folder);
  return base;
}

// Something at the path, following links; a path that cannot be checked counts as taken.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  const bool found = fs::exists(path, ec);
  return found || static_cast<bool>(ec);
}

// Makes the folder (one level, 0777 before the creation mask) and answers its canonical path.
Result<fs::path> make_root_folder(const fs::path& target) {
  if (::mkdir(target.c_str(), 0777) != 0) return fail(errno_text(errno));
  std::error_code ec;
  fs::path root = fs::canonical(target, ec);
  if (ec) return fail(error_text(ec));
  return root;
}

// The folder an earlier import of `workspace_id` made at `target` and never finished: the app
// quit, or iCloud went away, in the middle of its download. It is still linked to the workspace
// but was never added as a root, so the workspace is listed as not on this computer; the import
// goes on in it, where refusing the place would leave the user to clear the folder by hand.
// Nothing for any other folder, a link to one included.
std::optional<fs::path> unfinished_import(const LibraryContext& library,
                                          const std::string& workspace_id, const fs::path& target) {
  std::error_code ec;
  if (fs::is_symlink(target, ec) || !fs::is_directory(target, ec)) return std::nullopt;
  const auto linked = path_for_identity(library, IdentityKind::kWorkspace, workspace_id);
  if (!linked.ok() || !*linked || **linked != path_text(target)) return std::nullopt;
  return target;
}

// The new root's folder at `target`: made there, or the one an unfinished import of the same
// workspace left.
Result<fs::path> import_folder(const LibraryContext& library, const std::string& workspace_id,
                               const fs::path& target) {
  if (auto left = unfinished_import(library, workspace_id, target)) return *left;
  return make_root_folder(target);
}

// Links the new root and records the Workspace record it was listed from as what iCloud
// confirmed, so that the first download sees the workspace as known here and never takes the
// root, whose own record has not gone up, for a workspace reset elsewhere.
Status link_new_root(SyncEngine& engine, const LibraryContext& library,
                     const FetchedWorkspace& entry, const fs::path& root) {
  if (Status s = link_workspace_root(library, entry.workspace.id, root); !s.ok()) return s;
  return record_fetched_workspace(engine, entry.workspace.id, root, entry.record);
}

// The apply of one new root, its failure logged under `label`. A partial download is no
// failure: the next sync pass fetches what is missing, and a debug line says so.
Status download_new_root(const std::shared_ptr<AppHandle>& app, SyncEngine& engine,
                         const LibraryContext& library, const RemoteWorkspace& workspace,
                         const fs::path& root, const char* label) {
  Status applied = apply_remote_workspace(engine, library, workspace.id, root, app.get());
  if (applied.ok()) return {};
  log_icloud_error(library, label, applied.message());
  if (!applied.message().starts_with(kPartialPrefix)) return applied;
  if (app) {
    emit_sync_debug(*app, "Added " + workspace.name +
                              " with a partial download; unavailable attachments will retry "
                              "during the next iCloud sync.");
  }
  return {};
}

void announce(const std::shared_ptr<AppHandle>& app, const RemoteWorkspace& workspace) {
  if (app) app->emit(kSyncActivityEvent, "Downloaded iCloud folder " + workspace.name + ".");
}

// Adds the root to the folder roots, then tells every window: the download's own tree event came
// while the folder was not yet a root, so a window that asked for the trees then did not see it.
Status append_root(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                   const fs::path& root) {
  auto roots = load_folder_roots(library.data_dir);
  roots.push_back(fs::path(path_text(root)));
  if (Status s = save_folder_roots(library.data_dir, roots); !s.ok()) return s;
  if (app) {
    app->emit(kFolderTreeChangedEvent,
              nlohmann::json{{"folders", nlohmann::json::array({path_text(root)})}});
  }
  return {};
}

}  // namespace

std::string local_folder_name_for_workspace(std::string_view name) {
  const std::string_view trimmed = trim_whitespace(name);
  std::string replaced;
  replaced.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    const auto [c, length] = code_point_at(trimmed, i);
    if (is_control(c) || c == '/' || c == ':' || c == '\\') {
      replaced += '-';
    } else {
      replaced.append(trimmed.substr(i, length));
    }
    i += length;
  }
  std::string_view rest = replaced;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  rest = trim_whitespace(rest);
  return rest.empty() ? std::string("Notes") : std::string(rest);
}

Result<std::vector<FolderNode>> map_remote_workspace_blocking(const std::shared_ptr<AppHandle>& app,
                                                              SyncEngine& engine,
                                                              const LibraryContext& library,
                                                              const std::string& workspace_id,
                                                              const std::string& base_path) {
  auto base = destination_folder(base_path, "Choose an existing destination folder.");
  if (!base.ok()) return base.error();
  auto listed = fetch_remote_workspaces(engine, library);
  if (!listed.ok()) return listed.error();
  const FetchedWorkspace* chosen = nullptr;
  for (const FetchedWorkspace& entry : *listed) {
    if (entry.workspace.id == workspace_id) {
      chosen = &entry;
      break;
    }
  }
  if (chosen == nullptr) return fail("That iCloud folder is no longer available.");
  const RemoteWorkspace& workspace = chosen->workspace;
  if (workspace.local_path) return fail("This iCloud folder is already added to this Mac.");

  const fs::path target = *base / local_folder_name_for_workspace(workspace.name);
  if (!unfinished_import(library, workspace.id, target) && exists_following_links(target)) {
    return fail(path_text(target) + " already exists. Choose a different destination.");
  }
  auto root = import_folder(library, workspace.id, target);
  if (!root.ok()) return root.error();
  if (Status s = link_new_root(engine, library, *chosen, *root); !s.ok()) return fail(s.message());
  if (Status s = download_new_root(app, engine, library, workspace, *root, kImportFolderLabel);
      !s.ok()) {
    // Only a folder the download left empty goes: anything written in it stays the user's.
    std::error_code ignored;
    fs::remove(*root, ignored);
    return fail(s.message());
  }
  announce(app, workspace);
  if (Status s = append_root(app, library, *root); !s.ok()) return fail(s.message());
  if (Status s = apply_remote_metadata_definitions(engine, library, app.get()); !s.ok()) {
    return fail(s.message());
  }
  return get_trees(library);
}

Result<std::vector<RemoteWorkspace>> map_remote_workspaces(const std::shared_ptr<AppHandle>& app,
                                                           SyncEngine& engine,
                                                           const LibraryContext& library,
                                                           WatchState& watch_state,
                                                           const std::string& base_path) {
  auto base = destination_folder(base_path, "Choose an existing folder for synced workspaces.");
  if (!base.ok()) return base.error();
  auto listed = fetch_remote_workspaces(engine, library);
  if (!listed.ok()) return listed.error();

  std::vector<std::pair<const FetchedWorkspace*, fs::path>> plan;
  for (const FetchedWorkspace& entry : *listed) {
    if (entry.workspace.local_path) continue;
    plan.emplace_back(&entry, *base / local_folder_name_for_workspace(entry.workspace.name));
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    const fs::path& target = plan[i].second;
    if (!unfinished_import(library, plan[i].first->workspace.id, target) &&
        exists_following_links(target)) {
      return fail(path_text(target) +
                  " already exists. Choose an empty location so Kestova can create its synced "
                  "workspace folders safely.");
    }
    for (size_t k = 0; k < i; ++k) {
      if (plan[k].second == target) {
        return fail(
            "Two iCloud workspaces would create the same local folder. Rename one workspace "
            "before adding it to this Mac.");
      }
    }
  }

  for (const auto& [entry, target] : plan) {
    auto root = import_folder(library, entry->workspace.id, target);
    if (!root.ok()) return root.error();
    if (Status s = link_new_root(engine, library, *entry, *root); !s.ok()) return fail(s.message());
    if (Status s =
            download_new_root(app, engine, library, entry->workspace, *root, kImportFoldersLabel);
        !s.ok()) {
      return fail(s.message());
    }
    announce(app, entry->workspace);
    if (Status s = append_root(app, library, *root); !s.ok()) return fail(s.message());
  }

  if (Status s = sync_note_watchers(app, library, watch_state); !s.ok()) return fail(s.message());
  if (Status s = apply_remote_metadata_definitions(engine, library, app.get()); !s.ok()) {
    return fail(s.message());
  }
  return remote_workspaces(engine, library);
}

}  // namespace kestova
