// What applying one incoming note revision does, decided from values alone before anything is
// read or written: where the note goes, and what becomes of a local change still waiting for
// upload. apply_note (remote_notes.cc) gathers the values, asks these functions, then carries
// out the answer. Pure functions: no file, no store, no lock. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "download/note_revisions.h"
#include "sync/sync_repository.h"
#include "sync/three_way_merge.h"

namespace kestova {

// The note's change waiting for upload here, each of its payloads parsed once.
struct PendingNote {
  bool deletes = false;        // the queued payload is a deletion
  int64_t updated_at_ms = 0;   // when the change was captured
  std::string queued_path;     // the queued payload's "relativePath"; "" when none
  std::string queued_content;  // its "content"; "" when none
  // What iCloud last confirmed for the note ("" for a missing string); nothing when it never
  // confirmed one.
  struct Confirmed {
    std::string revision_id;
    std::string relative_path;
    std::string content;
    bool operator==(const Confirmed&) const = default;
  };
  std::optional<Confirmed> confirmed;
  // The queued change merged revisions, or kept one side of a conflict: the text it shares with
  // the incoming one (waiting_merge_base), which the two are merged against instead of the
  // confirmed text.
  std::optional<std::string> merge_base;

  bool operator==(const PendingNote&) const = default;
};

PendingNote read_pending_note(const PendingSyncChange& change);

// What a deletion from iCloud does to the note's change waiting here, from the queued payload and
// the deletion's payload, each parsed once by the caller: nothing when the change stands as it is
// (it is a deletion itself, carries no revision, or is newer than the deletion); otherwise the
// queued payload as a new revision `new_revision_id` from the same parent, newer than the
// deletion and no older than `now_ms`, to be queued in its place. A deletion without
// "deletedAtMs" counts from its "revisionCreatedAtMs".
std::optional<json> plan_outranking_deletion(json queued, const json& deletion, int64_t now_ms,
                                             std::string new_revision_id);

// The workspace-relative path the note goes to before a moved folder is followed: a move made in
// another head survives an edit made in the applied one, and a move or rename waiting here
// survives an edit from iCloud that left the note where iCloud last confirmed it.
std::string plan_note_place(const std::string& record_path, const std::vector<DivergentHead>& heads,
                            const std::optional<PendingNote>& pending);

// The incoming revision as the plan of its text needs it.
struct IncomingNote {
  std::string record_path;  // "relativePath" as the record names it
  std::string revision_id;  // "" when the payload has none
  int64_t created_at_ms = 0;
  bool has_divergent_heads = false;
  // After other heads were merged in and conflict markers taken apart; borrowed.
  std::string_view text;
  // The revision carries a conflict, or its heads met as one.
  bool carries_conflict = false;
};

enum class NoteStep {
  kApply,          // no local change waits: the incoming text is written
  kKeepLocal,      // the local change is newer and was made knowing this revision: nothing here
  kRestore,        // deleted here, edited in iCloud unseen by the deletion: the note comes back
  kConfirmLocal,   // the local change already is this revision's text, in the same place
  kMergeWithLocal  // both changed: the three-way merge of the two against the confirmed text
};

struct NotePlan {
  NoteStep step = NoteStep::kApply;
  std::optional<NoteMergeOutcome> merge;  // kMergeWithLocal only

  bool operator==(const NotePlan&) const = default;
};

// `local` is the note's text here (as on disk, else as queued); read only when a change that is
// not a deletion waits.
NotePlan plan_note_text(const std::optional<PendingNote>& pending, const IncomingNote& incoming,
                        std::string_view local);

}  // namespace kestova
