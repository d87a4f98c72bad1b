/*
 * Brings a workspace folder on disk in line with its iCloud records, and keeps or merges local
 * edits that still wait for upload. apply_remote_workspace() fetches folder and note records,
 * loads what was settled earlier, then applies folders, notes, metadata and assets, and finally
 * removes deleted and vacated folders. The steps share one Context: apply_folders() fills its
 * lists of deleted and moved folders, which the last two steps consume. Notes come after folders
 * because queueing a merged note looks up its parent's identity. A failure in either stops the
 * pass, while metadata errors are gathered and reported at the end.
 */
#include "icloud/remote_apply.h"

#include <algorithm>
#include <system_error>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "icloud/cloudkit_upload.h"
#include "icloud/note_revisions.h"
#include "icloud/remote_apply_steps.h"
#include "icloud/remote_items.h"
#include "icloud/remote_metadata.h"
#include "icloud/remote_payloads.h"
#include "library/file_names.h"
#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_file_io.h"
#include "library/note_watchers.h"
#include "library/suppression.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/sync_log.h"
#include "sync/three_way_merge.h"

namespace kestova {

namespace remote_apply {

namespace {

constexpr char kFolderOutside[] = "CloudKit folder resolved outside its mapped workspace.";
constexpr char kNoteOutside[] = "CloudKit note resolved outside its mapped workspace.";

const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

// `app` may be null; this and the three methods below then do nothing, so callers needn't check.
void Context::debug(const std::string& line) const {
  if (app != nullptr) emit_sync_debug(*app, line);
}
void Context::progress(const std::string& line) const {
  if (app != nullptr) app->emit(kSyncProgressEvent, line);
}
void Context::activity(const std::string& line) const {
  if (app != nullptr) app->emit(kSyncActivityEvent, line);
}
void Context::note_changed(const fs::path& note, const char* action) const {
  if (app != nullptr) emit_note_file_changed(*app, note, action);
}

// An item is settled when the stored change tag and local path both equal the incoming ones. With
// tag t1 stored for A/x.md, a record with tag t2 or a move to B/x.md makes it unsettled. A record
// without a tag never counts as settled and is applied again.
bool is_settled(const std::map<std::string, ConfirmedEntity>& settled, const std::string& id,
                const CloudRecord& record, const fs::path& path) {
  const auto it = settled.find(id);
  return it != settled.end() && record.record_change_tag &&
         it->second.change_tag == *record.record_change_tag &&
         it->second.local_path == path_text(path);
}

Status write_item_file(const Context& context, const fs::path& path, std::string_view bytes,
                       std::string_view outside) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
    // The rename below replaces the link itself; a link out of the root is refused instead, so
    // a download never looks like it changed something outside.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec || !path_starts_with(target, context.root)) return fail(std::string(outside));
  }
  suppress_watch_events(context.paths, path);
  return write_file_atomically(path, bytes);
}

// Frees `path` for the item `remote_id` when a different file sits there, and returns the file's
// new place, or nothing if it didn't have to move. `wanted` is the content about to be written: a
// file that already holds it stays, whichever identity it has.
Result<std::optional<fs::path>> move_aside_other_item(const Context& context, IdentityKind kind,
                                                      const std::string& remote_id,
                                                      const fs::path& path,
                                                      std::string_view wanted) {
  std::error_code ec;
  // Only a regular file is moved; a missing path, a directory or a symlink is left to the caller.
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return std::optional<fs::path>();
  auto held = find_identity(context.paths, kind, path);
  if (!held.ok()) return held.error();
  if (*held && **held == remote_id) return std::optional<fs::path>();
  auto bytes = read_file_bytes(path);
  if (bytes.ok() && *bytes == wanted) return std::optional<fs::path>();  // the same item in all but name
  const auto parent = path_parent(path);
  const auto name = path_file_name(path);
  if (!parent || !name) return std::optional<fs::path>();
  suppress_watch_events(context.paths, path);
  auto moved = move_to_available_file(path, *parent, *name);
  if (!moved.ok()) return moved.error();
  suppress_watch_events(context.paths, *moved);
  // A file with no identity needs nothing more than the move. One that has an identity must take
  // it along, or the id would still point at the path the remote item is about to fill.
  if (*held) {
    if (Status s = bind_identity(context.paths, kind, *moved, **held, /*replace=*/true); !s.ok()) {
      return fail(s.message());
    }
    // Its queued upload follows it to the new name.
    if (kind == IdentityKind::kNote && bytes.ok()) {
      auto folder_id = identity_for_path(context.paths, IdentityKind::kFolder, *parent);
      if (!folder_id.ok()) return folder_id.error();
      if (Status s = record_note_change(context.engine, context.paths, **held,
                                        context.workspace_id, *folder_id, *moved, *bytes);
          !s.ok()) {
        return fail(s.message());
      }
    } else if (kind == IdentityKind::kAsset) {
      if (Status s = context.engine.record_asset_change(context.paths, **held,
                                                        context.workspace_id, *moved);
          !s.ok()) {
        return fail(s.message());
      }
    }
  }
  context.debug("Moved local " + path_text(path) + " to " + path_text(*moved) +
                " to make room for an iCloud item.");
  if (kind == IdentityKind::kNote) {
    context.note_changed(path, "deleted");
    context.note_changed(*moved, "changed");
  }
  return std::optional(*moved);
}

namespace {

struct FolderEntry {
  RemoteFolderPayload payload;
  CloudRecord record;
};

// Counts the path segments, ignoring repeated and trailing slashes. For "a//b/" the count rises at
// a and at b, which gives 2; an empty path gives 0.
size_t depth_of(std::string_view relative) {
  size_t depth = 0;
  bool in_segment = false;
  for (char c : relative) {
    if (c == '/') {
      in_segment = false;
    } else if (!in_segment) {
      in_segment = true;
      ++depth;
    }
  }
  return depth;
}

// fs::canonical fails on a path that doesn't exist, so callers create the item first. It resolves
// links, so a folder or note reached through a link that leads out of the root is refused here.
Result<fs::path> canonical_inside(const Context& context, const fs::path& path,
                                  const char* outside) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(error_text(ec));
  if (!path_starts_with(canonical, context.root)) return fail(outside);
  return canonical;
}

// Works in two passes. The first sorts out deletions, which are only remembered for
// remove_deleted_folders(), and records of other workspaces; the second creates the folders and
// stores their identity and state. An unreadable record fails the first pass, before any folder is
// created.
Status apply_folders(Context& context, std::vector<CloudRecord>& records) {
  SyncRepository& store = context.engine.repository();
  std::vector<FolderEntry> entries;
  for (CloudRecord& record : records) {
    auto header = parse_remote_sync_record(record);
    if (!header.ok()) return header.status();
    if (*header) {
      context.deleted_folder_ids.push_back(std::move(**header));
      continue;
    }
    auto payload = read_remote_folder_payload(record.payload_json);
    if (!payload.ok()) return fail(kInvalidSyncRecord + payload.message());
    if (payload->workspace_id != context.workspace_id) continue;
    entries.push_back({std::move(*payload), std::move(record)});
  }
  // Parents come before their children: Work has depth 1 and is handled before Work/Old with depth
  // 2. Folders of equal depth keep the order they were fetched in.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return depth_of(a.payload.relative_path) < depth_of(b.payload.relative_path);
  });

  for (FolderEntry& entry : entries) {
    const RemoteFolderPayload& folder = entry.payload;
    const auto& tag = entry.record.record_change_tag;
    auto resolved = resolve_workspace_relative_path(context.root, folder.relative_path, true);
    if (!resolved.ok()) return resolved.status();
    if (is_settled(context.settled_folders, folder.id, entry.record, *resolved)) continue;
    auto pending = store.pending_change_for_entity(kFolderEntity, folder.id);
    if (!pending.ok()) return pending.status();
    if (*pending) {
      // With exceptions off, unreadable text gives a discarded value, for which is_object() is
      // false, so it counts as no match.
      const json queued = json::parse((*pending)->payload_json, nullptr, false);
      // A queued change matches when it asks for this very place and carries no remote tag. The
      // folder is then already in iCloud, so the change is marked as uploaded and the folder
      // applied as usual; otherwise the queued change stays and this record is skipped.
      const bool matches = (*pending)->workspace_id == context.workspace_id &&
                           queued.is_object() && queued.contains("relativePath") &&
                           queued["relativePath"] == folder.relative_path &&
                           !(*pending)->remote_change_tag;
      if (!matches) {
        context.debug("Download skipped locally changed folder " + folder.relative_path +
                      " because its iCloud location also changed.");
        // The local change wins; it goes up from the server's version, not against it.
        if (auto adopted = adopt_remote_change_tag_while_queued(store, kFolderEntity, entry.record);
            !adopted.ok()) {
          return adopted.status();
        }
        continue;
      }
      if (Status s = store.mark_uploaded(**pending, tag); !s.ok()) return s;
      context.debug("Reconciled existing iCloud folder " + folder.relative_path +
                    " before retrying its contents.");
    }
    auto known = path_for_identity(context.paths, IdentityKind::kFolder, folder.id);
    if (!known.ok()) return known.status();
    // Only a former place inside the root is remembered. remove_moved_from_folders() tries to
    // delete it once the notes have been applied.
    if (*known && !paths_equal(**known, *resolved) && path_starts_with(**known, context.root)) {
      context.moved_from_folders.push_back(**known);
    }
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec)) {
      if (Status s = create_folders_inside_root(context.paths, context.root, *resolved,
                                                kFolderOutside, /*suppress=*/true);
          !s.ok()) {
        return s;
      }
    }
    auto canonical = canonical_inside(context, *resolved, kFolderOutside);
    if (!canonical.ok()) return canonical.status();
    if (Status s = reconcile_remote_item(context.engine, context.paths, IdentityKind::kFolder,
                                         folder.id, *canonical);
        !s.ok()) {
      return s;
    }
    const auto name = path_file_name(*canonical);
    json payload = {{"id", folder.id},
                    {"name", name && is_valid_utf8(*name) ? *name : std::string()},
                    {"relativePath", folder.relative_path},
                    {"workspaceId", context.workspace_id}};
    auto text = canonical_json(payload);
    if (!text.ok()) return text.status();
    if (Status s = store.record_remote_entity(kFolderEntity, folder.id, context.workspace_id,
                                              *canonical, *text, tag);
        !s.ok()) {
      return s;
    }
  }
  return {};
}

// Only a boolean true counts: a missing field, a string "true" or unreadable text means the
// payload isn't a deletion.
bool is_tombstone_payload(const std::string& text) {
  const json payload = json::parse(text, nullptr, false);
  if (!payload.is_object()) return false;
  const auto deleted = payload.find("isDeleted");
  return deleted != payload.end() && deleted->is_boolean() && deleted->get<bool>();
}

// Also accepts a null or discarded value, so callers can pass the result of a failed parse without
// checking it.
std::string string_or_empty(const json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Status apply_note_tombstone(Context& context, const std::string& id) {
  auto pending = context.engine.repository().has_pending_upload(kNoteEntity, id);
  if (!pending.ok()) return pending.status();
  if (*pending) return {};  // the local note stays and goes up again
  auto before = path_for_identity(context.paths, IdentityKind::kNote, id);
  if (!before.ok()) return before.status();
  std::error_code ec;
  // Looked up before the removal, while path and file are still there to be checked; a dangling
  // symlink also counts as existing because symlink_status doesn't follow it.
  const bool existed = *before && fs::exists(fs::symlink_status(**before, ec));
  auto removed = remove_local_synced_item(context.paths, IdentityKind::kNote, id, context.root);
  if (!removed.ok()) return removed.status();
  if (!*removed) {
    context.debug("Ignored a note deletion outside the mapped workspace: " + id + ".");
    return {};
  }
  if (existed) context.note_changed(**before, "deleted");
  return forget_remote_deleted_item(context.engine, IdentityKind::kNote, id);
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
    // Each result becomes the text for the next head: with heads H1 and H2, T and H1 give T1, then
    // T1 and H2 give the final text. A head with no known base is merged against an empty one.
    NoteMergeOutcome merged = merge_note_text(head.base_content.value_or(""), text, head.content);
    if (merged.conflict) out.conflict = std::move(merged.conflict);
    text = std::move(merged.text);
  }
  out.text = std::move(text);
  return out;
}

// A new revision of the note with `text` that names the heads it combines, queued for upload.
Status queue_successor(Context& context, const RemoteNotePayload& note, const json& applied,
                       const std::vector<DivergentHead>& heads, const fs::path& path,
                       const std::string& text) {
  const auto parent = path_parent(path);
  auto folder_id = identity_for_path(context.paths, IdentityKind::kFolder, parent.value_or(path));
  if (!folder_id.ok()) return folder_id.status();
  json payload = note_base_payload(note.id, context.workspace_id, *folder_id, path,
                                   note.relative_path, text);
  json merged_ids = json::array();
  for (const DivergentHead& head : heads) merged_ids.push_back(head.revision_id);
  // The new revision gets its own id, descends from the applied revision and lists the other
  // heads. For applied r1 with heads r2 and r3, the parent is r1 and the merged ids are [r2, r3];
  // an applied payload without a revisionId leaves the parent empty.
  payload["revisionId"] = new_uuid_v4();
  payload["parentRevisionId"] = string_or_empty(applied, "revisionId");
  payload["mergedRevisionIds"] = std::move(merged_ids);
  payload["revisionCreatedAtMs"] = now_unix_ms();
  return context.engine.repository().record_entity_change(kNoteEntity, note.id,
                                                          context.workspace_id, path, payload);
}

// True when the stored conflict of the note has `local` as this computer's side and `incoming`
// as iCloud's.
bool awaits_review(const Context& context, const fs::path& note, const std::string& local,
                   const std::string& incoming) {
  const NoteConflictMap conflicts = load_note_conflicts(context.paths.data_dir);
  const auto it = conflicts.find(path_text(note));
  return it != conflicts.end() && it->second.local == local && it->second.incoming == incoming;
}

// Returns the number of divergent revisions merged into a queued successor.
Result<size_t> apply_note(Context& context, const SelectedNote& entry) {
  // The steps run in a fixed order: work out the incoming text, weigh it against a queued local
  // change, clear the old and new paths, write the file, then store identity, conflict and record,
  // and last queue any merged text. Where a newer local change wins, the early return leaves it
  // queued.
  SyncRepository& store = context.engine.repository();
  const CloudRecord& record = entry.record;
  if (entry.keys.deleted_id) {
    if (Status s = apply_note_tombstone(context, *entry.keys.deleted_id); !s.ok()) {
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
  auto read = read_remote_note_payload(record.payload_json);
  if (!read.ok()) return fail(kInvalidSyncRecord + read.message());
  const RemoteNotePayload& note = *read;
  if (note.workspace_id != context.workspace_id) return 0;
  auto resolved = resolve_workspace_relative_path(context.root, note.relative_path, false);
  if (!resolved.ok()) return resolved.error();
  if (!is_markdown_path(*resolved)) return fail("CloudKit supplied a non-Markdown note path.");
  const auto parent = path_parent(*resolved);
  if (!parent || parent->empty()) return fail("CloudKit supplied a note without a parent folder.");
  if (Status s = create_folders_inside_root(context.paths, context.root, *parent, kNoteOutside,
                                            /*suppress=*/false);
      !s.ok()) {
    return fail(s.message());
  }

  const json applied = json::parse(record.payload_json, nullptr, false);
  const int64_t revision_time = payload_time(applied, "revisionCreatedAtMs");
  const auto block = parse_conflict_markers(note.content);
  // Text that still holds conflict markers isn't written as it stands: its local side becomes the
  // note text and the block is carried along as a conflict. A conflict stored in the payload
  // itself takes precedence over the block.
  std::string incoming = block ? block->local : note.content;
  std::optional<StoredNoteConflict> carried =
      note.conflict ? note.conflict : (block ? std::optional(*block) : std::nullopt);
  if (!entry.divergent.empty()) {
    DivergentMerge merged = merge_divergent_heads(std::move(incoming), entry.divergent);
    incoming = std::move(merged.text);
    if (merged.conflict) carried = std::move(merged.conflict);
  }
  std::optional<NoteMergeOutcome> outcome;
  // Wrapping a carried conflict as an outcome lets the code below treat it like one met while
  // merging; a merge with local text replaces the outcome, but `carried` still holds the conflict.
  if (carried) outcome = NoteMergeOutcome{incoming, carried};
  bool merged_with_local = false;

  auto pending = store.pending_change_for_entity(kNoteEntity, note.id);
  if (!pending.ok()) return pending.error();
  if (*pending) {
    const PendingSyncChange& change = **pending;
    if (is_tombstone_payload(change.payload_json)) {
      // A tie goes to this computer. With a revision time of 5000, a local deletion at 5000 or
      // later stays queued and the note isn't written; one at 4999 gives way to the remote edit.
      if (change.updated_at_ms >= revision_time) {
        context.debug("Kept newer local note " + note.relative_path + "; iCloud revision is older.");
        return 0;
      }
      // Deleted here, edited in iCloud afterwards: the edit wins and the note comes back.
      if (Status s = store.mark_uploaded(change, std::nullopt); !s.ok()) return fail(s.message());
      context.debug("Restored " + note.relative_path + ", edited in iCloud after its deletion here.");
    } else {
      const json queued = json::parse(change.payload_json, nullptr, false);
      auto on_disk = read_note_text(*resolved);
      // The file may be newer than the queued payload, so its text comes first. A note renamed
      // here may not be found at the remote path, and then the queued text is used.
      std::string local = on_disk.ok() ? std::move(*on_disk) : string_or_empty(queued, "content");
      // A queued move or rename keeps the text: it is not in iCloud until the path is too.
      const bool same_place = string_or_empty(queued, "relativePath") == note.relative_path;
      if (local == incoming && same_place) {
        if (Status s = store.mark_uploaded(change, record.record_change_tag); !s.ok()) {
          return fail(s.message());
        }
      } else if (change.updated_at_ms >= revision_time) {
        context.debug("Kept newer local note " + note.relative_path + "; iCloud revision is older.");
        return 0;
      } else {
        // The common base is the content in the change's own remote_payload_json. Without that
        // payload it is empty, so the two sides have no shared text to be compared with.
        const std::string base = string_or_empty(
            change.remote_payload_json
                ? json::parse(*change.remote_payload_json, nullptr, false)
                : json(nullptr),
            "content");
        outcome = merge_note_text(base, local, incoming);
        merged_with_local = true;
        // No tag is given here; the record's tag is stored by record_remote_entity() below, and a
        // clean merge is queued again as a new change at the end.
        if (Status s = store.mark_uploaded(change, std::nullopt); !s.ok()) {
          return fail(s.message());
        }
        const std::string shown = path_text(*resolved);
        if (outcome->conflict) {
          context.debug("Concurrent edits in " + shown + " need conflict review.");
          context.activity("A note has a conflict that needs review.");
        } else {
          context.debug("Merged concurrent edits in " + shown + ".");
          context.activity("Concurrent note edits were merged.");
        }
      }
    }
  }

  auto known = path_for_identity(context.paths, IdentityKind::kNote, note.id);
  if (!known.ok()) return known.error();
  if (*known && !paths_equal(**known, *resolved) && lies_inside_root(context.root, **known)) {
    std::error_code ec;
    if (fs::symlink_status(**known, ec).type() == fs::file_type::regular) {
      suppress_watch_events(context.paths, **known);
      // remove() returns false without an error when the file is already gone, which is fine; only
      // a set error code stops the note.
      if (!fs::remove(**known, ec) && ec) return fail(error_text(ec));
      context.note_changed(**known, "deleted");
    }
  }

  // A merge result takes precedence over the incoming text. Both variables must stay unchanged
  // from here, as `keep` only refers to one of them.
  const std::string& keep = outcome ? outcome->text : incoming;
  auto aside = move_aside_other_item(context, IdentityKind::kNote, note.id, *resolved, keep);
  if (!aside.ok()) return aside.error();
  // Read after the move-aside: if the other file was moved, this read fails and the note is
  // written. Equal text isn't written again, which also avoids a change event.
  auto current = read_note_text(*resolved);
  if (current.ok() && *current != keep && !outcome && awaits_review(context, *resolved, *current, keep)) {
    // The note is under conflict review with this very incoming text: it keeps its own side
    // until the user resolves it, instead of flipping to the other side at the next download.
  } else if (!current.ok() || *current != keep) {
    if (Status s = write_item_file(context, *resolved, keep, kNoteOutside); !s.ok()) {
      return fail(s.message());
    }
    context.note_changed(*resolved, "changed");
  }
  auto canonical = canonical_inside(context, *resolved, kNoteOutside);
  if (!canonical.ok()) return canonical.error();
  if (Status s = reconcile_remote_item(context.engine, context.paths, IdentityKind::kNote, note.id,
                                       *canonical);
      !s.ok()) {
    return fail(s.message());
  }
  // A local merge that ended cleanly doesn't clear a conflict that came with the record: `carried`
  // is used whenever the outcome has none.
  const std::optional<StoredNoteConflict>& conflict =
      outcome && outcome->conflict ? outcome->conflict : carried;
  if (conflict) {
    if (Status s = store_note_conflict(context.paths, *canonical, *conflict); !s.ok()) {
      return fail(s.message());
    }
  }
  // Stores the payload as downloaded, even when the file now holds merged text. Merged text is
  // treated as a separate change, which the steps below may queue.
  if (Status s = store.record_remote_entity(kNoteEntity, note.id, context.workspace_id, *canonical,
                                            record.payload_json, record.record_change_tag);
      !s.ok()) {
    return fail(s.message());
  }
  // `keep` already contains the merge with the local text, if there was one, so a single successor
  // covers both and the step after this block is skipped.
  if (!entry.divergent.empty()) {
    // The successor names every head it combines, so they stop being heads everywhere.
    if (Status s = queue_successor(context, note, applied, entry.divergent, *canonical, keep);
        !s.ok()) {
      return fail(s.message());
    }
    return entry.divergent.size();
  }
  // An open conflict holds the merged text back from upload; only a clean merge is queued.
  if (merged_with_local && !conflict) {
    auto folder_id = identity_for_path(context.paths, IdentityKind::kFolder, *parent);
    if (!folder_id.ok()) return folder_id.error();
    if (Status s = record_note_change(context.engine, context.paths, note.id, context.workspace_id,
                                      *folder_id, *canonical, outcome->text);
        !s.ok()) {
      return fail(s.message());
    }
  }
  return 0;
}

Status apply_notes(Context& context, const NoteList& list) {
  const size_t n = list.notes.size();
  size_t divergent = 0;
  for (size_t i = 1; i <= n; ++i) {
    // Progress is sent for the first, every tenth and the last note: for 25 notes that is 1, 10,
    // 20 and 25.
    if (i % 10 == 0 || i == 1 || i == n) {
      context.progress("Downloading note " + std::to_string(i) + " of " + std::to_string(n) + "…");
    }
    auto merged = apply_note(context, list.notes[i - 1]);
    if (!merged.ok()) return merged.status();
    divergent += *merged;
  }
  if (divergent > 0) {
    context.debug("Prepared " + std::to_string(divergent) + " divergent note revision" +
                  plural(divergent) + " for a three-way merge and queued the merged successor.");
  }
  return {};
}

size_t component_count(const fs::path& path) { return path_components(path).size(); }

// Deletes folders deepest first, so Work/Old is gone before Work is tried. A folder whose path
// can't be found gets depth 0 and sorts last, but is still passed on by id. One with a queued
// upload is skipped and stays.
Status remove_deleted_folders(Context& context) {
  std::vector<std::pair<size_t, std::string>> ordered;
  for (const std::string& id : context.deleted_folder_ids) {
    auto path = path_for_identity(context.paths, IdentityKind::kFolder, id);
    const size_t depth = path.ok() && *path ? component_count(**path) : 0;
    ordered.emplace_back(depth, id);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, id] : ordered) {
    auto pending = context.engine.repository().has_pending_upload(kFolderEntity, id);
    if (!pending.ok()) return pending.status();
    if (*pending) continue;
    auto removed = remove_local_synced_item(context.paths, IdentityKind::kFolder, id, context.root);
    if (!removed.ok()) return removed.status();
    if (!*removed) {
      context.debug("Ignored a folder deletion outside the mapped workspace: " + id + ".");
      continue;
    }
    if (Status s = forget_remote_deleted_item(context.engine, IdentityKind::kFolder, id); !s.ok()) {
      return s;
    }
  }
  return {};
}

// Tries to remove the places folders have moved away from. Deepest first matters: Old/Sub must go
// before Old can be empty. A failure is ignored, so a folder that still holds files simply
// remains.
void remove_moved_from_folders(Context& context) {
  std::stable_sort(context.moved_from_folders.begin(), context.moved_from_folders.end(),
                   [](const fs::path& a, const fs::path& b) {
                     return component_count(a) > component_count(b);
                   });
  for (const fs::path& folder : context.moved_from_folders) {
    std::error_code ec;
    if (paths_equal(folder, context.root) ||
        fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
      continue;
    }
    fs::remove(folder, ec);  // only when empty
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

}  // namespace

}  // namespace remote_apply

Status apply_remote_workspace(SyncEngine& engine, const AppPaths& paths,
                              const std::string& workspace_id, const fs::path& root,
                              AppHandle* app) {
  using namespace remote_apply;
  std::error_code ec;
  // Prefix checks against the root compare canonical paths, so a root reached through a link has
  // to be resolved first; a root that doesn't exist ends the download here.
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(error_text(ec));
  Context context{engine, paths, workspace_id, std::move(canonical_root), app, {}, {}, {},
                  {}, {}, {}};
  const std::string shown_root = path_text(root);

  context.progress("Reading " + shown_root + " from iCloud…");
  const SyncProvider& provider = engine.provider();
  // Both lists are fetched before anything on disk changes, so a failed fetch leaves the workspace
  // as it was.
  auto folders = provider.fetch_records(paths.data_dir, "Folder", workspace_id);
  if (!folders.ok()) return folders.status();
  auto notes = provider.fetch_records(paths.data_dir, "Note", workspace_id);
  if (!notes.ok()) return notes.status();
  const size_t folder_records = folders->size();
  // Counted now, since select_note_list() consumes the records. The selected list can be shorter
  // than this number, because several revisions may belong to one note.
  const size_t note_records = notes->size();

  auto list = select_note_list(std::move(*notes));
  if (!list.ok()) return list.status();
  const size_t listed = list->notes.size();
  context.progress("Downloading " + std::to_string(folder_records) + " folder" +
                   plural(folder_records) + " and " + std::to_string(listed) + " note" +
                   plural(listed) + "…");
  context.debug("Download " + shown_root + ": " + std::to_string(folder_records) +
                " folder record(s), " + std::to_string(note_records) +
                " note revision record(s).");
  if (list->stale != 0) {
    context.debug("Ignored " + std::to_string(list->stale) + " stale iCloud note record" +
                  plural(list->stale) + " that targeted an already selected file path.");
  }

  SyncRepository& store = engine.repository();
  // Loaded once, before the first item is applied, so is_settled() compares with the state from
  // before this download.
  for (auto [type, settled] : {std::pair(kFolderEntity, &context.settled_folders),
                               std::pair(kNoteEntity, &context.settled_notes),
                               std::pair(kAssetEntity, &context.settled_assets)}) {
    auto found = store.settled_entities(type, workspace_id);
    if (!found.ok()) return found.status();
    *settled = std::move(*found);
  }
  if (Status s = apply_folders(context, *folders); !s.ok()) return s;
  if (Status s = apply_notes(context, *list); !s.ok()) return s;

  if (app != nullptr) app->emit(kFolderTreeChangedEvent, nullptr);
  if (Status s = apply_remote_item_metadata(engine, paths, workspace_id, app); !s.ok()) {
    context.errors.push_back(s.message());
  }
  apply_assets(context);
  // Deletions wait until the notes are applied, so a note that moved to another folder has left
  // the deleted one by then.
  if (Status s = remove_deleted_folders(context); !s.ok()) return s;
  remove_moved_from_folders(context);

  if (app != nullptr) {
    app->emit(kFolderTreeChangedEvent, nullptr);
    context.debug("Download " + shown_root + ": documents applied; " +
                  std::to_string(context.errors.size()) + " attachment/metadata error(s).");
  }
  // Errors gathered on the way turn the result into a failure, although the folders and notes have
  // been applied.
  if (context.errors.empty()) return {};
  return fail("Workspace download partially completed: " + join(context.errors));
}

}  // namespace kestova
