// The notes metadata document, notes-metadata.json in the data folder: the available tags and
// priorities, the priority colours and one settings entry per folder and per note, the entries
// keyed by identity ids ("schemaVersion" 2) so that settings survive renames and moves. Members
// the back end does not look at pass through unchanged.
//
// Safe from any thread; the file has no lock of its own (the last whole write wins).
#pragma once

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

struct AppPaths;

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
Result<StoredMetadata> metadata_to_identity_keys(const AppPaths& paths, json value);

// The stored document (the defaults when the file is missing or invalid). A document that had
// to be converted is written back and recorded for sync first; either failure is the result.
Result<json> load_notes_metadata(const AppPaths& paths);

}  // namespace kestova
