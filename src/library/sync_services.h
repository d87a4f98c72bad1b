// What the note library needs of the sync engine, as an interface of the library's own: the
// library records every change inside a synced workspace and asks for a delayed sync pass (and
// for the scheduler those passes and its own debounces run on), but it never includes a sync
// header. src/sync implements this interface
// and open_library installs the implementation in LibraryContext; nothing else in the library knows
// about sync.
//
// Threads: every method may be called from any thread, with no lock of the caller held (each
// takes the identity store's and the sync state store's locks itself, one at a time); only
// schedule_background_sync_after may also be called with the sync lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "base/scheduler.h"

namespace kestova {

struct LibraryContext;

// The pending delayed sync pass: when it was last requested and whether it must first rescan the
// local synced folders.
struct BackgroundSyncRequest {
  std::chrono::steady_clock::time_point requested_at;
  bool scan_local_folders = false;
  // Tells apart two requests made at the same clock reading: only the check started for this
  // very request may take it.
  uint64_t serial = 0;
};

// The one slot of the pending delayed pass, shared by the watcher state and the sync engine.
struct BackgroundSyncSlot {
  std::mutex mutex;
  std::optional<BackgroundSyncRequest> request;  // guarded by mutex
};

// One note of a batch capture: what record_note_changes takes.
struct NoteChange {
  std::string note_id;
  std::optional<std::string> workspace_id;
  std::string folder_id;
  std::filesystem::path note_path;
  // The note's text as a JSON string, quotes included, as json_string_of_text (base/json_file.h)
  // writes it: the form a stored payload holds it in, so that a capture compares and stores it
  // without escaping it again. Borrowed: must outlive the call. A note without a workspace id needs
  // none (empty).
  std::string_view text_json;
  // The text resolves a stored conflict: it is a new revision even when it is the text already
  // recorded, so that a choice of the side the note showed meets a choice made elsewhere.
  bool resolves_conflict = false;
};

// What a capture works out ahead from a batch of changes alone; defined by the services that
// prepare it.
struct PreparedNoteChanges;

// One folder of a batch capture: what record_folder_change takes.
struct FolderChange {
  std::string folder_id;
  std::optional<std::string> workspace_id;
  std::filesystem::path folder_path;
  // The identity store's generation when `folder_id` was looked up, when the caller knows it: a
  // download may give the folder another id meanwhile (the other computer's for the same folder),
  // and the id looked up before must then not be recorded.
  std::optional<uint64_t> identities_as_of;
};

// What record_folder_changes answers for every change of its batch, having recorded none, when
// the identity store moved past a change's `identities_as_of` before the batch was written.
inline constexpr char kFolderIdsChanged[] =
    "The folders' identifiers changed while they were being recorded.";

// What every local change asks of the background sync: one pass this long after the newest of
// a burst, with this line for the page's sync debug log.
inline constexpr char kLocalChangeQueued[] =
    "Local change queued; waiting 5 seconds for more changes.";
inline constexpr std::chrono::seconds kLocalChangeDelay{5};

class SyncServices {
 public:
  virtual ~SyncServices() = default;

  // The process's one scheduler, which runs the engine's delayed work and the watchers'
  // debounces; lives as long as this object. Its now() is the clock every instant of the watch
  // state and of the program's own writes is read from.
  virtual Scheduler& scheduler() const = 0;

  // Records each note's current state as a new revision queued for upload, unless nothing but its
  // revision keys would change, answering one status per note in order. A note without a
  // workspace id: success, nothing touched. Errors: "Note is outside a configured workspace.",
  // the texts of the relative-path rule and of the stores. The engine does it in one transaction
  // of the sync state store, so a listing of many notes writes once; a failure of the store
  // itself fails every note it had not yet found unchanged, and none of them is recorded.
  // `prepared`: what prepare_note_changes answered for these very changes, or null.
  virtual std::vector<Status> record_note_changes(const LibraryContext& library,
                                                  std::span<const NoteChange> changes,
                                                  const PreparedNoteChanges* prepared) = 0;

  // Works out ahead what record_note_changes would from each change alone (its place in the
  // workspace, its payload, the revision it records when the store has none of the note), so
  // that a caller capturing on another thread can do this part meanwhile. Null when this
  // implementation prepares nothing.
  virtual std::shared_ptr<const PreparedNoteChanges> prepare_note_changes(
      const LibraryContext& /*library*/, std::span<const NoteChange> /*changes*/) {
    return nullptr;
  }

  // A number that stays the same for as long as nothing but note capture changes the sync state
  // store, or nothing when this implementation cannot tell. While it holds, a note whose file and
  // identifiers did not change since its last capture would be found unchanged again, so a
  // listing may skip capturing it.
  virtual std::optional<uint64_t> note_capture_epoch() const { return std::nullopt; }

  // Records each folder (id, workspace, name, relative path) and queues it when it changed, in
  // order, in one transaction as above. Without a workspace id: success, nothing touched.
  // "Folder is outside a configured workspace." when no configured root holds it.
  // kFolderIdsChanged for the whole batch when an id may no longer be its folder's.
  virtual std::vector<Status> record_folder_changes(const LibraryContext& library,
                                                    std::span<const FolderChange> changes) = 0;

  // Records an attachment (size and SHA-256 of its bytes) and queues it when it changed. Without a
  // workspace id: success. "Asset is outside a configured workspace." or the file's error text.
  virtual Status record_asset_change(const LibraryContext& library, const std::string& asset_id,
                                     const std::optional<std::string>& workspace_id,
                                     const std::filesystem::path& file_path) = 0;

  // Records the notes metadata document (keyed by identity ids): the shared definitions, and the
  // entry of every folder and note inside a linked workspace; an entry that left the document is
  // recorded as {}. "Metadata must be an object." when it is not one.
  virtual Status record_metadata_changes(const LibraryContext& library, const json& metadata) = 0;

  // Asks for one background sync pass `delay` after the newest of a burst of requests, `message`
  // going to the page as a sync debug line; the rescan flag of a request still waiting is kept.
  // Returns at once; the pass runs later, off the caller's thread, unless the slot was emptied
  // (the watchers restarted) or a newer request took its place meanwhile.
  virtual void schedule_background_sync_after(const LibraryContext& library,
                                              std::shared_ptr<AppHandle> app,
                                              std::shared_ptr<BackgroundSyncSlot> slot,
                                              bool scan_local_folders,
                                              std::chrono::milliseconds delay,
                                              const std::string& message) = 0;

  // For a folder just created in a watched root: 15 s and again 60 s later, if the folder is
  // still there, not suppressed and inside a linked workspace, writes "Rechecking copied folder
  // {} for remaining files." and asks for a sync with a rescan, so that files still being copied
  // in are not missed. Returns at once.
  virtual void schedule_workspace_import_rechecks(const LibraryContext& library,
                                                  std::shared_ptr<AppHandle> app,
                                                  std::shared_ptr<BackgroundSyncSlot> slot,
                                                  const std::filesystem::path& folder) = 0;
};

}  // namespace kestova
