// Unresolved note conflicts, kept out of the notes themselves: the note file holds one clean
// version and workspace-sync-conflicts.json keeps the three versions of its conflict under the
// note's path text until the note is saved again or no longer matches either side. The sync
// engine stores the conflicts its merges leave; saving a note that still shows markers stores
// them too, and saving it clean drops them.
//
// Every operation reads the whole file and, when it changes the map, rewrites it whole. Changes
// made by this process are serialised by one lock, so a command and a sync pass storing
// conflicts at the same moment never drop each other's entry. Safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"

namespace kestova {

inline constexpr char kNoteConflictsFile[] = "workspace-sync-conflicts.json";

// One unresolved conflict of one note: the note text as this computer has it (the text the file
// keeps), the common base both sides started from, and the text as iCloud has it.
struct StoredNoteConflict {
  std::string local;
  std::string base;
  std::string incoming;

  bool operator==(const StoredNoteConflict&) const = default;
};

using NoteConflictMap = std::map<std::string, StoredNoteConflict>;

// The conflict written as {"base", "incoming", "local"}.
json note_conflict_to_json(const StoredNoteConflict& conflict);
// A conflict read from an object holding the three string members (others ignored) or from an
// array of exactly three strings (local, base, incoming); nothing for any other value.
std::optional<StoredNoteConflict> note_conflict_from_json(const json& value);

// The stored map; empty when the file is missing, unreadable, not an object or holds any entry
// that is not a valid conflict. Never fails.
NoteConflictMap load_note_conflicts(const std::filesystem::path& data_dir);
// Writes the whole map; the writer's error text on failure (the old file then stays).
Status save_note_conflicts(const LibraryContext& library, const NoteConflictMap& conflicts);

// Keeps `conflict` under the note's path text, replacing an earlier entry.
Status store_note_conflict(const LibraryContext& library, const std::filesystem::path& note_path,
                           const StoredNoteConflict& conflict);
// Drops the note's entry; writes the file only when there was one.
Status clear_note_conflict(const LibraryContext& library, const std::filesystem::path& note_path);

// The first complete marker block of `text` ("<<<<<<< " label line, the iCloud text, optionally
// "||||||| Common base\n" and the base text, "=======\n", this computer's text, ">>>>>>> " label
// line), split into local, base and incoming, each with the text before and after the block.
// Without a base section the base is the text with the block removed. Nothing when the text holds
// no complete block. Later blocks stay unchanged in all three.
std::optional<StoredNoteConflict> parse_conflict_markers(std::string_view text);

// The command: the stored conflict of the note at `file_path`, while the note's text still equals
// its local or its incoming side; nothing when there is no entry. An entry that matches neither
// side is stale (the note was edited or resolved meanwhile) and is dropped, unless another
// conflict replaced it in the meantime. Errors: the texts of resolve_notes_path, "Only Markdown
// note conflicts can be read." (the entry is then not looked at), "Could not read {path} while
// checking its conflict: {reason}" (the note is missing, unreadable or not UTF-8), and the writer's
// text when dropping a stale entry fails.
Result<std::optional<StoredNoteConflict>> get_note_conflict(const LibraryContext& library,
                                                            const std::string& file_path);

}  // namespace kestova
