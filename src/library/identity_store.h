// The identity store: stable identifiers for every folder, note and asset inside the configured
// roots, keyed by absolute path text, and the links from local roots to iCloud workspaces. The
// sync engine names everything it uploads by these identifiers.
//
// The store is one document, workspace-identities.json, read once at start-up (open_library)
// and then held in memory behind one mutex for the life of the process; every change is written
// while the mutex is held. A change rewrites the whole file, except new identifiers in a large
// store: those are appended to a journal beside it (identity_journal.h), which the next start
// folds into the file, as does a whole write whenever the journal grows as large as the store. A
// key is the path exactly as the caller passes it, as text (ill-formed UTF-8 replaced by U+FFFD):
// no canonicalisation, so /r/a and /r/a/ differ.
//
// Threads: every operation may be called from any thread. The store's mutex is always the
// innermost lock: no operation takes another lock while holding it (the root list is read before
// locking). An operation that fails abnormally while holding it leaves the store broken for the
// rest of the process; every later operation then answers kReadMessage or kUpdateMessage.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "base/store_lock.h"

namespace kestova {

namespace fs = std::filesystem;

struct LibraryContext;

inline constexpr char kIdentityStoreFile[] = "workspace-identities.json";

// Which map of the store an operation uses; the values are those of the stored document's users.
enum class IdentityKind : uint8_t { kWorkspace = 0, kFolder = 1, kNote = 2, kAsset = 3 };

// The document of workspace-identities.json.
struct IdentityDocument {
  uint8_t schema_version = 0;  // 2 after any change made here; as read until then
  std::map<std::string, std::string> synced_workspaces;  // linked root -> iCloud workspace id
  std::map<std::string, std::string> workspaces;         // carried unchanged; nothing uses it
  std::map<std::string, std::string> folders;
  std::map<std::string, std::string> notes;
  std::map<std::string, std::string> assets;

  bool operator==(const IdentityDocument&) const = default;
};

// The document of `text`, or nothing when it is not exactly one JSON object (trailing whitespace
// allowed) whose "schemaVersion" is an integer from 0 to 255 and whose five maps are objects of
// strings, with no top-level member given twice. Unknown members are ignored; a missing member
// takes its default; inside one map a repeated key keeps its last value.
std::optional<IdentityDocument> parse_identity_document(std::string_view text);

// The document as a JSON object with its six members.
json identity_store_to_json(const IdentityDocument& document);

// The process's one identity store. Shared by every copy of LibraryContext; only the operations
// below reach its contents.
class IdentityStore {
 public:
  static constexpr char kReadMessage[] = "Could not read workspace identities.";
  static constexpr char kUpdateMessage[] = "Could not update workspace identities.";

  // An empty store that has never been saved.
  IdentityStore() = default;
  // `set_aside_before_save`: the file on disk could not be read as a valid document and is to
  // be renamed aside before the first save replaces it.
  IdentityStore(IdentityDocument document, bool set_aside_before_save)
      : document_(std::move(document)), set_aside_before_save_(set_aside_before_save) {}
  IdentityStore(const IdentityStore&) = delete;
  IdentityStore& operator=(const IdentityStore&) = delete;

  // A copy of the document as it is in memory.
  Result<IdentityDocument> snapshot() const;

  // A number that grows whenever an operation may have removed an entry or changed what one
  // holds; entering new entries leaves it alone. While it holds, an identifier looked up
  // before is still the one of its path.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Test hook: the next operation that takes the lock fails abnormally inside it, as an
  // unexpected failure would, and leaves the store broken.
  void TEST_fail_next_operation() { lock_.TEST_fail_next_operation(); }

  // A store of fewer entries than this writes new identifiers into the file itself: rewriting
  // a small file costs no more than a journal.
  static constexpr size_t kJournalFrom = 2000;
  // Test hook: journal new identifiers from `entries` stored entries on.
  void TEST_journal_from(size_t entries);

 private:
  friend class IdentityStoreAccess;

  mutable StoreLock lock_;
  // State below is guarded by lock_.
  IdentityDocument document_;
  bool set_aside_before_save_ = false;
  // The digest of the file as this process last read or wrote it; nothing while that is
  // unknown (no file, one set aside), when the next change is written whole.
  std::optional<std::string> file_digest_;
  bool journal_started_ = false;  // the journal extends the file of file_digest_
  size_t journal_entries_ = 0;    // entries in the journal since its header
  size_t journal_from_ = kJournalFrom;
  // Moved under lock_ by every operation but those that only enter new identifiers. Each
  // store starts far from every other, so that a number never names two stores' contents.
  static uint64_t first_generation();
  std::atomic<uint64_t> generation_{first_generation()};
};

// The store read from `data_dir`/workspace-identities.json. A missing file gives an empty store;
// a file that cannot be read or is not a valid document also gives an empty store, which keeps
// the file aside (renamed to "workspace-identities.json.invalid-{unix ms}") just before its first
// save, so that the identifiers it held are not lost without a trace. The identifiers of a
// journal that extends the file are entered and the file written whole, which drops the journal
// (kept as it is when that write fails). Never fails.
std::shared_ptr<IdentityStore> load_identity_store(const fs::path& data_dir);

// The identifier of `path` in the map of `kind` (folder, note or asset). When the map holds
// none, a new UUID v4 is entered and the file saved before it is returned; a failed save returns
// its error text but keeps the new entry in memory, so the next call returns it without writing.
// kUpdateMessage when the store is broken or `kind` is the workspace kind.
Result<std::string> identity_for_path(const LibraryContext& library, IdentityKind kind,
                                      const fs::path& path);

// One path of a batch and the map it belongs to (folder, note or asset).
struct IdentityKey {
  IdentityKind kind = IdentityKind::kFolder;
  fs::path path;
};

// identity_for_path for every key, in order, under one lock and with at most one write: a
// listing of many new notes saves the file once, not once per note (the file ends the same).
// A key given twice gets the same identifier both times. When that one save fails, every key
// that got a new identifier answers the save's text (the new entries stay in memory, as with
// identity_for_path) and the others their identifier. kUpdateMessage for a workspace-kind key,
// and for every key when the store is broken.
std::vector<Result<std::string>> identities_for_paths(const LibraryContext& library,
                                                      std::span<const IdentityKey> keys);

// The path whose entry in the map of `kind` holds `id` (for the workspace kind, the root linked
// to that iCloud workspace), or nothing. Never writes. kReadMessage when broken.
Result<std::optional<fs::path>> path_for_identity(const LibraryContext& library, IdentityKind kind,
                                                  const std::string& id);

// Moves a note's identifier from `old_path` to `new_path`, replacing what `new_path` held. When
// `old_path` had none, `new_path` gets a fresh one (even if it held one before). Writes only
// when `new_path`'s identifier changes.
Status move_note_identity(const LibraryContext& library, const fs::path& old_path,
                          const fs::path& new_path);

// Removes the note entry of `path`; writes only when there was one.
Status forget_note_identity(const LibraryContext& library, const fs::path& path);

// Removes every entry of the map of `kind` whose identifier is `id` (for the workspace kind this
// unlinks every root linked to that workspace); writes only when something was removed.
Status forget_identity(const LibraryContext& library, IdentityKind kind, const std::string& id);

// Re-keys every folder, note and asset entry at or below `old_folder` to the same place below
// `new_folder`, overwriting entries already there. A folder without an identifier gets one first,
// so it always arrives with one. Always writes.
Status move_folder_identities(const LibraryContext& library, const fs::path& old_folder,
                              const fs::path& new_folder);

// Removes every folder, note and asset entry at or below `folder` (links are kept); writes only
// when something was removed.
Status forget_identities_under(const LibraryContext& library, const fs::path& folder);

// The iCloud workspace of `path`: the workspace linked to the deepest configured root that
// contains it (configured_root_for_path). Nothing when no root contains it or that root is not
// linked, even if an outer root is. kReadMessage when broken.
Result<std::optional<std::string>> synced_workspace_id_for_path(const LibraryContext& library,
                                                                const fs::path& path);

// synced_workspace_id_for_path for every path, in order, reading the root list once and taking
// the lock once. kReadMessage when broken.
Result<std::vector<std::optional<std::string>>> synced_workspace_ids_for_paths(
    const LibraryContext& library, std::span<const fs::path> list);

// The workspaces linked to roots that are still configured. Links of roots no longer configured
// are left out but stay stored. kReadMessage when broken.
Result<std::set<std::string>> linked_workspace_ids(const LibraryContext& library);

// Links `root` to `workspace_id`. Already linked to it: success without writing. Errors: "That
// local root is already linked to a different iCloud workspace."; "This iCloud workspace is
// already linked to {root} on this device." when a configured root holds the link (a link held by
// a root no longer configured is moved instead); kUpdateMessage when broken; the save's text.
Status link_workspace_root(const LibraryContext& library, const std::string& workspace_id,
                           const fs::path& root);

// The identifier held by `path` in the map of `kind`, or nothing; creates nothing.
// kReadMessage when broken.
Result<std::optional<std::string>> find_identity(const LibraryContext& library, IdentityKind kind,
                                                 const fs::path& path);

// Gives `path` the identifier `id`, taking it from any other path that held it. Without
// `replace`, a path that holds another identifier refuses with "The synced item conflicts with
// a different local item at the same path." and nothing changes; a path that already holds `id`
// writes nothing.
Status bind_identity(const LibraryContext& library, IdentityKind kind, const fs::path& path,
                     const std::string& id, bool replace);

}  // namespace kestova
