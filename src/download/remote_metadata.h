// Bringing the notes metadata from iCloud into notes-metadata.json: the shared tag and priority
// definitions ("MetadataDefinitions", one global record) and the settings of single folders and
// notes ("FolderMetadata", "NoteMetadata", keyed by identity id). A local change still waiting
// for upload is merged three ways with the incoming value (merge_metadata_objects); the merged
// value is queued when it differs from what iCloud holds. The document is written, and
// "notes:metadata-changed" sent, only when a value in it changed.
//
// Threads: the thread of the sync pass or import; no lock of its own (the stores lock per call).
#pragma once

#include <string>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "download/record_mirror.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova {

inline constexpr char kMetadataChangedEvent[] = "notes:metadata-changed";

// Applies the first "MetadataDefinitions" record (none: nothing happens). Errors: the fetch's,
// "CloudKit supplied invalid metadata definitions: {}", the load's, "Local metadata is
// invalid.", the store's, the write's.
Status apply_remote_metadata_definitions(SyncEngine& engine, const LibraryContext& library,
                                         AppHandle* app);

// Applies the folder and note metadata records of one workspace, folders first. The first
// record that fails ends the apply without writing the document. Errors: the fetches', the
// load's, "Local metadata is invalid.", "Local folder metadata is invalid.", "Local note metadata
// is invalid.", "CloudKit supplied invalid {type}: {}", "Local {folder|note} metadata is invalid:
// {}", the identity store's and the sync store's, the write's. With `records`, the two types are
// taken from there instead of being read.
Status apply_remote_item_metadata(SyncEngine& engine, const LibraryContext& library,
                                  const std::string& workspace_id, AppHandle* app,
                                  const WorkspaceRecords* records = nullptr);

}  // namespace kestova
