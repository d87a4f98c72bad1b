#include "download/note_revisions.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "download/remote_payloads.h"
#include "library/note_conflicts.h"
#include "sync/payloads.h"
#include "sync/three_way_merge.h"

namespace kestova {

struct NoteHistory {
  struct Revision {
    std::string revision_id;
    std::vector<std::string> parent_ids;
    CloudRecord record;
    int64_t time = 0;
    SelectionKeys keys;
  };
  std::vector<Revision> revisions;
  std::string applied_id;  // the revision the selection chose
};

namespace {

using Revision = NoteHistory::Revision;

std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string content_of(const CloudRecord& record) {
  return string_member(json::parse(record.payload_json, nullptr, false), "content")
      .value_or(std::string());
}

// The `base` text of the conflict a revision carries, when it carries one.
std::optional<std::string> conflict_base_of(const CloudRecord& record) {
  const json payload = json::parse(record.payload_json, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  const auto conflict = payload.find("conflict");
  if (conflict == payload.end() || !conflict->is_object()) return std::nullopt;
  return string_member(*conflict, "base");
}

// The revision ids reachable from `start` through parents, `start` included, each with its
// distance.
std::unordered_map<std::string, size_t> ancestors(
    const std::string& start, const std::unordered_map<std::string, const Revision*>& by_id) {
  std::unordered_map<std::string, size_t> out{{start, 0}};
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    for (const std::string& parent : it->second->parent_ids) {
      if (out.emplace(parent, out[id] + 1).second) queue.push_back(parent);
    }
  }
  return out;
}

using RevisionIndex = std::unordered_map<std::string, const Revision*>;

// The revisions both `x` and `y` grew from that no other such revision grew from: one in a
// straight history, several when two computers merged the same two heads at the same moment
// and each went on from its own merge. Ordered by time, then id, so that both computers fold them
// in the same order.
std::vector<const Revision*> best_common_ancestors(
    const std::unordered_map<std::string, size_t>& of_x,
    const std::unordered_map<std::string, size_t>& of_y, const RevisionIndex& by_id) {
  std::vector<const Revision*> common;
  for (const auto& [id, distance] : of_x) {
    const auto known = by_id.find(id);
    if (of_y.contains(id) && known != by_id.end()) common.push_back(known->second);
  }
  // Everything a common ancestor grew from is older than it and cannot be among the best.
  std::unordered_set<std::string> below;
  std::deque<std::string> queue;
  for (const Revision* revision : common) {
    for (const std::string& parent : revision->parent_ids) {
      if (below.insert(parent).second) queue.push_back(parent);
    }
  }
  while (!queue.empty()) {
    const auto it = by_id.find(queue.front());
    queue.pop_front();
    if (it == by_id.end()) continue;
    for (const std::string& parent : it->second->parent_ids) {
      if (below.insert(parent).second) queue.push_back(parent);
    }
  }
  std::erase_if(common,
                [&](const Revision* revision) { return below.contains(revision->revision_id); });
  std::sort(common.begin(), common.end(), [](const Revision* a, const Revision* b) {
    return std::tie(a->time, a->revision_id) < std::tie(b->time, b->revision_id);
  });
  return common;
}

// The text `x` and `y` both grew from. With several best common ancestors no one of them is that
// text: each lacks what the others added, and a merge against it would take the others' lines
// for new on both sides and write them twice. Their own merge is, as both computers would have
// made it, against the text they in turn grew from: two computers that keep syncing at the same
// moment merge at the same moment round after round, so that text may lie many merges down.
// Nothing when they do not merge cleanly, or when the history asks for more merges than a
// download should spend; the caller then falls back on the nearest shared revision.
class VirtualBases {
 public:
  explicit VirtualBases(const RevisionIndex& by_id) : by_id_(by_id) {}

  std::optional<std::string> of(const std::string& x, const std::string& y) {
    const auto key = x < y ? std::pair(x, y) : std::pair(y, x);
    if (const auto known = texts_.find(key); known != texts_.end()) return known->second;
    std::optional<std::string> text = compute(x, y);
    texts_.emplace(key, text);
    return text;
  }

 private:
  std::optional<std::string> compute(const std::string& x, const std::string& y) {
    const auto of_x = ancestors(x, by_id_);
    const auto of_y = ancestors(y, by_id_);
    const auto best = best_common_ancestors(of_x, of_y, by_id_);
    if (best.empty()) return std::nullopt;
    if (auto written = merge_both_went_on_from(of_x, of_y, best)) return written;
    std::string text = content_of(best.front()->record);
    std::optional<std::unordered_set<std::string>> written;
    for (size_t i = 1; i < best.size(); ++i) {
      if (--budget_ < 0) return std::nullopt;
      const auto base = of(best.front()->revision_id, best[i]->revision_id);
      if (!base) return std::nullopt;
      const std::string other = content_of(best[i]->record);
      NoteMergeOutcome merged = merge_note_text(*base, text, other);
      if (merged.conflict) return std::nullopt;
      // Lines both added at one place: the order is the one a merge of the computers wrote.
      // When no merge here holds either (each was written on before it went up), the order a
      // download writes: the newer revision is the one applied, the older merged into it.
      NoteMergeOutcome swapped = merge_note_text(*base, other, text);
      if (!swapped.conflict && swapped.text != merged.text) {
        if (!written) written = merge_texts(of_x, of_y);
        if (!written->contains(merged.text)) merged = std::move(swapped);
      }
      text = std::move(merged.text);
    }
    return text;
  }

  // The texts of the merges that `x` and `y` grew from.
  std::unordered_set<std::string> merge_texts(
      const std::unordered_map<std::string, size_t>& of_x,
      const std::unordered_map<std::string, size_t>& of_y) const {
    std::unordered_set<std::string> out;
    for (const auto* side : {&of_x, &of_y}) {
      for (const auto& [id, distance] : *side) {
        const auto it = by_id_.find(id);
        if (it != by_id_.end() && it->second->parent_ids.size() > 1) {
          out.insert(content_of(it->second->record));
        }
      }
    }
    return out;
  }

  // The text that the merges of exactly the revisions `best` wrote, when each side went on
  // from such a merge and all of them wrote the same text. Two lines added at one place can be
  // merged in either order, so a merge made here again may put them the other way round than
  // the computers did; against that text both sides would seem to have changed those lines.
  std::optional<std::string> merge_both_went_on_from(
      const std::unordered_map<std::string, size_t>& of_x,
      const std::unordered_map<std::string, size_t>& of_y,
      const std::vector<const Revision*>& best) const {
    std::set<std::string> wanted;
    for (const Revision* revision : best) wanted.insert(revision->revision_id);
    std::optional<std::string> text;
    for (const auto* side : {&of_x, &of_y}) {
      bool found = false;
      for (const auto& [id, distance] : *side) {
        const auto it = by_id_.find(id);
        if (it == by_id_.end()) continue;
        const std::vector<std::string>& parents = it->second->parent_ids;
        if (std::set<std::string>(parents.begin(), parents.end()) != wanted) continue;
        std::string content = content_of(it->second->record);
        if (text && *text != content) return std::nullopt;
        text = std::move(content);
        found = true;
      }
      if (!found) return std::nullopt;
    }
    return text;
  }

  static constexpr int kMergeBudget = 512;
  const RevisionIndex& by_id_;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> texts_;
  int budget_ = kMergeBudget;
};

// The other heads of a group, with the text each shares with `chosen`.
std::vector<DivergentHead> divergent_heads(const std::vector<Revision>& group,
                                           const std::vector<const Revision*>& heads,
                                           const Revision* chosen) {
  RevisionIndex by_id;
  for (const Revision& revision : group) by_id.emplace(revision.revision_id, &revision);
  const auto chosen_ancestors = ancestors(chosen->revision_id, by_id);
  VirtualBases virtual_bases(by_id);
  std::vector<DivergentHead> out;
  for (const Revision* head : heads) {
    if (head == chosen) continue;
    DivergentHead divergent{head->revision_id, content_of(head->record),
                            std::nullopt,      head->keys.relative_path,
                            std::nullopt,      std::nullopt};
    const auto head_ancestors = ancestors(head->revision_id, by_id);
    const auto shared = best_common_ancestors(head_ancestors, chosen_ancestors, by_id);
    if (shared.size() == 1) {
      divergent.base_content = content_of(shared.front()->record);
      divergent.base_relative_path = shared.front()->keys.relative_path;
      divergent.base_conflict_base = conflict_base_of(shared.front()->record);
    } else if (!shared.empty()) {
      // Where the note lay and what conflict it carried come from the nearest of them: the
      // fewest steps back from the other head, then from the chosen one.
      const Revision* nearest = nullptr;
      std::pair<size_t, size_t> rank;
      for (const Revision* revision : shared) {
        const std::pair<size_t, size_t> each{head_ancestors.at(revision->revision_id),
                                             chosen_ancestors.at(revision->revision_id)};
        if (nearest == nullptr || each < rank) {
          nearest = revision;
          rank = each;
        }
      }
      divergent.base_relative_path = nearest->keys.relative_path;
      if (auto merged = virtual_bases.of(head->revision_id, chosen->revision_id)) {
        divergent.base_content = std::move(*merged);
      } else {
        divergent.base_content = content_of(nearest->record);
        divergent.base_conflict_base = conflict_base_of(nearest->record);
      }
    }
    out.push_back(std::move(divergent));
  }
  return out;
}

// A tombstone's time: when the deletion was made, or its revision time.
int64_t tombstone_time(const CloudRecord& record) {
  const json payload = json::parse(record.payload_json, nullptr, false);
  const int64_t deleted = payload_time(payload, "deletedAtMs");
  return deleted != 0 ? deleted : payload_time(payload, "revisionCreatedAtMs");
}

}  // namespace

namespace {

// What the selection reads from one record's payload.
struct RecordHeader {
  SelectionKeys keys;
  std::optional<std::string> revision_id;
  std::vector<std::string> parent_ids;  // "parentRevisionId", then "mergedRevisionIds"
};

// Headers of records already read in this process. A record's payload never changes while it
// keeps its change tag, and every download reads every revision of a workspace again, so a pass
// over a large workspace would otherwise parse each unchanged payload once more.
class HeaderCache {
 public:
  std::optional<RecordHeader> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = headers_.find(key);
    if (it == headers_.end()) return std::nullopt;
    return it->second;
  }
  void add(std::string key, const RecordHeader& header) {
    std::lock_guard lock(mutex_);
    if (headers_.size() >= kLimit) headers_.clear();  // bounded; refilled by the next downloads
    headers_.emplace(std::move(key), header);
  }

 private:
  static constexpr size_t kLimit = 250000;
  std::mutex mutex_;
  std::unordered_map<std::string, RecordHeader> headers_;
};

HeaderCache& header_cache() {
  // Never freed: a download may still read headers while the process ends.
  static auto& cache = *new HeaderCache;
  return cache;
}

Result<RecordHeader> read_header(const CloudRecord& record) {
  std::optional<std::string> key;
  if (record.record_name && record.record_change_tag) {
    key = *record.record_name + '\n' + *record.record_change_tag + '\n' +
          record.entity_id.value_or("");
    if (auto cached = header_cache().find(*key)) return std::move(*cached);
  }
  const json payload = json::parse(record.payload_json, nullptr, false);
  if (payload.is_discarded()) {
    auto header = parse_remote_sync_record(record);
    if (!header.ok()) return header.error();
  }
  RecordHeader out{{deleted_entity_id(payload, record), string_member(payload, "id"),
                    string_member(payload, "workspaceId"), string_member(payload, "relativePath"),
                    payload_time(payload, "revisionCreatedAtMs")},
                   string_member(payload, "revisionId"),
                   {}};
  if (auto parent = string_member(payload, "parentRevisionId")) {
    out.parent_ids.push_back(std::move(*parent));
  }
  const auto merged = payload.find("mergedRevisionIds");
  if (payload.is_object() && merged != payload.end() && merged->is_array()) {
    for (const json& element : *merged) {
      if (element.is_string()) out.parent_ids.push_back(element.get<std::string>());
    }
  }
  if (key) header_cache().add(std::move(*key), out);
  return out;
}

}  // namespace

std::optional<std::string> waiting_merge_base(const SelectedNote& note, const std::string& waiting,
                                              std::string_view incoming) {
  const json payload = json::parse(waiting, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  // A merge that kept a conflict holds one side only, and the text confirmed here may be that
  // very side (this computer's own upload): merged against it, the other side's text would win
  // without a conflict. The two grew from the conflict's base.
  if (const auto conflict = payload.find("conflict"); conflict != payload.end()) {
    auto kept = note_conflict_from_json(*conflict);
    if (!kept) return std::nullopt;
    return std::move(kept->base);
  }
  if (!note.history) return std::nullopt;
  const auto merged = payload.find("mergedRevisionIds");
  if (merged == payload.end() || !merged->is_array() || merged->empty()) return std::nullopt;
  RevisionIndex by_id;
  for (const Revision& revision : note.history->revisions) {
    by_id.emplace(revision.revision_id, &revision);
  }
  // The waiting change and the text applied, as revisions of their own beside the history;
  // their ids cannot be revision ids, which never hold a line feed.
  Revision here{"\nwaiting", {}, CloudRecord{waiting}, 0, {}};
  if (std::string parent = payload_string(payload, "parentRevisionId"); !parent.empty()) {
    here.parent_ids.push_back(std::move(parent));
  }
  for (const json& id : *merged) {
    if (!id.is_string()) return std::nullopt;
    here.parent_ids.push_back(id.get<std::string>());
  }
  for (const std::string& parent : here.parent_ids) {
    if (!by_id.contains(parent)) return std::nullopt;
  }
  Revision applied{"\napplied", {note.history->applied_id}, {}, 0, {}};
  for (const DivergentHead& head : note.divergent) applied.parent_ids.push_back(head.revision_id);
  applied.record.payload_json = json{{"content", incoming}}.dump();
  by_id.emplace(here.revision_id, &here);
  by_id.emplace(applied.revision_id, &applied);
  return VirtualBases(by_id).of(here.revision_id, applied.revision_id);
}

Result<SelectionKeys> selection_keys(const CloudRecord& record) {
  auto header = read_header(record);
  if (!header.ok()) return header.error();
  return std::move(header->keys);
}

std::string skipped_record_name(const CloudRecord& record) {
  if (record.record_name && !record.record_name->empty()) return *record.record_name;
  if (record.entity_id && !record.entity_id->empty()) return *record.entity_id;
  return "an unnamed record";
}

Result<std::vector<SelectedNote>> select_note_revision_heads(std::vector<CloudRecord> records,
                                                             std::vector<SkippedRecord>* skipped) {
  struct Tombstone {
    std::string deleted_id;
    CloudRecord record;
    SelectionKeys keys;
  };
  std::vector<Tombstone> tombstones;
  std::map<std::string, std::vector<Revision>> groups;
  std::map<std::string, SelectedNote> without_revision;

  for (CloudRecord& record : records) {
    auto header = read_header(record);
    if (!header.ok()) {
      if (skipped == nullptr) return header.error();
      skipped->push_back({skipped_record_name(record), header.message()});
      continue;
    }
    SelectionKeys keys = header->keys;
    if (keys.deleted_id) {
      const std::string deleted = *keys.deleted_id;
      tombstones.push_back({deleted, std::move(record), std::move(keys)});
      continue;
    }
    if (!keys.note_id) {
      constexpr char kNoId[] = "CloudKit supplied a note without an ID.";
      if (skipped == nullptr) return fail(kNoId);
      skipped->push_back({skipped_record_name(record), kNoId});
      continue;
    }
    const std::string id = *keys.note_id;
    if (!header->revision_id) {
      without_revision.insert_or_assign(id, SelectedNote{std::move(record), {}, std::move(keys)});
      continue;
    }
    Revision revision{*header->revision_id, header->parent_ids, {}, keys.time, {}};
    revision.record = std::move(record);
    revision.keys = std::move(keys);
    groups[id].push_back(std::move(revision));
  }

  // The newest deletion of each note, and the revision it removed when it names one.
  struct Deletion {
    int64_t time = 0;
    std::optional<std::string> removed;
  };
  std::map<std::string, Deletion> deleted_at;
  for (const Tombstone& tombstone : tombstones) {
    const int64_t time = tombstone_time(tombstone.record);
    Deletion deletion{time,
                      string_member(json::parse(tombstone.record.payload_json, nullptr, false),
                                    "parentRevisionId")};
    auto [it, inserted] = deleted_at.emplace(tombstone.deleted_id, deletion);
    if (!inserted && time > it->second.time) it->second = std::move(deletion);
  }

  std::vector<SelectedNote> heads_chosen;
  std::set<std::string> revived;  // notes whose newest head is newer than their deletion
  for (auto& [note_id, group] : groups) {
    std::unordered_set<std::string> parents;
    for (const Revision& revision : group) {
      parents.insert(revision.parent_ids.begin(), revision.parent_ids.end());
    }
    std::vector<const Revision*> heads;
    for (const Revision& revision : group) {
      if (!parents.contains(revision.revision_id)) heads.push_back(&revision);
    }
    if (heads.empty()) continue;
    const Revision* chosen = heads.front();
    for (const Revision* head : heads) {
      if (head->time >= chosen->time) chosen = head;
    }
    const auto deletion = deleted_at.find(note_id);
    if (deletion != deleted_at.end()) {
      // A deletion that names the revision it removed saw that one and those before it; a head
      // beside them is an edit it never saw, which stays however old it is, as it does when the
      // edit still waits for upload where the deletion arrives.
      bool unseen_head = false;
      if (const auto& removed = deletion->second.removed) {
        RevisionIndex by_id;
        for (const Revision& revision : group) by_id.emplace(revision.revision_id, &revision);
        const auto seen = ancestors(*removed, by_id);
        unseen_head = std::any_of(heads.begin(), heads.end(), [&](const Revision* head) {
          return !seen.contains(head->revision_id);
        });
      }
      // Otherwise the newer wins: deleted after its last edit, or edited after the deletion.
      if (!unseen_head && deletion->second.time >= chosen->time) continue;
      revived.insert(note_id);
    }
    std::vector<DivergentHead> divergent;
    if (heads.size() > 1) divergent = divergent_heads(group, heads, chosen);
    Revision& picked = group[static_cast<size_t>(chosen - group.data())];
    const bool merged =
        heads.size() > 1 || std::any_of(group.begin(), group.end(), [](const Revision& revision) {
          return revision.parent_ids.size() > 1;
        });
    if (!merged) {
      // The group is not read again: its chosen record moves into the selection.
      heads_chosen.push_back(
          {std::move(picked.record), std::move(divergent), std::move(picked.keys), nullptr});
      continue;
    }
    SelectedNote selected{picked.record, std::move(divergent), picked.keys, nullptr};
    auto history = std::make_shared<NoteHistory>();
    history->applied_id = picked.revision_id;
    history->revisions = std::move(group);
    selected.history = std::move(history);
    heads_chosen.push_back(std::move(selected));
  }

  std::vector<SelectedNote> selection;
  selection.reserve(tombstones.size() + heads_chosen.size() + without_revision.size());
  for (Tombstone& tombstone : tombstones) {
    if (revived.contains(tombstone.deleted_id)) continue;
    selection.push_back({std::move(tombstone.record), {}, std::move(tombstone.keys)});
  }
  for (SelectedNote& head : heads_chosen) selection.push_back(std::move(head));

  if (!without_revision.empty()) {
    std::unordered_set<std::string> covered;
    for (const SelectedNote& selected : selection) {
      if (selected.keys.note_id) covered.insert(*selected.keys.note_id);
    }
    // A deletion that a newer head overrode still keeps a record without revision id out.
    for (const std::string& id : revived) covered.insert(id);
    for (auto& [note_id, note] : without_revision) {
      if (covered.contains(note_id)) continue;
      covered.insert(note_id);
      selection.push_back(std::move(note));
    }
  }
  return selection;
}

Result<NoteList> check_note_paths(std::vector<SelectedNote> selection) {
  NoteList out;
  out.notes.reserve(selection.size());
  struct Holder {
    SelectedNote note;
    int64_t time;
  };
  std::map<std::pair<std::string, std::string>, Holder> by_path;
  for (SelectedNote& selected : selection) {
    if (selected.keys.deleted_id) {
      out.notes.push_back(std::move(selected));
      continue;
    }
    if (!selected.keys.workspace_id || !selected.keys.relative_path) {
      out.skipped.push_back({skipped_record_name(selected.record),
                             !selected.keys.workspace_id
                                 ? "CloudKit supplied a note without a workspace ID."
                                 : "CloudKit supplied a note without a relative path."});
      continue;
    }
    const int64_t time = selected.keys.time;
    auto key = std::make_pair(*selected.keys.workspace_id, *selected.keys.relative_path);
    const auto it = by_path.find(key);
    if (it == by_path.end()) {
      by_path.emplace(std::move(key), Holder{std::move(selected), time});
      continue;
    }
    ++out.stale;
    const CloudRecord& held = it->second.note.record;
    const CloudRecord& incoming = selected.record;
    const auto rank = [](int64_t t, const CloudRecord& r) {
      return std::make_tuple(t, r.record_name.value_or(""), r.entity_id.value_or(""));
    };
    if (rank(time, incoming) > rank(it->second.time, held)) {
      it->second = Holder{std::move(selected), time};
    }
  }
  for (auto& [key, holder] : by_path) out.notes.push_back(std::move(holder.note));
  return out;
}

Result<NoteList> select_note_list(std::vector<CloudRecord> records) {
  std::vector<SkippedRecord> skipped;
  auto selection = select_note_revision_heads(std::move(records), &skipped);
  if (!selection.ok()) return selection.error();
  auto list = check_note_paths(std::move(*selection));
  if (!list.ok()) return list;
  list->skipped.insert(list->skipped.begin(), skipped.begin(), skipped.end());
  return list;
}

}  // namespace kestova
