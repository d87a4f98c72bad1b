// The notes metadata document, notes-metadata.json in the data folder: the available tags and
// priorities, the priority colours and one settings entry per folder and per note, the entries
// keyed by identity ids ("schemaVersion" 2) so that settings survive renames and moves. Members
// the back end does not look at pass through unchanged.
//
// Safe from any thread; the file has no lock of its own (the last whole write wins).
#pragma once

#include <memory>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "library/sync_services.h"

namespace kestova {

struct LibraryContext;

inline constexpr char kNotesMetadataFile[] = "notes-metadata.json";

// {availablePriorities, availableTags, folders {}, notes {}} with the default tag and priority
// lists; no "schemaVersion", no "priorityColors".
json default_notes_metadata();

struct StoredMetadata {
  json document;
  bool changed = false;  // the keys were converted from paths
};

// The stored form of `value`: its "metadata" member when it has one; the defaults when it is not
// an object; unchanged when "schemaVersion" is the integer 2; otherwise "folders" and "notes"
// re-keyed from paths to identity ids (created when missing) and "schemaVersion" set to 2. An
// identity store error ends the conversion with its text.
Result<StoredMetadata> metadata_to_identity_keys(const LibraryContext& library, json value);

// The stored document (the defaults when the file is missing or invalid). A document that had
// to be converted is written back and recorded for sync first; either failure is the result.
// A "folders" or "notes" member that is not an object is emptied, and a wrapping "metadata" that
// is not an object gives the defaults; the file's bytes are then kept aside first
// (keep_copy_of_file; its failure is the result, nothing written).
Result<json> load_notes_metadata(const LibraryContext& library);

// The command get_metadata: the stored document as the page reads it, "folders" and "notes"
// keyed by the current paths of their identifiers (an entry whose identifier no path holds is
// left out, but stays in the file) and without "schemaVersion". Writes nothing beyond what the
// load writes. Errors: the load's; the identity store's.
Result<json> get_metadata(const LibraryContext& library);

inline constexpr char kMetadataNotAnObject[] = "The metadata document is not an object.";
inline constexpr char kMetadataEntriesNotObjects[] =
    "The metadata document's folders and notes must be objects whose entries are objects.";

// The command save_metadata: stores `metadata` (an object, converted by
// metadata_to_identity_keys) as the whole document, records it for sync and asks for a
// background sync in 5 s (no rescan) through `sync_slot`; always true on success. No event.
// Errors: kMetadataNotAnObject when the value (or its own "metadata" member) is not an object,
// and kMetadataEntriesNotObjects when its "folders" or "notes" or one of their entries is not
// an object, nothing written; the identity store's (nothing written); the write's (nothing recorded); the
// capture's (the file is written; no sync asked for).
Result<bool> save_metadata(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                           const std::shared_ptr<BackgroundSyncSlot>& sync_slot, json metadata);

}  // namespace kestova
