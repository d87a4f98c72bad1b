/*
 * Builds the iCloud listing for one configured root. The folder path is resolved and matched to a
 * root and its workspace id before the sync lock is taken. The Workspace record then gives the
 * name, and one fetch per record type gives the content. Each batch passes checked_records, which
 * drops foreign records and ends the run on malformed ones; notes then go through a revision
 * choice, since one note can have several records. The collected entries are sorted so that
 * duplicates sit side by side and the newest one stays.
 */
#include "workspaces/folder_inventory.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "base/json_file.h"
#include "base/paths.h"
#include "download/note_revisions.h"
#include "download/remote_payloads.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "workspaces/remote_workspaces.h"

namespace kestova {
namespace {

// One record that passed the checks, with its parsed payload.
struct Checked {
  CloudRecord record;
  // Kept so that folders and files need no second parse. Notes are parsed again later, because the
  // revision choice takes and returns raw records.
  json payload;
  bool deleted = false;
};

// Checks every record of one kind and keeps those of the workspace. Tombstones are kept only for
// notes, whose deletions decide which revision stands.
Result<std::vector<Checked>> checked_records(std::vector<CloudRecord> records, InventoryKind kind,
                                             const std::string& workspace_id,
                                             const fs::path& root) {
  const std::string label = inventory_kind_name(kind);
  std::vector<Checked> out;
  for (CloudRecord& record : records) {
    json payload;
    try {
      // Parsing comes before the workspace check, so unreadable JSON ends the whole inventory,
      // while readable JSON of another workspace is only skipped.
      payload = json::parse(record.payload_json);
    } catch (const json::exception& e) {
      return fail("CloudKit supplied invalid " + label + " inventory data: " + e.what());
    }
    const bool is_object = payload.is_object();
    const auto workspace = is_object ? payload.find("workspaceId") : payload.end();
    // The order of the tests matters: the iterator may be dereferenced only after the comparison
    // with end() has ruled out a missing field.
    if (!is_object || workspace == payload.end() || !workspace->is_string() ||
        *workspace != workspace_id) {
      continue;
    }
    const auto deleted = payload.find("isDeleted");
    // Only the JSON boolean true marks a tombstone; a missing field, the number 1 or the string
    // "true" leaves the record live.
    const bool tombstone = deleted != payload.end() && *deleted == true;
    if (tombstone) {
      if (kind == InventoryKind::kNote)
        out.push_back({std::move(record), std::move(payload), true});
      continue;
    }
    // Tombstones have left the loop by now, so a deletion without a path is accepted while a live
    // record without one is an error.
    const auto relative = payload.find("relativePath");
    if (relative == payload.end() || !relative->is_string()) {
      return fail("CloudKit supplied a " + label + " without a relative path.");
    }
    // Run only as a check: the resolved path is dropped and entries keep the relative text. One
    // path that does not resolve under the root fails the whole inventory.
    auto resolved = resolve_workspace_relative_path(root, relative->get_ref<const std::string&>(),
                                                    kind == InventoryKind::kFolder);
    if (!resolved.ok()) return resolved.error();
    out.push_back({std::move(record), std::move(payload), false});
  }
  return out;
}

// The revision time in milliseconds, or nothing when it is missing, not an integer (1.5, "100") or
// too large for int64_t.
std::optional<int64_t> edited_at(const json& payload) {
  const auto time = payload.find("revisionCreatedAtMs");
  if (time == payload.end() || !time->is_number_integer()) return std::nullopt;
  // The JSON library also counts unsigned values as integers. 9223372036854775808, one above the
  // int64_t maximum, would come out of the signed read as a negative time, so it is treated as no
  // time.
  if (time->is_number_unsigned() &&
      time->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return time->get<int64_t>();
}

// Needs a payload whose relativePath is a string: operator[] on a const object does not handle a
// missing key. checked_records ensures this for live records.
void add_entry(std::vector<ICloudInventoryEntry>& entries, const json& payload,
               InventoryKind kind) {
  const std::string& path = payload["relativePath"].get_ref<const std::string&>();
  if (path.empty()) return;  // the root folder itself
  entries.push_back({path, kind, kind == InventoryKind::kNote ? edited_at(payload) : std::nullopt});
}

// The notes as a download would apply them: each note's chosen revision, none for a note whose
// deletion is newer than every revision. Every old revision is a live record of its own, so
// listing the records would show a moved note at each path it ever had.
Status add_note_entries(std::vector<ICloudInventoryEntry>& entries, std::vector<Checked> notes) {
  std::vector<CloudRecord> records;
  records.reserve(notes.size());
  // Tombstones go in with the live revisions, because the choice needs both to tell whether a
  // deletion is the newest state.
  for (Checked& note : notes) records.push_back(std::move(note.record));
  auto selected = select_note_revision_heads(std::move(records));
  if (!selected.ok()) return selected.status();
  for (const SelectedNote& note : *selected) {
    if (note.keys.deleted_id) continue;
    // With exceptions turned off, a parse failure gives a discarded value, which is no object and
    // is skipped on the next line.
    const json payload = json::parse(note.record.payload_json, nullptr, false);
    if (!payload.is_object()) continue;
    add_entry(entries, payload, InventoryKind::kNote);
  }
  return {};
}

}  // namespace

std::optional<std::string> find_remote_workspace_name(const std::vector<CloudRecord>& records,
                                                      const std::string& workspace_id) {
  // Unlike checked_records, this search passes over unreadable or unusable records, so one bad
  // record does not hide a good one after it.
  for (const CloudRecord& record : records) {
    const json payload = json::parse(record.payload_json, nullptr, false);
    if (!payload.is_object()) continue;
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_string() || *id != workspace_id) continue;
    const auto deleted = payload.find("isDeleted");
    if (deleted != payload.end() && *deleted == true) continue;
    if (auto name = remote_workspace_display_name(payload)) return name;
  }
  return std::nullopt;
}

Result<ICloudFolderInventory> icloud_folder_inventory(SyncEngine& engine,
                                                      const LibraryContext& library,
                                                      const std::string& folder_path) {
  // A NUL would end the text early at the system call and name another folder.
  if (folder_path.find('\0') != std::string::npos) return fail("Invalid path.");
  std::error_code ec;
  // The canonical path has its links resolved and must exist, so a root reached through a symbolic
  // link still matches its configured entry, and a missing folder fails here.
  const fs::path root = fs::canonical(fs::path(folder_path), ec);
  if (ec) return fail(error_text(ec));
  const auto roots = load_folder_roots(library.data_dir);
  if (std::none_of(roots.begin(), roots.end(),
                   [&](const fs::path& r) { return paths_equal(r, root); })) {
    return fail("This folder is not a configured root.");
  }
  auto linked = synced_workspace_id_for_path(library, root);
  if (!linked.ok()) return linked.error();
  // A successful result can still hold no id, which means the root is not linked; hence the double
  // dereference below.
  if (!*linked) return fail("This folder is not currently synced to iCloud.");
  const std::string workspace_id = **linked;

  // Held until the return, so the name and the three record types are read with no sync pass in
  // between. The checks above fail without waiting for the lock.
  std::lock_guard lock(engine.sync_lock());
  const SyncProvider& provider = engine.provider();
  auto workspaces = provider.fetch_records(library.data_dir, "Workspace", workspace_id);
  if (!workspaces.ok()) return workspaces.error();
  auto name = find_remote_workspace_name(*workspaces, workspace_id);
  if (!name) return fail("This iCloud root is not currently stored in CloudKit.");

  ICloudFolderInventory inventory{workspace_id, std::move(*name), {}};
  // Pairs the CloudKit record type with the kind shown; an "Asset" is listed as a file.
  static constexpr std::pair<const char*, InventoryKind> kTypes[] = {
      {"Folder", InventoryKind::kFolder},
      {"Note", InventoryKind::kNote},
      {"Asset", InventoryKind::kFile},
  };
  for (const auto& [type, kind] : kTypes) {
    auto records = provider.fetch_records(library.data_dir, type, workspace_id);
    if (!records.ok()) return records.error();
    auto checked = checked_records(std::move(*records), kind, workspace_id, root);
    if (!checked.ok()) return checked.error();
    if (kind == InventoryKind::kNote) {
      if (Status s = add_note_entries(inventory.entries, std::move(*checked)); !s.ok()) {
        return fail(s.message());
      }
      continue;
    }
    for (const Checked& item : *checked) add_entry(inventory.entries, item.payload, kind);
  }

  auto& entries = inventory.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ICloudInventoryEntry& a, const ICloudInventoryEntry& b) {
                     if (a.path != b.path) return a.path < b.path;
                     // Wrapped in std::string so that the text is compared, not the addresses of
                     // the literals. Kinds at the same path thus come as file, folder, note.
                     const std::string ka = inventory_kind_name(a.kind),
                                       kb = inventory_kind_name(b.kind);
                     if (ka != kb) return ka < kb;
                     // Newest first, entries without a time last.
                     if (a.last_edited_at_ms.has_value() != b.last_edited_at_ms.has_value()) {
                       return a.last_edited_at_ms.has_value();
                     }
                     // Here both entries have a time or neither has. Two without one compare as
                     // equal, and the stable sort leaves them in fetch order.
                     return a.last_edited_at_ms.value_or(0) > b.last_edited_at_ms.value_or(0);
                   });
  // std::unique keeps the first of each run of neighbours, so it relies on the sort above. A note
  // path with times 100, none and 300 is sorted as 300, 100, none and keeps 300.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const ICloudInventoryEntry& a, const ICloudInventoryEntry& b) {
                              return a.path == b.path && a.kind == b.kind;
                            }),
                entries.end());
  return inventory;
}

}  // namespace kestova
