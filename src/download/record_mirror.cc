/*
 * Keeps the records of each workspace in memory and hands a download either a copy of them all or,
 * when little changed, just the items that may need applying. A refresh marks where the local
 * stores stand, fetches what changed since the mirror's token, folds it in and brings keys and
 * note index into step before choosing between the two answers. A partial answer needs the
 * previous one to have been confirmed through `applied`. Positions, keys and note index refer to
 * places in the same lists, so a change to one must reach the others. One mutex guards the
 * mirrors.
 */
#include "download/record_mirror.h"

#include <algorithm>

#include "base/paths.h"
#include "download/remote_payloads.h"
#include "sync/payloads.h"

namespace kestova {

namespace {

// A record of a type not listed here is dropped when a fetch is stored, though it still counts in
// `reads.records`, which is taken from the raw answer.
constexpr const char* kMirroredTypes[] = {"Folder", "Note", "Asset", "FolderMetadata",
                                          "NoteMetadata"};

bool is_mirrored(const std::string& record_type) {
  for (const char* type : kMirroredTypes) {
    if (record_type == type) return true;
  }
  return false;
}

// The item a Folder or Asset record is of: a deletion's deleted id, else the payload's string
// "id", else the record's entity id; "" when it has none.
std::string item_key(const CloudRecord& record) {
  // A payload that does not parse gives a discarded value instead of an exception; that is no
  // object, so the entity id decides.
  const json payload = json::parse(record.payload_json, nullptr, false);
  if (payload.is_object()) {
    if (auto deleted = deleted_entity_id(payload, record)) return *deleted;
    const auto id = payload.find("id");
    if (id != payload.end() && id->is_string()) return id->get<std::string>();
  }
  return record.entity_id.value_or("");
}

// The note a Note record is of, as the selection groups it: a deletion's deleted id, else the
// payload's note id; "" when it has none.
std::string note_key(const CloudRecord& record) {
  // Uses the selection's own reader, so that a key equals the id the selection groups by;
  // update_note_index relies on that. An unreadable header gives "", which keeps the note index
  // from becoming valid.
  auto keys = selection_keys(record);
  if (!keys.ok()) return {};
  if (keys->deleted_id) return *keys->deleted_id;
  return keys->note_id.value_or("");
}

std::string key_of(const std::string& type, const CloudRecord& record) {
  return type == "Note" ? note_key(record) : item_key(record);
}

// nullptr also tells callers that a type has no keys: metadata is handed over whole, not item by
// item.
const char* entity_of(const std::string& record_type) {
  if (record_type == "Folder") return kFolderEntity;
  if (record_type == "Note") return kNoteEntity;
  if (record_type == "Asset") return kAssetEntity;
  return nullptr;
}

}  // namespace

// The pointer leads into this object and lives no longer than it does; nullptr for a type that is
// not mirrored.
const std::vector<CloudRecord>* WorkspaceRecords::of_type(const std::string& record_type) const {
  if (record_type == "Folder") return &folders;
  if (record_type == "Note") return &notes;
  if (record_type == "Asset") return &assets;
  if (record_type == "FolderMetadata") return &folder_metadata;
  if (record_type == "NoteMetadata") return &note_metadata;
  return nullptr;
}

// Leaves the keys and the note index as they were; the caller must rebuild both.
void RecordMirrors::replace_all(Mirror& mirror, RecordChanges changes) {
  mirror.records.clear();
  mirror.positions.clear();
  mirror.change_token = std::move(changes.change_token);
  for (auto& [type, record] : changes.records) {
    if (!is_mirrored(type)) continue;
    auto& list = mirror.records[type];
    // Read before the push, so the size is the index this record is about to get. A record without
    // a name gets no position, so a later change cannot find it.
    if (record.record_name) mirror.positions[type][*record.record_name] = list.size();
    list.push_back(std::move(record));
  }
}

// Deletions go first, then the saved records, so a name found in both ends up present, at the end
// of its list. The result tells which positions were written and which items the replaced records
// belonged to; the keys themselves are left for refresh to bring up to date.
RecordMirrors::Folded RecordMirrors::fold_in(Mirror& mirror, RecordChanges changes) {
  Folded folded;
  mirror.change_token = std::move(changes.change_token);
  if (!changes.deleted_record_names.empty()) {
    folded.removed = true;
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
      // The records were moved out into `kept`, so the list must be taken back even when none was
      // removed. The positions still hold in that case.
      if (kept.size() == list.size()) {
        list = std::move(kept);
        continue;
      }
      list = std::move(kept);
      // A removal shifts what follows: with a, b, c at 0, 1, 2, dropping a leaves b at 0 and c at
      // 1.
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
    auto& keys = mirror.keys[type];
    if (record.record_name) {
      // A record saved again keeps its place, as a full query would list it.
      const auto it = positions.find(*record.record_name);
      if (it != positions.end()) {
        list[it->second] = std::move(record);
        folded.positions[type].push_back(it->second);
        // The keys still describe the state before this change, so this is the item the record
        // belonged to until now, which may differ from its new one. A record appended earlier in
        // the same change has no key yet, hence the bound.
        if (it->second < keys.size()) folded.old_keys[type].insert(keys[it->second]);
        continue;
      }
      positions[*record.record_name] = list.size();
    }
    folded.positions[type].push_back(list.size());
    list.push_back(std::move(record));
  }
  return folded;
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

// Keys run parallel to the lists: the key at index i belongs to the record at index i.
void RecordMirrors::rebuild_keys(Mirror& mirror) {
  mirror.keys.clear();
  for (const auto& [type, list] : mirror.records) {
    auto& keys = mirror.keys[type];
    if (entity_of(type) == nullptr) continue;  // metadata: always handed whole
    keys.reserve(list.size());
    for (const CloudRecord& record : list) keys.push_back(key_of(type, record));
  }
}

namespace {

// The selection of one note's records (or of all), split per note.
struct Chosen {
  // A count, not a flag: the selection keeps all the deletion records of a note unless a head
  // revived it.
  size_t tombstones = 0;
  // Workspace id and relative path of the note's live record; nothing when only deletions were
  // chosen.
  std::optional<std::pair<std::string, std::string>> claim;
};

// Adds what `selection` chose to `out` by note; false when a chosen record lacks what the path
// check needs (the apply then reports it).
bool split_by_note(const std::vector<SelectedNote>& selection,
                   std::unordered_map<std::string, Chosen>& out) {
  for (const SelectedNote& selected : selection) {
    if (selected.keys.deleted_id) {
      ++out[*selected.keys.deleted_id].tombstones;
      continue;
    }
    if (!selected.keys.note_id || !selected.keys.workspace_id || !selected.keys.relative_path) {
      return false;
    }
    out[*selected.keys.note_id].claim =
        std::make_pair(*selected.keys.workspace_id, *selected.keys.relative_path);
  }
  return true;
}

}  // namespace

// Builds the index aside and sets `valid` last, so an early return leaves one that is not valid,
// and downloads stay whole until a later refresh can build it. The selection gets no `skipped`
// list here, so a single unreadable record ends it with an error.
void RecordMirrors::rebuild_note_index(Mirror& mirror) {
  NoteIndex index;
  const auto& list = mirror.records["Note"];
  const auto& keys = mirror.keys["Note"];
  for (size_t i = 0; i < list.size(); ++i) {
    if (keys[i].empty()) {
      mirror.note_index = {};
      return;
    }
    // Walking the list in order keeps these positions ascending, which the later updates preserve.
    index.notes[keys[i]].positions.push_back(i);
  }
  auto heads = select_note_revision_heads(list);
  std::unordered_map<std::string, Chosen> chosen;
  if (!heads.ok() || !split_by_note(*heads, chosen)) {
    mirror.note_index = {};
    return;
  }
  for (auto& [note, choice] : chosen) {
    auto it = index.notes.find(note);
    if (it == index.notes.end()) {
      mirror.note_index = {};
      return;
    }
    it->second.tombstones = choice.tombstones;
    it->second.claim = choice.claim;
    index.tombstones += choice.tombstones;
    if (choice.claim) {
      index.claimants[*choice.claim].insert(note);
      ++index.claims;
    }
  }
  index.valid = true;
  mirror.note_index = std::move(index);
}

// Chooses the `changed` notes again, first taking their old share out of the counts and claimants,
// then adding the new one. `affected` collects the path each held before and the one it holds now,
// since both may get another winner. After false the index may be half updated, and the caller has
// to rebuild it.
bool RecordMirrors::update_note_index(Mirror& mirror, const std::set<std::string>& changed,
                                      std::set<std::pair<std::string, std::string>>& affected) {
  NoteIndex& index = mirror.note_index;
  const auto& list = mirror.records["Note"];
  for (const std::string& note : changed) {
    if (note.empty()) return false;
    auto it = index.notes.find(note);
    if (it == index.notes.end()) continue;
    NoteChoice& choice = it->second;
    index.tombstones -= choice.tombstones;
    choice.tombstones = 0;
    if (choice.claim) {
      affected.insert(*choice.claim);
      auto held = index.claimants.find(*choice.claim);
      if (held != index.claimants.end()) {
        held->second.erase(note);
        if (held->second.empty()) index.claimants.erase(held);
      }
      --index.claims;
      choice.claim.reset();
    }
    // The note's last record now belongs to another note, so nothing is left to choose from.
    if (choice.positions.empty()) {
      index.notes.erase(it);
      continue;
    }
    std::vector<CloudRecord> records;
    records.reserve(choice.positions.size());
    // List order matters: between heads of equal time the selection takes the later one, so
    // another order could choose differently than a whole download.
    for (size_t position : choice.positions) records.push_back(list[position]);
    auto heads = select_note_revision_heads(std::move(records));
    std::unordered_map<std::string, Chosen> chosen;
    if (!heads.ok() || !split_by_note(*heads, chosen)) return false;
    for (auto& [other, picked] : chosen) {
      if (other != note) return false;  // cannot happen: every record of it is keyed by it
      choice.tombstones = picked.tombstones;
      index.tombstones += picked.tombstones;
      if (picked.claim) {
        choice.claim = picked.claim;
        affected.insert(*picked.claim);
        index.claimants[*picked.claim].insert(note);
        ++index.claims;
      }
    }
  }
  return true;
}

// Gathers the items that changed remotely or were touched locally and copies their records. Needs
// keys already in step with the lists and a valid note index. Returns nothing when the notes
// cannot be settled this way; refresh then rebuilds the index and hands over the whole workspace.
std::optional<WorkspaceRecords> RecordMirrors::partial_of(
    Mirror& mirror, const Folded& folded, const std::unordered_set<std::string>& touched) {
  WorkspaceRecords out;
  out.partial = true;
  // By record type: the items that may need applying.
  std::map<std::string, std::set<std::string>> wanted;
  for (const char* type : {"Folder", "Note", "Asset"}) {
    auto& items = wanted[type];
    if (const auto it = folded.old_keys.find(type); it != folded.old_keys.end()) {
      items.insert(it->second.begin(), it->second.end());
    }
    if (const auto it = folded.positions.find(type); it != folded.positions.end()) {
      const auto& keys = mirror.keys[type];
      for (size_t position : it->second) items.insert(keys[position]);
    }
  }
  // Copied before the touched notes join: a note touched only locally has the same records as
  // before, so its choice in the index still holds.
  std::set<std::string> changed_notes = wanted["Note"];
  for (const std::string& key : touched) {
    // A touched key is the entity, a line feed, then the id; one without a line feed is passed
    // over.
    const size_t newline = key.find('\n');
    if (newline == std::string::npos) continue;
    const std::string_view entity(key.data(), newline);
    const std::string id = key.substr(newline + 1);
    if (entity == kFolderEntity) wanted["Folder"].insert(id);
    if (entity == kNoteEntity) wanted["Note"].insert(id);
    if (entity == kAssetEntity) wanted["Asset"].insert(id);
  }

  for (const char* type : {"Folder", "Asset"}) {
    const auto& list = mirror.records[type];
    const auto& keys = mirror.keys[type];
    const auto& items = wanted[type];
    auto& into = type == std::string("Folder") ? out.folders : out.assets;
    if (items.empty()) continue;
    for (size_t i = 0; i < list.size(); ++i) {
      // A record of no item fails its apply, as in a whole download.
      if (keys[i].empty() || items.contains(keys[i])) into.push_back(list[i]);
    }
  }
  out.folder_metadata = mirror.records["FolderMetadata"];
  out.note_metadata = mirror.records["NoteMetadata"];
  out.all_folder_records = mirror.records["Folder"].size();
  out.all_note_records = mirror.records["Note"].size();

  // The notes that changed are chosen again; every note competing for a path one of them held
  // or holds now comes along, so that the path check picks the same record as over them all.
  std::set<std::pair<std::string, std::string>> affected;
  if (!update_note_index(mirror, changed_notes, affected)) return std::nullopt;
  NoteIndex& index = mirror.note_index;
  std::set<std::string> notes;
  for (const std::string& note : wanted["Note"]) {
    const auto it = index.notes.find(note);
    if (it == index.notes.end()) continue;
    notes.insert(note);
    if (it->second.claim) affected.insert(*it->second.claim);
  }
  // One round is enough: a note claims at most one path, so a competitor brought in here adds no
  // further path.
  for (const auto& path : affected) {
    const auto it = index.claimants.find(path);
    if (it != index.claimants.end()) notes.insert(it->second.begin(), it->second.end());
  }
  std::vector<size_t> positions;
  for (const std::string& note : notes) {
    const auto& held = index.notes[note].positions;
    positions.insert(positions.end(), held.begin(), held.end());
  }
  // Collected note by note, the positions are sorted back into list order, which the selection's
  // ties depend on.
  std::sort(positions.begin(), positions.end());
  const auto& list = mirror.records["Note"];
  for (size_t position : positions) out.notes.push_back(list[position]);
  auto chosen = select_note_list(out.notes);
  if (!chosen.ok()) return std::nullopt;
  // The list's own count covers only the notes copied here, so the total comes from the index.
  // With notes A and B claiming one path and C another, that is 3 claims less 2 paths, 1 stale.
  chosen->stale = index.claims - index.claimants.size();
  out.note_list = std::move(*chosen);
  // The length a whole list would have: the kept deletions plus one record per claimed path. Two
  // deletions beside the 2 paths above give 4.
  out.all_listed_notes = index.tombstones + index.claimants.size();
  for (const char* type : {"Folder", "Note", "Asset"}) {
    // For notes this is the widened set, path competitors included; for folders and assets, the
    // items gathered at the start.
    auto& ids = out.candidate_ids[entity_of(type)];
    const auto& items = type == std::string("Note") ? notes : wanted[type];
    ids.assign(items.begin(), items.end());
  }
  return out;
}

// Returns the whole workspace or a partial answer, an empty optional when the provider gives no
// changes answer, or the provider's error.
Result<std::optional<WorkspaceRecords>> RecordMirrors::refresh(const SyncProvider& provider,
                                                               const LibraryContext& library,
                                                               const std::string& workspace_id,
                                                               const fs::path& root,
                                                               SyncRepository* store) {
  // Held through the fetch as well, so refreshes run one after another, even those of different
  // workspaces.
  std::lock_guard lock(mutex_);
  const std::string root_text = path_text(root);
  auto it = mirrors_.find(workspace_id);
  if (it != mirrors_.end() && it->second.root != root_text) {
    mirrors_.erase(it);  // linked to another folder: what this one applied says nothing there
    it = mirrors_.end();
  }
  // A copy, because folding the answer in replaces the mirror's token, while the old one is still
  // needed below to tell a first read.
  const std::string token = it != mirrors_.end() ? it->second.change_token : std::string();
  // Where the stores stand before anything is read: what changes after this is seen next time.
  std::optional<Mark> applied_before;
  if (it != mirrors_.end()) {
    // Taken out, so that a confirmation serves one refresh only. If this one fails or its answer
    // is never confirmed, the next finds no mark and hands over everything, including changes
    // already folded in here.
    applied_before = std::exchange(it->second.applied, std::nullopt);
    it->second.refreshed.reset();
  }
  std::optional<Mark> mark;
  std::optional<std::unordered_set<std::string>> touched;
  if (store != nullptr) {
    const uint64_t generation = library.identity_store->generation();
    if (auto log = store->touched_since(
            applied_before ? std::optional(applied_before->touch_position) : std::nullopt);
        log.ok()) {
      mark = Mark{log->first, generation};
      touched = std::move(log->second);
    }
  }
  auto changes = provider.fetch_record_changes(library.data_dir, workspace_id, token);
  // The mirror and its token stay, so the next refresh asks again from the same point.
  if (!changes.ok()) return changes.error();
  if (!*changes) {
    // Without the mirror the next refresh sends an empty token and starts from a full read.
    if (it != mirrors_.end()) mirrors_.erase(it);
    return std::optional<WorkspaceRecords>();
  }
  if (it == mirrors_.end()) it = mirrors_.emplace(workspace_id, Mirror{root_text}).first;
  Mirror& mirror = it->second;
  mirror.refreshed = mark;
  RecordChanges& answer = **changes;
  const bool full = answer.complete || token.empty();
  mirror.reads.full += full ? 1 : 0;
  mirror.reads.records += answer.records.size();
  mirror.reads.removed += answer.deleted_record_names.size();
  Folded folded;
  if (full) {
    replace_all(mirror, std::move(answer));
  } else {
    folded = fold_in(mirror, std::move(answer));
  }
  // A removal moves records to other indexes, so keys and note index cannot be patched position by
  // position.
  if (full || folded.removed) {
    rebuild_keys(mirror);
    rebuild_note_index(mirror);
  } else {
    for (const auto& [type, positions] : folded.positions) {
      if (entity_of(type) == nullptr) continue;
      auto& keys = mirror.keys[type];
      const auto& list = mirror.records[type];
      // Appended records get an empty key for now, which the loop below fills in.
      keys.resize(list.size());
      for (size_t position : positions) {
        const std::string before = keys[position];
        keys[position] = key_of(type, list[position]);
        // A record received twice in one answer lists its position twice; the second time the key
        // already matches, so the position is not inserted again.
        if (type != "Note" || !mirror.note_index.valid || before == keys[position]) continue;
        auto& notes = mirror.note_index.notes;
        if (!before.empty()) {
          auto& held = notes[before].positions;
          held.erase(std::remove(held.begin(), held.end(), position), held.end());
        }
        auto& held = notes[keys[position]].positions;
        // Inserts at the sorted place, as a record that moved between notes may lie before others
        // of its new note.
        held.insert(std::upper_bound(held.begin(), held.end(), position), position);
      }
    }
    // Tried again on each such refresh, since the record that stood in the way may have been
    // replaced.
    if (!mirror.note_index.valid) rebuild_note_index(mirror);
  }
  // Many items changed (a first upload, a large import): the whole workspace costs no more.
  constexpr size_t kFewChanged = 1024;
  size_t received = 0;
  for (const auto& [type, positions] : folded.positions) received += positions.size();
  // A partial answer is right only on top of a confirmed earlier one, with known local touches and
  // the same identity generation. Both limits are inclusive: 1024 touched items and 1024 received
  // records may still be partial, 1025 of either may not.
  const bool may_be_partial = !full && !folded.removed && store != nullptr && applied_before &&
                              mark && touched && touched->size() <= kFewChanged &&
                              received <= kFewChanged && mirror.note_index.valid &&
                              applied_before->identity_generation == mark->identity_generation;
  if (may_be_partial) {
    if (auto partial = partial_of(mirror, folded, *touched)) {
      mirror.reads.partial += 1;
      return std::optional<WorkspaceRecords>(std::move(*partial));
    }
    rebuild_note_index(mirror);  // it may have been left half updated
  } else if (!full && !folded.removed && mirror.note_index.valid) {
    // Kept in step for the next download, which may be partial again.
    std::set<std::string> changed;
    // Old and new ids both count: a record that moved from one note to another changes the choice
    // of each.
    if (const auto it2 = folded.old_keys.find("Note"); it2 != folded.old_keys.end()) {
      changed.insert(it2->second.begin(), it2->second.end());
    }
    if (const auto it2 = folded.positions.find("Note"); it2 != folded.positions.end()) {
      for (size_t position : it2->second) changed.insert(mirror.keys["Note"][position]);
    }
    std::set<std::pair<std::string, std::string>> affected;
    if (!update_note_index(mirror, changed, affected)) rebuild_note_index(mirror);
  }
  return std::optional<WorkspaceRecords>(copy_of(mirror));
}

// To be called once the answer of the last refresh has been applied. The mark dates from before
// that refresh read anything, so a local change made meanwhile shows up as touched next time. A
// refresh without a store left no mark, and the next answer is then whole.
void RecordMirrors::applied(const std::string& workspace_id) {
  std::lock_guard lock(mutex_);
  const auto it = mirrors_.find(workspace_id);
  if (it != mirrors_.end()) it->second.applied = it->second.refreshed;
}

// `linked` holds pairs of workspace id and root path text; a workspace now linked to another root
// loses its mirror too.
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

// The counters live in the mirror, so they start over when it is dropped; nothing when the
// workspace has none.
std::optional<MirrorReads> RecordMirrors::reads(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const auto it = mirrors_.find(workspace_id);
  if (it == mirrors_.end()) return std::nullopt;
  return it->second.reads;
}

}  // namespace kestova
