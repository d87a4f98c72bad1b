/*
 * Keeps an in-memory copy of each linked workspace's records and brings it up to date with the
 * provider's changes. refresh() drives it: it finds the mirror, sends its change token, lets
 * replace_all() or fold_in() apply the answer and returns a copy of the lists. Two maps per mirror
 * must agree, the ordered records and the index of each name within them. The public methods of
 * RecordMirrors lock one mutex; its static helpers take none and rely on refresh() holding it.
 */
#include "icloud/record_mirror.h"

#include "base/paths.h"

namespace kestova {

namespace {

// Must match the type names in of_type() and copy_of(): a type listed only here would be mirrored
// but not handed out.
constexpr const char* kMirroredTypes[] = {"Folder", "Note", "Asset", "FolderMetadata",
                                          "NoteMetadata"};

bool is_mirrored(const std::string& record_type) {
  for (const char* type : kMirroredTypes) {
    if (record_type == type) return true;
  }
  return false;
}

}  // namespace

const std::vector<CloudRecord>* WorkspaceRecords::of_type(const std::string& record_type) const {
  if (record_type == "Folder") return &folders;
  if (record_type == "Note") return &notes;
  if (record_type == "Asset") return &assets;
  if (record_type == "FolderMetadata") return &folder_metadata;
  if (record_type == "NoteMetadata") return &note_metadata;
  return nullptr;
}

void RecordMirrors::replace_all(Mirror& mirror, RecordChanges changes) {
  mirror.records.clear();
  mirror.positions.clear();
  mirror.change_token = std::move(changes.change_token);
  for (auto& [type, record] : changes.records) {
    if (!is_mirrored(type)) continue;
    auto& list = mirror.records[type];
    // size() before the push_back is the index the record is about to get; a record without a name
    // is kept but can't be found by a later change.
    if (record.record_name) mirror.positions[type][*record.record_name] = list.size();
    list.push_back(std::move(record));
  }
}

void RecordMirrors::fold_in(Mirror& mirror, RecordChanges changes) {
  mirror.change_token = std::move(changes.change_token);
  // Deletions go before saves, so a name found in both lists ends up present, appended at the end
  // of its type.
  if (!changes.deleted_record_names.empty()) {
    const std::set<std::string> gone(changes.deleted_record_names.begin(),
                                     changes.deleted_record_names.end());
    for (auto& [type, list] : mirror.records) {
      std::vector<CloudRecord> kept;
      kept.reserve(list.size());
      for (CloudRecord& record : list) {
        if (!record.record_name || !gone.contains(*record.record_name)) {
          kept.push_back(std::move(record));
        }
      }
      // Moving records out doesn't shrink `list`, so equal sizes mean nothing was removed and the
      // index still holds. Otherwise later records have shifted: dropping b from a, b, c moves c
      // from 2 to 1, and the index is rebuilt.
      if (kept.size() == list.size()) {
        list = std::move(kept);
        continue;
      }
      list = std::move(kept);
      auto& positions = mirror.positions[type];
      positions.clear();
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].record_name) positions[*list[i].record_name] = i;
      }
    }
  }
  for (auto& [type, record] : changes.records) {
    if (!is_mirrored(type)) continue;
    auto& list = mirror.records[type];
    auto& positions = mirror.positions[type];
    if (record.record_name) {
      // A record saved again keeps its place, as a full query would list it.
      const auto it = positions.find(*record.record_name);
      if (it != positions.end()) {
        list[it->second] = std::move(record);
        continue;
      }
      positions[*record.record_name] = list.size();
    }
    list.push_back(std::move(record));
  }
}

WorkspaceRecords RecordMirrors::copy_of(const Mirror& mirror) {
  WorkspaceRecords out;
  for (const auto& [type, list] : mirror.records) {
    if (type == "Folder") out.folders = list;
    if (type == "Note") out.notes = list;
    if (type == "Asset") out.assets = list;
    if (type == "FolderMetadata") out.folder_metadata = list;
    if (type == "NoteMetadata") out.note_metadata = list;
  }
  return out;
}

Result<std::optional<WorkspaceRecords>> RecordMirrors::refresh(const SyncProvider& provider,
                                                               const AppPaths& paths,
                                                               const std::string& workspace_id,
                                                               const fs::path& root) {
  // Held across the provider call too, so reads() and keep_only() wait for a running refresh.
  std::lock_guard lock(mutex_);
  const std::string root_text = path_text(root);
  auto it = mirrors_.find(workspace_id);
  if (it != mirrors_.end() && it->second.root != root_text) {
    mirrors_.erase(it);  // linked to another folder: what this one applied says nothing there
    it = mirrors_.end();
  }
  // An empty token asks for everything, and the answer is then treated as full whatever its
  // `complete` flag says.
  const std::string token = it != mirrors_.end() ? it->second.change_token : std::string();
  auto changes = provider.fetch_record_changes(paths.data_dir, workspace_id, token);
  // The mirror keeps its old records and token on an error, so the next refresh asks again from
  // the same point.
  if (!changes.ok()) return changes.error();
  if (!*changes) {
    if (it != mirrors_.end()) mirrors_.erase(it);
    return std::optional<WorkspaceRecords>();
  }
  if (it == mirrors_.end()) it = mirrors_.emplace(workspace_id, Mirror{root_text}).first;
  Mirror& mirror = it->second;
  RecordChanges& answer = **changes;
  const bool full = answer.complete || token.empty();
  mirror.reads.full += full ? 1 : 0;
  mirror.reads.records += answer.records.size();
  mirror.reads.removed += answer.deleted_record_names.size();
  if (full) {
    replace_all(mirror, std::move(answer));
  } else {
    fold_in(mirror, std::move(answer));
  }
  return std::optional<WorkspaceRecords>(copy_of(mirror));
}

void RecordMirrors::keep_only(const std::set<std::pair<std::string, std::string>>& linked) {
  std::lock_guard lock(mutex_);
  for (auto it = mirrors_.begin(); it != mirrors_.end();) {
    if (linked.contains({it->first, it->second.root})) {
      ++it;
    } else {
      it = mirrors_.erase(it);
    }
  }
}

std::optional<MirrorReads> RecordMirrors::reads(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const auto it = mirrors_.find(workspace_id);
  if (it == mirrors_.end()) return std::nullopt;
  return it->second.reads;
}

}  // namespace kestova
