// The state one apply_remote_workspace call hands from step to step, and the steps that
// remote_apply.cc and remote_assets.cc share. Internal to src/download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "download/note_revisions.h"
#include "download/record_mirror.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"

namespace kestova::remote_apply {

namespace fs = std::filesystem;

struct Context {
  SyncEngine& engine;
  const LibraryContext& library;
  const std::string& workspace_id;
  fs::path root;  // canonical
  AppHandle* app;
  const WorkspaceRecords* records;  // read afresh when null

  std::vector<std::string> deleted_folder_ids;
  std::vector<std::pair<fs::path, fs::path>> moved_from_folders;  // (old place, new place)
  // Folders this computer moved whose move still waits to go up, by workspace-relative path:
  // (where iCloud has them, where they are here).
  std::vector<std::pair<std::string, std::string>> moved_here;
  std::vector<std::string> errors;                                // attachments and item metadata
  // Folders and notes that could not be read or written: the apply goes on past each one.
  std::vector<SyncProblem> problems;

  // Items whose record this computer already applied or uploaded and has not changed since
  // (SyncRepository::settled_entities), by id: applying their record again would change
  // nothing, so a pass over a large workspace skips them.
  std::map<std::string, ConfirmedEntity> settled_folders;
  std::map<std::string, ConfirmedEntity> settled_notes;
  std::map<std::string, ConfirmedEntity> settled_assets;

  // The folders whose listing this apply changed on disk since the page was last told: a note
  // or attachment written, moved or removed in them, a subfolder made or removed.
  mutable std::set<fs::path> changed_folders;

  // `relative_path` below a folder of `moved_here`, taken to where that folder is here; nothing
  // when it lies below none.
  std::optional<std::string> placed_here(const std::string& relative_path) const;

  void debug(const std::string& line) const;
  void progress(const std::string& line) const;
  void activity(const std::string& line) const;
  // A note written or removed: the page hears of it at once (so an open note's editor learns of
  // it) and its folder's listing changed.
  void note_changed(const fs::path& note, const char* action) const;
  // Any other file written, moved or removed: its folder's listing changed.
  void file_changed(const fs::path& file) const;
  // A folder made or removed: its own listing and its parent's changed.
  void folder_changed(const fs::path& folder) const;
  // Emits "notes:folder-tree-changed" with {folders: [the changed folders' paths]} when this
  // apply changed anything since the last call, and forgets them; nothing otherwise.
  void tell_page_of_changes() const;
  // An item the apply goes on without: `item` is its workspace-relative path or record name;
  // `waiting` when the record was read and the item could not be put in place here.
  void skip(std::string item, std::string reason, bool waiting);
};

// "s" for any count but one, for the lines the pass reports.
inline const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

// The records of `record_type` of the workspace: those the context holds, else read.
Result<std::vector<CloudRecord>> workspace_records(const Context& context,
                                                   const std::string& record_type);

// True when `settled` holds `id` confirmed with the record's change tag at `path`.
bool is_settled(const std::map<std::string, ConfirmedEntity>& settled, const std::string& id,
                const CloudRecord& record, const fs::path& path);

// Refuses a path whose final name is a symbolic link: the link is the user's, never an item of
// the workspace, and is left as it is, whatever a record says of its path.
Status refuse_link(const fs::path& path);

// The failure of a write that found the file changed since the apply read it.
inline constexpr char kChangedWhileApplying[] =
    "The file changed on disk while iCloud changes were applied to it; it is kept as it is and "
    "synced again at the next pass.";

// Writes `bytes` as the file at `path` (inside the root; its folder exists) by renaming over the
// final name, after refusing a final link (refuse_link). `seen` is what the apply decided from:
// the file's bytes, or nothing when there was none. A file that holds anything else right before
// the rename was changed by someone else meanwhile (another editor saving it): it is left as it
// is and the write fails with kChangedWhileApplying, so that the change is taken up, not lost.
Status write_item_file(const Context& context, const fs::path& path, std::string_view bytes,
                       const std::optional<std::string>& seen);

// When a regular file of another item (another identifier, or none, and other bytes than
// `wanted`) stands at `path`, moves it to a free name beside it and carries its identifier
// along; answers the new path, or nothing when nothing moved.
Result<std::optional<fs::path>> move_aside_other_item(const Context& context, IdentityKind kind,
                                                      const std::string& remote_id,
                                                      const fs::path& path,
                                                      std::string_view wanted);

// The canonical form of `path`, refused with `outside` when it lies outside the root.
// Errors: the file system's text, `outside`.
Result<fs::path> canonical_inside(const Context& context, const fs::path& path,
                                  const char* outside);

// Step 5: the notes of the note list, in order; a note that fails is skipped (context.problems).
Status apply_notes(Context& context, const NoteList& list);

// Step 7: the attachments. Failures go to context.errors.
void apply_assets(Context& context);

}  // namespace kestova::remote_apply
