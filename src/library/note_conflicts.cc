/*
 * Keeps a JSON map from a note's path text to the three texts of its conflict. Storing and
 * clearing load the map, change one entry and save it while holding one mutex; the load and save
 * functions take no lock themselves, so code here that changes the map must hold it.
 * get_note_conflict reads without the lock and takes it only to drop an entry the note no longer
 * matches.
 */
#include "library/note_conflicts.h"

#include <cerrno>
#include <mutex>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/conflict_markers.h"
#include "library/roots.h"

namespace kestova {

namespace {

// Serialises every read-change-write of the conflicts file in this process.
std::mutex& conflicts_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

json note_conflict_to_json(const StoredNoteConflict& conflict) {
  return json{{"local", conflict.local}, {"base", conflict.base}, {"incoming", conflict.incoming}};
}

std::optional<StoredNoteConflict> note_conflict_from_json(const json& value) {
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    for (const auto& part : value) {
      if (!part.is_string()) return std::nullopt;
    }
    return StoredNoteConflict{value[0], value[1], value[2]};
  }
  if (!value.is_object()) return std::nullopt;
  StoredNoteConflict conflict;
  const std::pair<const char*, std::string*> parts[] = {
      {"local", &conflict.local}, {"base", &conflict.base}, {"incoming", &conflict.incoming}};
  // The pointers lead into the local conflict, so the loop fills it directly; one missing or
  // non-string member discards what was filled so far.
  for (const auto& [key, out] : parts) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return conflict;
}

NoteConflictMap load_note_conflicts(const std::filesystem::path& data_dir) {
  const json value =
      read_app_json(data_dir, kNoteConflictsFile, json::object(), StateShape::kLikeFallback);
  NoteConflictMap out;
  if (!value.is_object()) return out;
  for (const auto& [path, entry] : value.items()) {
    auto conflict = note_conflict_from_json(entry);
    if (!conflict) return {};
    out.emplace(path, std::move(*conflict));
  }
  return out;
}

Status save_note_conflicts(const LibraryContext& library, const NoteConflictMap& conflicts) {
  json value = json::object();
  for (const auto& [path, conflict] : conflicts) value[path] = note_conflict_to_json(conflict);
  return write_app_json(library.data_dir, kNoteConflictsFile, value);
}

Status store_note_conflict(const LibraryContext& library, const std::filesystem::path& note_path,
                           const StoredNoteConflict& conflict) {
  // Held from load to save: if two threads both loaded {a}, one adding b and the other c, the
  // later save would lose the first one's entry.
  std::lock_guard lock(conflicts_file_mutex());
  NoteConflictMap conflicts = load_note_conflicts(library.data_dir);
  conflicts[path_text(note_path)] = conflict;
  return save_note_conflicts(library, conflicts);
}

Status clear_note_conflict(const LibraryContext& library, const std::filesystem::path& note_path) {
  std::lock_guard lock(conflicts_file_mutex());
  NoteConflictMap conflicts = load_note_conflicts(library.data_dir);
  if (conflicts.erase(path_text(note_path)) == 0) return {};
  return save_note_conflicts(library, conflicts);
}

std::optional<StoredNoteConflict> parse_conflict_markers(std::string_view text) {
  const auto block = find_conflict_block(text);
  if (!block) return std::nullopt;
  const auto part = [&](size_t begin, size_t end) { return text.substr(begin, end - begin); };
  const std::string_view prefix = text.substr(0, block->open);
  const std::string_view suffix = text.substr(block->end);
  const std::string_view upper = part(block->upper_begin, block->base_marker);
  const std::string_view lower = part(block->lower_begin, block->close);
  const std::string_view base = part(block->base_begin, block->separator);
  const auto around = [&](std::string_view middle) {
    std::string out(prefix);
    out += middle;
    out += suffix;
    return out;
  };
  // The upper side is the incoming text and the lower the local one. With line a before the block,
  // U as upper side, B as base, L as lower side and b after it, the results are local aLb, base
  // aBb and incoming aUb.
  return StoredNoteConflict{around(lower), around(base), around(upper)};
}

Result<std::optional<StoredNoteConflict>> get_note_conflict(const LibraryContext& library,
                                                            const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  if (!is_markdown_path(*note)) return fail("Only Markdown note conflicts can be read.");

  const std::string key = path_text(*note);
  auto conflicts = load_note_conflicts(library.data_dir);
  const auto entry = conflicts.find(key);
  if (entry == conflicts.end()) return std::optional<StoredNoteConflict>();
  // Copied because the reload below replaces the map and would leave entry dangling; the copy is
  // also what the reloaded entry is compared with.
  const StoredNoteConflict conflict = entry->second;

  auto text = read_file_bytes(*note);
  // Bad UTF-8 is turned into an ordinary read failure, so both reach the same message below.
  if (text.ok() && !is_valid_utf8(*text)) text = fail(errno_text(EILSEQ));
  if (!text.ok()) {
    return fail("Could not read " + key + " while checking its conflict: " + text.message());
  }
  if (*text == conflict.local || *text == conflict.incoming) {
    return std::optional<StoredNoteConflict>(conflict);
  }

  // The map read above may be outdated, and saving it would undo entries stored since, so it is
  // loaded again under the lock. clear_note_conflict cannot be called from here: it would lock the
  // same non-recursive mutex twice.
  std::lock_guard lock(conflicts_file_mutex());
  conflicts = load_note_conflicts(library.data_dir);
  const auto current = conflicts.find(key);
  // Only the stale entry goes: a conflict stored for the note since it was read stays.
  if (current == conflicts.end() || !(current->second == conflict)) {
    return std::optional<StoredNoteConflict>();
  }
  conflicts.erase(current);
  const Status saved = save_note_conflicts(library, conflicts);
  if (!saved.ok()) return fail(saved.message());
  return std::optional<StoredNoteConflict>();
}

}  // namespace kestova
