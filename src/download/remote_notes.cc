// Step 5 of applying a remote workspace: the notes, merged with a local edit still waiting for
// upload, kept as a stored conflict, or merged from divergent heads into a successor. Declared in
// remote_apply_steps.h.
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "download/note_plan.h"
#include "download/note_revisions.h"
#include "download/remote_apply_steps.h"
#include "download/remote_items.h"
#include "download/remote_payloads.h"
#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_file_io.h"
#include "library/own_writes.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/sync_problems.h"
#include "sync/three_way_merge.h"

namespace kestova::remote_apply {

namespace {

constexpr char kNoteOutside[] = "CloudKit note resolved outside its mapped workspace.";
constexpr char kQuitting[] = "The download stopped because Kestova is quitting.";

// A local edit kept against a deletion it had not seen must go up as newer than that deletion:
// the selection lets the newer of a deletion and a head win, and an edit captured before the
// other computer noticed a deletion (or a move, which is a deletion there) would otherwise be
// deleted again by the next download everywhere, its text in no note. `payload` is the new
// revision plan_outranking_deletion made of the queued one.
Status outrank_deletion(Context& context, const PendingSyncChange& change, const json& payload) {
  std::optional<fs::path> local;
  if (change.local_path) local = path_from_text(*change.local_path);
  return context.engine.repository().record_entity_change(kNoteEntity, change.entity_id,
                                                          change.workspace_id, local, payload);
}

// The note `id` as the sync status shows an item: its path in this workspace folder, as the
// snapshots show a note that cannot go up, so that a note met by both is one item. A record that
// names no path (a deletion) would otherwise be shown by its record name beside it.
std::optional<std::string> local_item(const Context& context, const std::string& id) {
  auto path = path_for_identity(context.library, IdentityKind::kNote, id);
  if (!path.ok() || !*path) return std::nullopt;
  const auto below = path_strip_prefix(**path, context.root);
  if (!below) return std::nullopt;
  return path_text(*below);
}

// True when the note `id` has a file here that the snapshots cannot take up (not UTF-8 text,
// larger than the editor can hold, never read then): it holds a change of this computer that
// has not gone up, which no record may replace or remove. The record waits until the note can
// go up and meet it; meanwhile the note is shown as not synced, by its path here, as the
// snapshots show it.
Result<bool> held_back_here(Context& context, const std::string& id) {
  auto path = path_for_identity(context.library, IdentityKind::kNote, id);
  if (!path.ok()) return path.error();
  if (!*path) return false;
  const auto below = path_strip_prefix(**path, context.root);
  std::error_code ec;
  if (!below || fs::symlink_status(**path, ec).type() != fs::file_type::regular) return false;
  auto text = read_note_text(**path, kMaxEditableNoteBytes);
  const char* reason = text.ok()                              ? nullptr
                       : text.message() == kFileTooLarge      ? kNoteTooLargeReason
                       : text.message() == errno_text(EILSEQ) ? kNoteNotUtf8Reason
                                                              : nullptr;
  // Unreadable: whatever the record does to it meets the same obstacle.
  if (reason == nullptr) return false;
  context.skip(path_text(*below), reason, true);
  return true;
}

Status apply_note_tombstone(Context& context, const std::string& id, const CloudRecord& record) {
  auto pending = context.engine.repository().pending_change_for_entity(kNoteEntity, id);
  if (!pending.ok()) return pending.status();
  if (*pending) {
    // The local note stays and goes up again.
    auto outranking = plan_outranking_deletion(
        json::parse((*pending)->payload_json, nullptr, false),
        json::parse(record.payload_json, nullptr, false), now_unix_ms(), new_uuid_v4());
    if (!outranking) return {};
    return outrank_deletion(context, **pending, *outranking);
  }
  auto held = held_back_here(context, id);
  if (!held.ok()) return held.status();
  if (*held) return {};
  auto before = path_for_identity(context.library, IdentityKind::kNote, id);
  if (!before.ok()) return before.status();
  std::error_code ec;
  const bool existed = *before && fs::exists(fs::symlink_status(**before, ec));
  auto removed = remove_local_synced_item(context.library, IdentityKind::kNote, id, context.root);
  if (!removed.ok()) return removed.status();
  if (!*removed) {
    context.debug("Ignored a note deletion outside the mapped workspace: " + id + ".");
    return {};
  }
  if (existed) context.note_changed(**before, "deleted");
  return forget_remote_deleted_item(context.engine, IdentityKind::kNote, id);
}

// What the note `id` holds on disk at its place here, recorded as a change of this computer
// when the store does not know it yet: an edit made since the pass's snapshot (saved in another
// editor while the pass ran) that no change records. The record then meets it as a local edit,
// kept or merged, as if the snapshot had seen it, instead of being written over it. Answers the
// path and the text read, or nothing when the note has no readable file here.
struct OnDisk {
  fs::path path;
  std::string text;
};
Result<std::optional<OnDisk>> take_up_edit_on_disk(Context& context, const std::string& id) {
  auto path = path_for_identity(context.library, IdentityKind::kNote, id);
  if (!path.ok()) return path.error();
  if (!*path || !lies_inside_root(context.root, **path)) return std::optional<OnDisk>();
  std::error_code ec;
  if (fs::symlink_status(**path, ec).type() != fs::file_type::regular) {
    return std::optional<OnDisk>();
  }
  auto text = read_note_text(**path, kMaxEditableNoteBytes);
  if (!text.ok()) return std::optional<OnDisk>();  // held back, or met again by the write
  OnDisk found{**path, *text};
  // Only the text tells an edit: the note's place and folder may be the download's own doing.
  // The text known here is the one iCloud confirmed, or this computer's side of a conflict under
  // review; a note never confirmed is left to the snapshots, as before.
  auto confirmed = context.engine.repository().confirmed_record(kNoteEntity, id);
  if (!confirmed.ok()) return confirmed.error();
  if (!*confirmed) return std::optional<OnDisk>(std::move(found));
  const json known = json::parse((*confirmed)->payload_json, nullptr, false);
  if (payload_string(known, "content") == *text) return std::optional<OnDisk>(std::move(found));
  const NoteConflictMap conflicts = load_note_conflicts(context.library.data_dir);
  if (const auto it = conflicts.find(path_text(**path));
      it != conflicts.end() && it->second.local == *text) {
    return std::optional<OnDisk>(std::move(found));
  }
  const auto parent = path_parent(**path);
  auto folder_id =
      identity_for_path(context.library, IdentityKind::kFolder, parent.value_or(**path));
  if (!folder_id.ok()) return folder_id.error();
  if (Status s = record_note_change(context.engine, context.library, id, context.workspace_id,
                                    *folder_id, **path, *text);
      !s.ok()) {
    return s.error();
  }
  return std::optional<OnDisk>(std::move(found));
}

// The text of merging the note's other heads into the applied one, each against the revision
// both grew from; the last conflict met, if any, keeps both sides.
struct DivergentMerge {
  std::string text;
  std::optional<StoredNoteConflict> conflict;
};

DivergentMerge merge_divergent_heads(std::string text, const std::vector<DivergentHead>& heads) {
  DivergentMerge out;
  for (const DivergentHead& head : heads) {
    // Two resolutions of one conflict are merged against what the conflict started from: one
    // that kept the text as it stood is a choice too, and must meet the other as a conflict
    // instead of giving way to it.
    const std::string& base =
        head.base_conflict_base ? *head.base_conflict_base : head.base_content.value_or("");
    NoteMergeOutcome merged = merge_note_text(base, text, head.content);
    if (merged.conflict) out.conflict = std::move(merged.conflict);
    text = std::move(merged.text);
  }
  out.text = std::move(text);
  return out;
}

// A new revision of the note with `text`, made from the applied one and naming the heads it
// combines, queued for upload. A conflict goes with it as this computer tells it, so that the
// other computer keeps it for review too instead of silently showing `text`.
Status queue_successor(Context& context, const RemoteNotePayload& note, const json& applied,
                       const std::vector<DivergentHead>& heads, const fs::path& path,
                       const std::string& text, const std::optional<StoredNoteConflict>& conflict) {
  const auto parent = path_parent(path);
  auto folder_id = identity_for_path(context.library, IdentityKind::kFolder, parent.value_or(path));
  if (!folder_id.ok()) return folder_id.status();
  json payload =
      note_base_payload(note.id, context.workspace_id, *folder_id, path, note.relative_path, text);
  if (!heads.empty()) {
    json merged_ids = json::array();
    for (const DivergentHead& head : heads) merged_ids.push_back(head.revision_id);
    payload["mergedRevisionIds"] = std::move(merged_ids);
  }
  if (conflict) payload["conflict"] = note_conflict_to_json(*conflict);
  payload["revisionId"] = new_uuid_v4();
  payload["parentRevisionId"] = payload_string(applied, "revisionId");
  payload["revisionCreatedAtMs"] = now_unix_ms();
  return context.engine.repository().record_entity_change(kNoteEntity, note.id,
                                                          context.workspace_id, path, payload);
}

// A conflict as this computer tells it: `local` is the text written here. A conflict made on
// the other computer (carried by its revision, or met between its head and ours) names that
// computer's text `local`; it is turned round when the text here (`here`, the note before the
// download) is its `incoming`. A conflict already stored for the note between the same two texts
// stays as it is.
StoredNoteConflict as_seen_here(const Context& context, const fs::path& note,
                                StoredNoteConflict conflict,
                                const std::optional<std::string>& here) {
  const NoteConflictMap stored = load_note_conflicts(context.library.data_dir);
  if (const auto it = stored.find(path_text(note)); it != stored.end()) {
    const StoredNoteConflict& held = it->second;
    if ((held.local == conflict.local && held.incoming == conflict.incoming) ||
        (held.local == conflict.incoming && held.incoming == conflict.local)) {
      return held;
    }
  }
  if (here && *here == conflict.incoming && *here != conflict.local) {
    std::swap(conflict.local, conflict.incoming);
  }
  return conflict;
}

std::string parent_of_relative(const std::string& relative_path) {
  const size_t slash = relative_path.rfind('/');
  return slash == std::string::npos ? "" : relative_path.substr(0, slash);
}

// A note added to a folder that this computer has moved since (the note names the folder by
// its "folderId") goes where the folder went instead of making the folder again at its old
// place: its new workspace-relative path, or nothing when it stays. The "folderId" names the
// folder of the record's own path (`record_path`); a note that a head or a change here moved to
// another folder has left that folder, and must not be taken back to it.
std::optional<std::string> follow_moved_folder(const Context& context, const json& applied,
                                               const std::string& record_path,
                                               const std::string& relative_path) {
  const std::string folder_id = payload_string(applied, "folderId");
  if (folder_id.empty()) return std::nullopt;
  const std::string parent = parent_of_relative(relative_path);
  if (parent != parent_of_relative(record_path)) return std::nullopt;
  auto known = path_for_identity(context.library, IdentityKind::kFolder, folder_id);
  if (!known.ok() || !*known || !lies_inside_root(context.root, **known)) return std::nullopt;
  const size_t slash = relative_path.rfind('/');
  const std::string name = relative_path.substr(slash == std::string::npos ? 0 : slash + 1);
  auto now = workspace_relative_path(context.root, **known);
  std::error_code ec;
  if (!now.ok() || *now == parent || !fs::is_directory(**known, ec)) return std::nullopt;
  return now->empty() ? name : *now + "/" + name;
}

// True when the stored conflict of the note has `local` as this computer's side and `incoming`
// as iCloud's.
bool awaits_review(const Context& context, const fs::path& note, const std::string& local,
                   const std::string& incoming) {
  const NoteConflictMap conflicts = load_note_conflicts(context.library.data_dir);
  const auto it = conflicts.find(path_text(note));
  return it != conflicts.end() && it->second.local == local && it->second.incoming == incoming;
}

// True when `applied` follows the revision this computer last had from iCloud for the note
// while that one carried a conflict: with a single head, a later revision without a conflict is
// one made after the conflict, its resolution (or an edit after it) on another computer, so the
// conflict is over here too. The revision that carried the conflict or the edits it combined
// never are such a revision, so the review stays until the conflict is resolved.
bool follows_conflict_revision(Context& context, const std::string& id, const json& applied) {
  const std::string revision = payload_string(applied, "revisionId");
  if (revision.empty()) return false;
  auto confirmed = context.engine.repository().confirmed_record(kNoteEntity, id);
  if (!confirmed.ok() || !*confirmed) return false;
  const json before = json::parse((*confirmed)->payload_json, nullptr, false);
  if (!before.is_object()) return false;
  const auto conflict = before.find("conflict");
  if (conflict == before.end() || conflict->is_null()) return false;
  const std::string seen = payload_string(before, "revisionId");
  return !seen.empty() && seen != revision;
}

// Carries out what plan_note_text decided about the local change: marks it uploaded or keeps
// it, and tells the debug log and activity line. Answers false when the note is left as it is.
Result<bool> settle_local_change(Context& context, const NotePlan& plan,
                                 const PendingSyncChange* change, const CloudRecord& record,
                                 const std::string& relative_path, const fs::path& resolved) {
  SyncRepository& store = context.engine.repository();
  switch (plan.step) {
    case NoteStep::kApply:
      return true;
    case NoteStep::kKeepLocal:
      context.debug("Kept newer local note " + relative_path + "; iCloud revision is older.");
      return false;
    case NoteStep::kRestore:
      if (Status s = store.mark_uploaded(*change, std::nullopt); !s.ok()) return fail(s.message());
      context.debug("Restored " + relative_path +
                    ", edited in iCloud unseen by its deletion here.");
      return true;
    case NoteStep::kConfirmLocal:
      if (Status s = store.mark_uploaded(*change, record.record_change_tag); !s.ok()) {
        return fail(s.message());
      }
      return true;
    case NoteStep::kMergeWithLocal: {
      if (Status s = store.mark_uploaded(*change, std::nullopt); !s.ok()) return fail(s.message());
      const std::string shown = path_text(resolved);
      if (plan.merge->conflict) {
        context.debug("Concurrent edits in " + shown + " need conflict review.");
        context.activity("A note has a conflict that needs review.");
      } else {
        context.debug("Merged concurrent edits in " + shown + ".");
        context.activity("Concurrent note edits were merged.");
      }
      return true;
    }
  }
  return true;
}

// Returns the number of divergent revisions merged into a queued successor.
Result<size_t> apply_note(Context& context, const SelectedNote& entry) {
  SyncRepository& store = context.engine.repository();
  const CloudRecord& record = entry.record;
  if (entry.keys.deleted_id) {
    if (Status s = apply_note_tombstone(context, *entry.keys.deleted_id, record); !s.ok()) {
      return fail(s.message());
    }
    return 0;
  }
  // Applied before and unchanged on both sides since: nothing to read or write.
  if (entry.divergent.empty() && entry.keys.note_id && entry.keys.relative_path &&
      entry.keys.workspace_id == context.workspace_id) {
    auto place = resolve_workspace_relative_path(context.root, *entry.keys.relative_path, false);
    if (place.ok() && is_settled(context.settled_notes, *entry.keys.note_id, record, *place)) {
      return 0;
    }
  }
  // The one parse of the payload: the note's fields, and the revision's in `rest`.
  auto read = read_remote_note_payload(record.payload_json);
  if (!read.ok()) return fail(kInvalidSyncRecord + read.message());
  RemoteNotePayload& note = *read;
  const json& applied = note.rest;
  if (note.workspace_id != context.workspace_id) return 0;
  auto held = held_back_here(context, note.id);
  if (!held.ok()) return held.error();
  if (*held) return 0;
  auto pending_change = store.pending_change_for_entity(kNoteEntity, note.id);
  if (!pending_change.ok()) return pending_change.error();
  // What the decision below starts from when no change is waiting: the note as it is now.
  std::optional<OnDisk> taken_up;
  if (!*pending_change) {
    auto taken = take_up_edit_on_disk(context, note.id);
    if (!taken.ok()) return taken.error();
    taken_up = std::move(*taken);
    if (taken_up) {
      pending_change = store.pending_change_for_entity(kNoteEntity, note.id);
      if (!pending_change.ok()) return pending_change.error();
    }
  }
  const PendingSyncChange* change = pending_change->has_value() ? &**pending_change : nullptr;
  std::optional<PendingNote> pending;
  if (change != nullptr) {
    pending = read_pending_note(*change);
  }

  const std::string record_path = note.relative_path;
  note.relative_path = plan_note_place(record_path, entry.divergent, pending);
  const auto followed = follow_moved_folder(context, applied, record_path, note.relative_path);
  if (followed) note.relative_path = *followed;
  auto resolved = resolve_workspace_relative_path(context.root, note.relative_path, false);
  if (!resolved.ok()) return resolved.error();
  if (!is_markdown_path(*resolved)) return fail("CloudKit supplied a non-Markdown note path.");
  const auto parent = path_parent(*resolved);
  if (!parent || parent->empty()) return fail("CloudKit supplied a note without a parent folder.");
  if (Status s = check_path_fits(context.root, *resolved); !s.ok()) return fail(s.message());
  // Before anything is read through the link or bound to the note it leads to.
  if (Status s = refuse_link(*resolved); !s.ok()) return fail(s.message());

  const int64_t revision_time = payload_time(applied, "revisionCreatedAtMs");
  const auto block = parse_conflict_markers(note.content);
  std::string incoming = block ? block->local : note.content;
  std::optional<StoredNoteConflict> carried =
      note.conflict ? note.conflict : (block ? std::optional(*block) : std::nullopt);
  if (!entry.divergent.empty()) {
    DivergentMerge merged = merge_divergent_heads(std::move(incoming), entry.divergent);
    incoming = std::move(merged.text);
    if (merged.conflict) carried = std::move(merged.conflict);
  }
  // The note keeps this computer's side of a carried conflict: the review shows the file as this
  // computer's version, and the other computer keeps its own side the same way.
  bool keeps_own_side = false;
  if (carried) {
    auto here = read_note_text(*resolved);
    const std::optional<std::string> text_here =
        here.ok() ? std::optional(std::move(*here)) : std::nullopt;
    carried = as_seen_here(context, *resolved, std::move(*carried), text_here);
    keeps_own_side = text_here == carried->local;
  }

  // Decide, then act.
  std::string local;
  // The note's text at its place as the decision saw it, when it was read there.
  std::optional<std::string> decided_from;
  if (taken_up && paths_equal(taken_up->path, *resolved)) decided_from = taken_up->text;
  if (pending && !pending->deletes) {
    pending->merge_base = waiting_merge_base(entry, change->payload_json, incoming);
    auto on_disk = read_note_text(*resolved);
    if (on_disk.ok()) decided_from = *on_disk;
    local = on_disk.ok() ? std::move(*on_disk) : pending->queued_content;
  }
  const NotePlan plan =
      plan_note_text(pending,
                     IncomingNote{record_path, payload_string(applied, "revisionId"), revision_time,
                                  !entry.divergent.empty(), incoming, carried.has_value()},
                     local);
  auto go_on = settle_local_change(context, plan, change, record, note.relative_path, *resolved);
  if (!go_on.ok()) return go_on.error();
  if (!*go_on) return 0;
  // Only a note that is written here makes its folder: a deletion kept here (the note, or the
  // folder deleted with it) would otherwise leave the folder behind, empty, to be captured as a
  // new folder and sent back to every computer.
  if (Status s = create_folders_inside_root(context.library, context.root, *parent, kNoteOutside,
                                            /*suppress=*/false);
      !s.ok()) {
    return fail(s.message());
  }
  const bool merged_with_local = plan.step == NoteStep::kMergeWithLocal;
  std::optional<NoteMergeOutcome> outcome;
  if (merged_with_local) {
    outcome = *plan.merge;
  } else if (carried) {
    outcome = NoteMergeOutcome{keeps_own_side ? carried->local : incoming, carried};
  }
  const bool ends_conflict = plan.step == NoteStep::kApply && !carried &&
                             entry.divergent.empty() &&
                             follows_conflict_revision(context, note.id, applied);

  auto known = path_for_identity(context.library, IdentityKind::kNote, note.id);
  if (!known.ok()) return known.error();
  if (*known && !paths_equal(**known, *resolved) && lies_inside_root(context.root, **known)) {
    std::error_code ec;
    if (fs::symlink_status(**known, ec).type() == fs::file_type::regular) {
      suppress_watch_events(context.library, **known);
      if (!fs::remove(**known, ec) && ec) return fail(error_text(ec));
      context.note_changed(**known, "deleted");
    }
  }

  const std::string& keep = outcome ? outcome->text : incoming;
  auto aside = move_aside_other_item(context, IdentityKind::kNote, note.id, *resolved, keep);
  if (!aside.ok()) return aside.error();
  bool written = false;
  std::string_view in_file = keep;
  auto current = read_note_text(*resolved);
  // Saved again since the decision was made: what was decided would replace that save.
  if (decided_from && current.ok() && *current != *decided_from) return fail(kChangedWhileApplying);
  if (current.ok() && *current != keep && !outcome && !ends_conflict &&
      awaits_review(context, *resolved, *current, keep)) {
    // The note is under conflict review with this very incoming text: it keeps its own side
    // until the user resolves it, instead of flipping to the other side at the next download.
    in_file = *current;
  } else if (!current.ok() || *current != keep) {
    const std::optional<std::string> seen =
        current.ok() ? std::optional<std::string>(std::move(*current)) : std::nullopt;
    if (Status s = write_item_file(context, *resolved, keep, seen); !s.ok()) {
      return fail(s.message());
    }
    written = true;
    context.note_changed(*resolved, "changed");
  }
  auto canonical = canonical_inside(context, *resolved, kNoteOutside);
  if (!canonical.ok()) return canonical.error();
  if (Status s = reconcile_remote_item(context.engine, context.library, IdentityKind::kNote,
                                       note.id, *canonical);
      !s.ok()) {
    return fail(s.message());
  }
  const std::optional<StoredNoteConflict>& conflict =
      outcome && outcome->conflict ? outcome->conflict : carried;
  if (conflict) {
    if (Status s = store_note_conflict(context.library, *canonical, *conflict); !s.ok()) {
      return fail(s.message());
    }
    // The text stayed, but an open note must learn that it now has a conflict to review.
    if (!written) context.note_changed(*resolved, "changed");
  } else if (ends_conflict) {
    auto conflicts = load_note_conflicts(context.library.data_dir);
    if (conflicts.contains(path_text(*canonical))) {
      if (Status s = clear_note_conflict(context.library, *canonical); !s.ok()) {
        return fail(s.message());
      }
      // The text may have stayed, but an open note must leave its review.
      if (!written) context.note_changed(*resolved, "changed");
    }
  }
  // The row says what the note holds here, or the next capture would take the difference for a
  // change of the user's and send it up as a plain revision after this one, which the other
  // computer takes for the end of a conflict: a note that kept its own side holds another text
  // than the revision, and the other computer may know the note's folder by another id (both
  // computers once gave the same root an id of their own) while the capture names it by this
  // computer's.
  std::optional<std::string> held_payload;
  if (!merged_with_local && entry.divergent.empty()) {
    std::optional<std::string> own_folder_id;
    if (const auto named = applied.find("folderId"); named != applied.end() && named->is_string()) {
      auto folder_id = find_identity(context.library, IdentityKind::kFolder, *parent);
      if (!folder_id.ok()) return folder_id.error();
      if (*folder_id && *named != **folder_id) own_folder_id = std::move(*folder_id);
    }
    json holds = in_file != incoming || own_folder_id
                     ? json::parse(record.payload_json, nullptr, false)
                     : json();
    if (holds.is_object()) {
      holds["content"] = in_file;
      if (own_folder_id) holds["folderId"] = *own_folder_id;
      auto text = canonical_json(holds);
      if (!text.ok()) return text.error();
      held_payload = std::move(*text);
    }
  }
  if (Status s = store.record_remote_entity(kNoteEntity, note.id, context.workspace_id, *canonical,
                                            record.payload_json, record.record_change_tag,
                                            held_payload);
      !s.ok()) {
    return fail(s.message());
  }
  if (!entry.divergent.empty()) {
    // The successor names every head it combines, so they stop being heads everywhere.
    if (Status s =
            queue_successor(context, note, applied, entry.divergent, *canonical, keep, conflict);
        !s.ok()) {
      return fail(s.message());
    }
    return entry.divergent.size();
  }
  if (merged_with_local && conflict) {
    // The text kept here goes up over the incoming one with the conflict, which the other
    // computer then keeps for review as well.
    if (Status s = queue_successor(context, note, applied, {}, *canonical, keep, conflict);
        !s.ok()) {
      return fail(s.message());
    }
  } else if (merged_with_local || followed) {
    // A merged text, or a note that followed its folder, goes up from here: the other computer
    // learns the text, or the note's place there.
    auto folder_id = identity_for_path(context.library, IdentityKind::kFolder, *parent);
    if (!folder_id.ok()) return folder_id.error();
    if (Status s = record_note_change(context.engine, context.library, note.id,
                                      context.workspace_id, *folder_id, *canonical, keep);
        !s.ok()) {
      return fail(s.message());
    }
  }
  return 0;
}

}  // namespace

Status apply_notes(Context& context, const NoteList& list) {
  const size_t n = list.notes.size();
  size_t divergent = 0;
  for (size_t i = 1; i <= n; ++i) {
    // Each note is written and recorded whole, or not at all, when the app quits.
    if (context.engine.closing()) return fail(kQuitting);
    if (i % 10 == 0 || i == 1 || i == n) {
      context.progress("Downloading note " + std::to_string(i) + " of " + std::to_string(n) + "…");
    }
    const SelectedNote& entry = list.notes[i - 1];
    auto merged = apply_note(context, entry);
    if (!merged.ok()) {
      const bool unreadable = merged.message().starts_with(kInvalidSyncRecord);
      std::optional<std::string> item = entry.keys.relative_path;
      if (!item && entry.keys.deleted_id) item = local_item(context, *entry.keys.deleted_id);
      context.skip(item.value_or(skipped_record_name(entry.record)), merged.message(),
                   !unreadable);
      continue;
    }
    divergent += *merged;
  }
  if (divergent > 0) {
    context.debug("Prepared " + std::to_string(divergent) + " divergent note revision" +
                  plural(divergent) + " for a three-way merge and queued the merged successor.");
  }
  return {};
}

}  // namespace kestova::remote_apply
