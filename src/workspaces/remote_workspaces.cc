/*
 * Turns the Workspace records in iCloud into the list of workspaces, each matched with its local
 * root. fetch_remote_workspaces does the work: it filters the records, sorts them by lowercased
 * name and id, drops repeats and looks up the linked root. remote_workspaces strips the raw
 * records from that result, and list_remote_workspaces first removes links to workspaces that are
 * gone, so the lookups see the links that remain.
 */
#include "workspaces/remote_workspaces.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "base/whitespace.h"
#include "download/mapped_download.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "sync/sync_log.h"

namespace kestova {

// White space is trimmed only for the test: " Work " is returned with its spaces, while a name of
// "  " with the path "/a/Notes" gives "Notes".
std::optional<std::string> remote_workspace_display_name(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto name = payload.find("name");
  if (name != payload.end() && name->is_string()) {
    const std::string& text = name->get_ref<const std::string&>();
    if (!trim_whitespace(text).empty()) return text;
  }
  const auto path = payload.find("path");
  if (path != payload.end() && path->is_string()) {
    auto last = path_file_name(fs::path(path->get<std::string>()));
    if (last && is_valid_utf8(*last)) return last;
  }
  return std::nullopt;
}

Result<std::vector<FetchedWorkspace>> fetch_remote_workspaces(SyncEngine& engine,
                                                              const LibraryContext& library) {
  // Roots are held as text because the linked paths are looked up in the same text form below.
  std::set<std::string> configured;
  for (const fs::path& root : load_folder_roots(library.data_dir))
    configured.insert(path_text(root));

  auto records = engine.provider().fetch_records(library.data_dir, "Workspace", std::nullopt);
  if (!records.ok()) {
    log_icloud_error(library, kReadRemoteFoldersLabel, records.message());
    return records.error();
  }

  struct Listed {
    std::string lowered;
    FetchedWorkspace entry;
  };
  std::vector<Listed> listed;
  for (CloudRecord& record : *records) {
    const json payload = json::parse(record.payload_json, nullptr, false);
    if (!payload.is_object()) continue;
    const auto version = payload.find("syncVersion");
    // The version is compared as a string, so a numeric 2 does not pass.
    if (version == payload.end() || *version != "2") continue;
    const auto deleted = payload.find("isDeleted");
    if (deleted != payload.end() && *deleted == true) continue;
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_string()) continue;
    auto name = remote_workspace_display_name(payload);
    if (!name) continue;
    // The lowered name is stored once per record, not computed in each comparison. A name that
    // cannot be lowered sorts as it is.
    std::string lowered = to_lowercase(*name).value_or(*name);
    listed.push_back(
        {std::move(lowered), {{id->get<std::string>(), std::move(*name), {}}, std::move(record)}});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    // The id settles equal names, so "Work" and "work" keep a fixed order and repeated records
    // with the same name and id become neighbours.
    return a.entry.workspace.id < b.entry.workspace.id;
  });

  std::vector<FetchedWorkspace> out;
  for (Listed& item : listed) {
    // Compares with the last kept entry only, which relies on the sort; of equal neighbours the
    // first fetched stays.
    if (!out.empty() && out.back().workspace.id == item.entry.workspace.id) continue;
    auto root = path_for_identity(library, IdentityKind::kWorkspace, item.entry.workspace.id);
    // A failed lookup ends the listing, since showing the workspace as not added here could be
    // wrong.
    if (!root.ok()) return root.error();
    // A link kept by a folder that is no longer a root does not make the workspace added.
    if (*root && configured.contains(path_text(**root))) {
      item.entry.workspace.local_path = fs::path(path_text(**root));
    }
    out.push_back(std::move(item.entry));
  }
  return out;
}

Result<std::vector<RemoteWorkspace>> remote_workspaces(SyncEngine& engine,
                                                       const LibraryContext& library) {
  auto fetched = fetch_remote_workspaces(engine, library);
  if (!fetched.ok()) return fetched.error();
  std::vector<RemoteWorkspace> out;
  out.reserve(fetched->size());
  // Moves each workspace out and leaves its record behind to be freed with the fetched list.
  for (FetchedWorkspace& entry : *fetched) out.push_back(std::move(entry.workspace));
  return out;
}

Result<std::vector<RemoteWorkspace>> list_remote_workspaces(SyncEngine& engine,
                                                            const LibraryContext& library) {
  if (Status s = unlink_workspaces_missing_from_icloud(engine, library, nullptr); !s.ok()) {
    return fail(s.message());
  }
  return remote_workspaces(engine, library);
}

}  // namespace kestova
