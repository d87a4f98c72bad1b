// Reducing the Note records of one workspace (every revision ever uploaded, and the deletions)
// to the list a download applies: the deletions first, then at most one record per note and per
// file path.
//
// Each note's revisions form a graph through "parentRevisionId" and "mergedRevisionIds"; its
// heads are the revisions no other revision names. The newest head is applied. When a note has
// more than one head (two computers uploaded from the same revision), the other heads come along
// with it, each with the text of the nearest revision it shares with the newest head, so that the
// apply can merge them three ways and queue the successor instead of dropping an edit.
// Between a note's deletion and its heads the newer wins: the newest deletion suppresses every
// older head, a newer head suppresses the deletion.
//
// Pure functions: nothing is written. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "sync/sync_provider.h"

namespace kestova {

// A head of a note other than the one applied.
struct DivergentHead {
  std::string revision_id;
  std::string content;  // "" when its payload has no string "content"
  // The text of the nearest revision this head shares with the applied one; nothing when they
  // share none whose payload is at hand.
  std::optional<std::string> base_content;
  // Where this head and that shared revision put the note ("relativePath"; nothing when the
  // payload has none), so that a move on one side survives an edit on the other.
  std::optional<std::string> relative_path;
  std::optional<std::string> base_relative_path;
  // The shared revision carries a conflict: its `base` text, which two resolutions of that
  // conflict must be merged against.
  std::optional<std::string> base_conflict_base;
};

// What the selection read from a record's payload, so that it is parsed once.
struct SelectionKeys {
  std::optional<std::string> deleted_id;  // set for tombstones
  std::optional<std::string> note_id;     // the payload's string "id"
  std::optional<std::string> workspace_id;
  std::optional<std::string> relative_path;
  int64_t time = 0;  // "revisionCreatedAtMs"
};

// Every revision of one note, as the selection read them. Opaque; shared, never changed.
struct NoteHistory;

struct SelectedNote {
  CloudRecord record;
  std::vector<DivergentHead> divergent;  // empty for tombstones and single heads
  SelectionKeys keys;
  // The note's revisions when they hold a merge or several heads (else null), so that a merge
  // still waiting for upload here is merged against the text it shares with the applied one.
  std::shared_ptr<const NoteHistory> history;
};

// A record that cannot take part in a download: which one (its record name, else its entity id,
// else "an unnamed record") and why.
struct SkippedRecord {
  std::string record;
  std::string reason;
};

// What the apply works through.
struct NoteList {
  std::vector<SelectedNote> notes;  // tombstones (fetched order), then live records by path
  uint64_t stale = 0;               // records dropped because another took their file path
  // Records left out because they cannot be read; one bad record must not hold back the rest.
  std::vector<SkippedRecord> skipped;
};

// How a skipped record is named in reports.
std::string skipped_record_name(const CloudRecord& record);

// Classifies the records, chooses each note's newest head, settles deletions against heads and
// fills in records without a revision id. A record whose header cannot be read or that has no
// note id goes to `skipped` when it is given; otherwise it ends the selection with its error:
// parse_remote_sync_record's text, "CloudKit supplied a note without an ID.".
Result<std::vector<SelectedNote>> select_note_revision_heads(
    std::vector<CloudRecord> records, std::vector<SkippedRecord>* skipped = nullptr);

// Lets one record write each (workspace id, relative path): the greater revision time wins,
// then the greater record name, then the greater entity id; the holder stays on a full tie.
// A record without a workspace id ("CloudKit supplied a note without a workspace ID.") or a
// relative path ("CloudKit supplied a note without a relative path.") goes to the list's
// `skipped`.
Result<NoteList> check_note_paths(std::vector<SelectedNote> selection);

// Both steps, every unreadable record skipped.
Result<NoteList> select_note_list(std::vector<CloudRecord> records);

// The text that `waiting`, a note payload still waiting for upload here that merged revisions
// ("mergedRevisionIds" beside its "parentRevisionId", as a merge queued by a download and any
// edit written on it before it went up), shares with `note` as the apply writes it: its revision
// with its other heads merged in, `incoming`. Both may have grown from several of the same
// revisions (the other computer merged them too); their own merge is that text, which holds the
// lines both sides already carry. A waiting payload that carries a conflict kept one side of it:
// the text is the conflict's base. Nothing when the waiting payload names no merged revision,
// carries a conflict that cannot be read, names a revision the history lacks, or the text cannot
// be made; the caller then merges against the text last confirmed.
std::optional<std::string> waiting_merge_base(const SelectedNote& note, const std::string& waiting,
                                              std::string_view incoming);

// What the selection reads of one record (parsed once per record name and change tag).
// Errors: parse_remote_sync_record's text.
Result<SelectionKeys> selection_keys(const CloudRecord& record);

}  // namespace kestova
