// Capturing notes: the part of change capture that compares a note's text with its last
// recorded revision. Declared in capture.h.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/roots.h"
#include "sync/capture.h"
#include "sync/payloads.h"
#include "sync/sync_engine.h"
#include "sync/sync_repository.h"

namespace kestova {

namespace {

bool is_revision_key(const std::string& key) {
  for (const char* revision_key : kNoteRevisionKeys) {
    if (key == revision_key) return true;
  }
  return false;
}

// True when some key of `from` (other than the revision keys when `skip_revision_keys`) is
// missing from `in` or holds another value there. The folder's id counts only by its presence:
// the note's place is its "relativePath", and the id of the folder at that place changes while
// nothing moves when this computer takes up another computer's id for the same folder (both may
// have given a root an id of their own); taken for a change of the note, the text kept here would
// go up as a plain edit, which ends a conflict under review on the other computer.
bool keys_differ(const json& from, const json& in, bool skip_revision_keys) {
  for (const auto& [key, value] : from.items()) {
    // A conflict carried by a received revision is not the note's text: the note is unchanged
    // while its text is.
    if (skip_revision_keys && (is_revision_key(key) || key == "conflict")) continue;
    const auto it = in.find(key);
    if (it == in.end()) return true;
    if (key != "folderId" && !json_values_equal(value, *it)) return true;
  }
  return false;
}

// The stored live row of a note, as the capture compares it.
struct StoredNote {
  std::optional<std::string> workspace_id;
  std::optional<std::string> local_path;
  std::string payload_json;
  std::optional<std::string> remote_payload_json;
  bool queued = false;
};

// What "parentRevisionId" names: the revision iCloud last confirmed, "legacy:{id}" for a
// confirmed payload without a readable revision id, null when nothing was confirmed.
json parent_revision(const std::optional<StoredNote>& stored, const std::string& note_id) {
  if (!stored || !stored->remote_payload_json) return nullptr;
  const json confirmed = json::parse(*stored->remote_payload_json, nullptr, false);
  if (confirmed.is_object()) {
    const auto it = confirmed.find("revisionId");
    if (it != confirmed.end() && it->is_string()) return *it;
  }
  return "legacy:" + note_id;
}

// The parents of `waiting`, a revision that never went up and that a new one replaces, other
// than `parent`: the new revision is made from them too. A merge queued by a download names the
// heads it combined, and without them here those heads would stay heads, to be merged again
// later against an older text, which writes the lines they share twice.
json parents_taken_over(const json& waiting, const json& parent) {
  json out = json::array();
  if (!waiting.is_object()) return out;
  const auto add = [&](const json& id) {
    if (id.is_string() && id != parent && std::find(out.begin(), out.end(), id) == out.end()) {
      out.push_back(id);
    }
  };
  if (const auto it = waiting.find("parentRevisionId"); it != waiting.end()) add(*it);
  if (const auto it = waiting.find("mergedRevisionIds"); it != waiting.end() && it->is_array()) {
    for (const json& id : *it) add(id);
  }
  return out;
}

// The members of a stored payload other than "content", when its text opens with exactly
// `text_json` as its "content" (as the canonical text of a revision of that text does): only the
// short members after the text are parsed, and the two texts are equal, as the same JSON string
// decodes to one text. Nothing when the text opens otherwise, so that the caller parses it whole.
std::optional<json> parse_payload_after_text(std::string_view stored, std::string_view text_json) {
  constexpr std::string_view kOpen = "{\"content\":";
  if (!stored.starts_with(kOpen) || stored.substr(kOpen.size(), text_json.size()) != text_json) {
    return std::nullopt;
  }
  const size_t at = kOpen.size() + text_json.size();
  if (stored.substr(at, 2) != ",\"") return std::nullopt;  // another member follows
  json rest = json::parse("{" + std::string(stored.substr(at + 1)), nullptr, false);
  if (!rest.is_object() || rest.contains("content")) return std::nullopt;
  return rest;
}

// What capturing one note did: its own failure (an unreadable stored payload, text that is not
// UTF-8), or whether it wrote a revision. A failure of the store itself is the outer error.
struct NoteOutcome {
  Status own;
  bool recorded = false;
};

// The canonical text of a revision whose other members' canonical text is `rest` (an object
// without "content"), with "content" = the text whose JSON string is `text_json`, into `text`
// (whose buffer is reused from note to note, so that a large text costs a copy and no fresh
// memory). The content is the first member in key order, so its JSON string goes straight into
// the text instead of being decoded into the JSON value first; a note's text can be large.
void assemble_revision_text(std::string_view rest, std::string_view text_json, std::string& text) {
  text.clear();
  text.reserve(text_json.size() + rest.size() + 16);
  text += "{\"content\":";
  text += text_json;
  if (rest.size() > 2) text += ',';
  text.append(rest.substr(1));
}

// assemble_revision_text for `revision` (which lacks "content").
Status revision_text(json& revision, std::string_view text_json, std::string& text) {
  auto rest = canonical_json(revision);
  if (!rest.ok()) return rest.status();
  assemble_revision_text(*rest, text_json, text);
  return {};
}

}  // namespace

// Where a note lies in its workspace: what its payload needs besides its text.
struct PlacedNote {
  std::string relative_path;
  std::string path;  // the path as text, the key of its stored row
};

// What a note's capture works out from its change alone, before it takes the store.
struct PreparedNoteChange {
  Status place_error;
  std::optional<PlacedNote> place;
  json base;  // base_payload, when placed; null when left to the capture (see new_rest)
  // The canonical text of the revision recorded when the store holds no live row of the note,
  // without its "content" (which the capture puts in front); empty when not worked out.
  std::string new_rest;
};

struct PreparedNoteChanges {
  std::vector<std::shared_ptr<const PreparedNoteChange>> notes;  // per change; null without a
                                                                 // workspace
};

namespace {

Result<PlacedNote> place_note(const std::vector<fs::path>& roots, const fs::path& note_path) {
  const auto root = configured_root_for_path(roots, note_path);
  if (!root) return fail("Note is outside a configured workspace.");
  auto relative = workspace_relative_path(*root, note_path);
  if (!relative.ok()) return relative.error();
  return PlacedNote{std::move(*relative), path_text(note_path)};
}

// The payload of a note without its revision keys and without its text, which the capture
// adds where it needs it.
json base_payload(const NoteChange& c, const PlacedNote& place) {
  json base = note_base_payload(c.note_id, *c.workspace_id, c.folder_id, c.note_path,
                                place.relative_path, {});
  base.erase("content");
  return base;
}

// `roots` are loaded on first need. The revision of a new note is worked out only when
// `with_new_text`.
std::shared_ptr<const PreparedNoteChange> prepare_note(const LibraryContext& library,
                                                       std::optional<std::vector<fs::path>>& roots,
                                                       UuidSource& ids, const NoteChange& c,
                                                       bool with_new_text) {
  auto prepared = std::make_shared<PreparedNoteChange>();
  if (!roots) roots = load_folder_roots(library.data_dir);
  auto place = place_note(*roots, c.note_path);
  if (!place.ok()) {
    prepared->place_error = place.status();
    return prepared;
  }
  prepared->place = std::move(*place);
  if (with_new_text && !c.text_json.empty()) {
    // Only the short members: copying the text here would hold a second copy of every text of
    // the batch at once, in fresh memory. Most notes of a listing are new, and need no more:
    // the payload to compare with a stored row is built by the capture, for the notes that
    // have one. A revision the JSON layer refuses is left to the capture, which answers its
    // error.
    auto rest = first_note_revision_without_content(c.note_id, *c.workspace_id, c.folder_id,
                                                    c.note_path, prepared->place->relative_path,
                                                    ids.next(), now_unix_ms());
    if (rest.ok()) {
      prepared->new_rest = std::move(*rest);
      return prepared;
    }
  }
  prepared->base = base_payload(c, *prepared->place);
  return prepared;
}

// What the capture of one batch reuses from note to note.
struct CaptureScratch {
  UuidSource ids;
  std::string text;  // the revision's canonical text
};

// Stores `text` as the note's revision and queues its upload, at `now`.
Result<NoteOutcome> insert_revision(Database& db, CaptureScratch& scratch,
                                    const std::string& note_id, const std::string& workspace_id,
                                    const std::string& path, const std::string& text,
                                    int64_t now) {
  {
    auto upsert = db.prepare(
        "INSERT INTO sync_entities (entity_type, entity_id, workspace_id, local_path,"
        " payload_json, revision, deleted_at_ms, updated_at_ms)"
        " VALUES ('note', ?1, ?2, ?3, ?4, 1, NULL, ?5)"
        " ON CONFLICT(entity_type, entity_id) DO UPDATE SET"
        " workspace_id = excluded.workspace_id, local_path = excluded.local_path,"
        " payload_json = excluded.payload_json, revision = sync_entities.revision + 1,"
        " deleted_at_ms = NULL, updated_at_ms = excluded.updated_at_ms");
    if (!upsert.ok()) return upsert.error();
    upsert->bind(1, note_id).bind(2, workspace_id).bind(3, path).bind_borrowed(4, text);
    if (Status s = upsert->bind(5, now).run(); !s.ok()) return fail(s.message());
  }
  {
    auto queue = db.prepare(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json,"
        " queued_at_ms) VALUES (?1, 'note', ?2, 'upsert', ?3, ?4)");
    if (!queue.ok()) return queue.error();
    // The text is not stored twice: the queued row goes up with the note row's payload.
    queue->bind(1, scratch.ids.next()).bind(2, note_id).bind(3, kQueuedEntityPayload);
    if (Status s = queue->bind(4, now).run(); !s.ok()) return fail(s.message());
  }
  return NoteOutcome{{}, true};
}

// Captures one note on `db`; the caller holds the transaction. The prepared payload (without
// its revision keys and without "content") becomes the revision; the prepared revision itself
// when the store holds no live row of the note.
Result<NoteOutcome> capture_note(Database& db, CaptureScratch& scratch, const NoteChange& change,
                                 const PreparedNoteChange& prepared) {
  const std::string& note_id = change.note_id;
  const std::string& workspace_id = *change.workspace_id;
  const std::string_view text_json = change.text_json;
  const std::string& path = prepared.place->path;
  std::optional<StoredNote> stored;
  {
    auto read = db.prepare(
        "SELECT workspace_id, local_path, payload_json, remote_payload_json,"
        " EXISTS(SELECT 1 FROM sync_outbox WHERE entity_type = 'note' AND entity_id = ?1)"
        " FROM sync_entities"
        " WHERE entity_type = 'note' AND entity_id = ?1 AND deleted_at_ms IS NULL");
    if (!read.ok()) return read.error();
    read->bind(1, note_id);
    auto row = read->step();
    if (!row.ok()) return row.error();
    if (*row) {
      stored = StoredNote{read->column_optional_text(0), read->column_optional_text(1),
                          read->column_text(2), read->column_optional_text(3),
                          read->column_int64(4) != 0};
    }
  }
  if (!stored && !prepared.new_rest.empty()) {
    assemble_revision_text(prepared.new_rest, text_json, scratch.text);
    return insert_revision(db, scratch, note_id, workspace_id, path, scratch.text, now_unix_ms());
  }
  json base = prepared.base.is_null() ? base_payload(change, *prepared.place) : prepared.base;
  json waiting;  // the revision still waiting to upload, which this one replaces
  if (stored) {
    // The same text stored as the same JSON string: the other members decide. Otherwise the
    // text itself is compared, which only this rare note needs decoded.
    std::optional<json> payload = parse_payload_after_text(stored->payload_json, text_json);
    if (!payload) {
      json text = json::parse(text_json, nullptr, false);
      if (!text.is_string()) return fail("Note text could not be read back.");
      base["content"] = std::move(text);
      try {
        payload = json::parse(stored->payload_json);
      } catch (const json::exception& e) {
        return NoteOutcome{fail(std::string("Stored note sync payload is invalid: ") + e.what())};
      }
    }
    if (!payload->is_object()) {
      return NoteOutcome{fail("Stored note sync payload is not an object.")};
    }
    const bool unchanged = stored->workspace_id == workspace_id && stored->local_path == path &&
                           !keys_differ(base, *payload, false) &&
                           !keys_differ(*payload, base, true) &&
                           (payload->contains("revisionId") || !stored->queued);
    if (unchanged && !change.resolves_conflict) return NoteOutcome{};
    base.erase("content");
    if (stored->queued) waiting = *payload;
  }

  const int64_t now = now_unix_ms();
  json& revision = base;
  revision["revisionId"] = scratch.ids.next();
  revision["parentRevisionId"] = parent_revision(stored, note_id);
  if (json merged = parents_taken_over(waiting, revision["parentRevisionId"]); !merged.empty()) {
    revision["mergedRevisionIds"] = std::move(merged);
  }
  revision["revisionCreatedAtMs"] = now;
  if (Status made = revision_text(revision, text_json, scratch.text); !made.ok()) {
    return NoteOutcome{made};
  }
  return insert_revision(db, scratch, note_id, workspace_id, path, scratch.text, now);
}

// A note's capture can always be taken again from its file, and the next listing or sync pass
// does so when it is missing: so a power cut may take back the last captures (the store stays
// whole), and their commit waits neither for the disk nor for a checkpoint, which the engine
// runs later off the caller's thread. Changes of every other kind keep the connection's own
// settings, and a later commit of theirs makes the captures before it durable too.
class CaptureCommitSettings {
 public:
  explicit CaptureCommitSettings(Database& db) : db_(db) {
    synchronous_ = read(db, "PRAGMA synchronous");
    autocheckpoint_ = read(db, "PRAGMA wal_autocheckpoint");
    if (synchronous_ && autocheckpoint_) {
      // Refused: the capture commits with the connection's own settings, only slower.
      (void)db.exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
    }
  }
  ~CaptureCommitSettings() {
    if (!synchronous_ || !autocheckpoint_) return;
    const std::string restore = "PRAGMA synchronous = " + std::to_string(*synchronous_) +
                                "; PRAGMA wal_autocheckpoint = " + std::to_string(*autocheckpoint_);
    (void)db_.exec(restore.c_str());
  }
  CaptureCommitSettings(const CaptureCommitSettings&) = delete;
  CaptureCommitSettings& operator=(const CaptureCommitSettings&) = delete;

 private:
  static std::optional<int64_t> read(Database& db, const char* pragma) {
    auto statement = db.prepare(pragma);
    if (!statement.ok()) return std::nullopt;
    auto row = statement->step();
    if (!row.ok() || !*row) return std::nullopt;
    return statement->column_int64(0);
  }

  Database& db_;
  std::optional<int64_t> synchronous_;
  std::optional<int64_t> autocheckpoint_;
};

}  // namespace

Status record_note_change(SyncEngine& engine, const LibraryContext& library,
                          const std::string& note_id,
                          const std::optional<std::string>& workspace_id,
                          const std::string& folder_id, const fs::path& note_path,
                          const std::string& content) {
  std::string text_json;
  if (workspace_id) {
    auto escaped = json_string_of_text(content);
    if (!escaped.ok()) return escaped.status();
    text_json = std::move(*escaped);
  }
  const NoteChange change{note_id, workspace_id, folder_id, note_path, text_json};
  return record_note_changes(engine, library, std::span(&change, 1)).front();
}

std::shared_ptr<const PreparedNoteChanges> prepare_note_changes(
    const LibraryContext& library, std::span<const NoteChange> changes) {
  auto prepared = std::make_shared<PreparedNoteChanges>();
  prepared->notes.resize(changes.size());
  std::optional<std::vector<fs::path>> roots;
  UuidSource ids;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].workspace_id) {
      prepared->notes[i] = prepare_note(library, roots, ids, changes[i], /*with_new_text=*/true);
    }
  }
  return prepared;
}

std::vector<Status> record_note_changes(SyncEngine& engine, const LibraryContext& library,
                                        std::span<const NoteChange> changes,
                                        const PreparedNoteChanges* prepared_ahead) {
  std::vector<Status> out(changes.size());
  // Each change as prepared ahead, or here: without the new note's revision, which the capture
  // works out only when the store has no row of the note.
  std::vector<std::shared_ptr<const PreparedNoteChange>> prepared(changes.size());
  std::optional<std::vector<fs::path>> roots;
  UuidSource ids;
  bool any = false;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].workspace_id) continue;
    if (changes[i].text_json.empty()) {
      // A caller's fault, refused rather than stored as a payload that is no JSON.
      out[i] = fail("Note text is missing.");
      continue;
    }
    if (prepared_ahead != nullptr && i < prepared_ahead->notes.size() && prepared_ahead->notes[i]) {
      prepared[i] = prepared_ahead->notes[i];
    } else {
      prepared[i] = prepare_note(library, roots, ids, changes[i], /*with_new_text=*/false);
    }
    if (!prepared[i]->place) {
      out[i] = prepared[i]->place_error;
      prepared[i].reset();
      continue;
    }
    any = true;
  }
  if (!any) return out;  // nothing to compare: the store is not touched

  std::vector<bool> settled(changes.size(), false);  // unchanged, or failed on its own
  bool wrote = false;
  const Status batch = engine.repository().with_connection_capturing_notes(
      SyncRepository::kUpdateMessage, [&](Database& db) -> Status {
        const CaptureCommitSettings settings(db);
        auto tx = Transaction::begin(db);
        if (!tx.ok()) return tx.status();
        CaptureScratch scratch;
        for (size_t i = 0; i < changes.size(); ++i) {
          if (!prepared[i]) continue;
          auto outcome = capture_note(db, scratch, changes[i], *prepared[i]);
          if (!outcome.ok()) return outcome.status();
          out[i] = outcome->own;
          settled[i] = !outcome->recorded;
          wrote = wrote || outcome->recorded;
        }
        return (*tx)->commit();
      });
  if (batch.ok() && wrote) engine.checkpoint_later();
  if (!batch.ok()) {
    for (size_t i = 0; i < changes.size(); ++i) {
      if (prepared[i] && !settled[i]) out[i] = batch;
    }
  }
  return out;
}

}  // namespace kestova
