/*
 * Keeps a map from note path to the local, base and incoming texts of a conflict in one JSON file
 * of the data folder, and extracts such texts from a note that holds conflict markers. Storing and
 * clearing take the mutex, load the whole map, change one entry and write the map back. Parsing
 * markers touches neither the file nor the mutex.
 */
#include "sync/note_conflicts.h"

#include <mutex>

#include "base/paths.h"

namespace kestova {

namespace {

// Serialises every read-change-write of the conflicts file in this process.
std::mutex& conflicts_file_mutex() {
  // This mutex is not recursive, so load_note_conflicts and save_note_conflicts must not lock it:
  // they run while it is held.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

json note_conflict_to_json(const StoredNoteConflict& conflict) {
  return json{{"local", conflict.local}, {"base", conflict.base}, {"incoming", conflict.incoming}};
}

// Accepts an array of exactly three strings as well as the object note_conflict_to_json writes.
// The array is matched by position, so it must follow the struct's member order. Extra object keys
// are ignored.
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
  for (const auto& [key, out] : parts) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return conflict;
}

NoteConflictMap load_note_conflicts(const std::filesystem::path& data_dir) {
  const json value = read_app_json(data_dir, kNoteConflictsFile, json::object());
  NoteConflictMap out;
  if (!value.is_object()) return out;
  for (const auto& [path, entry] : value.items()) {
    auto conflict = note_conflict_from_json(entry);
    // One malformed entry makes the whole result empty, including entries already read.
    if (!conflict) return {};
    out.emplace(path, std::move(*conflict));
  }
  return out;
}

Status save_note_conflicts(const AppPaths& paths, const NoteConflictMap& conflicts) {
  json value = json::object();
  for (const auto& [path, conflict] : conflicts) value[path] = note_conflict_to_json(conflict);
  return write_app_json(paths.data_dir, kNoteConflictsFile, value);
}

Status store_note_conflict(const AppPaths& paths, const std::filesystem::path& note_path,
                           const StoredNoteConflict& conflict) {
  std::lock_guard lock(conflicts_file_mutex());
  NoteConflictMap conflicts = load_note_conflicts(paths.data_dir);
  conflicts[path_text(note_path)] = conflict;
  return save_note_conflicts(paths, conflicts);
}

Status clear_note_conflict(const AppPaths& paths, const std::filesystem::path& note_path) {
  std::lock_guard lock(conflicts_file_mutex());
  NoteConflictMap conflicts = load_note_conflicts(paths.data_dir);
  // Nothing was stored for this note, so the file is not rewritten.
  if (conflicts.erase(path_text(note_path)) == 0) return {};
  return save_note_conflicts(paths, conflicts);
}

// Reads only the first marked block; later ones stay in the suffix of all three texts. With "a"
// before the block, U above the base marker, B below it, L after the separator and "z" after the
// block, the result is a-L-z, a-B-z and a-U-z, in that order. Without a base marker the middle
// text is a-z.
std::optional<StoredNoteConflict> parse_conflict_markers(std::string_view text) {
  constexpr std::string_view kOpen = "<<<<<<< ";
  constexpr std::string_view kSeparator = "=======\n";
  constexpr std::string_view kClose = ">>>>>>> ";
  constexpr std::string_view kBase = "||||||| Common base\n";

  const size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t open_end = text.find('\n', open);
  if (open_end == std::string_view::npos) return std::nullopt;
  const size_t upper_begin = open_end + 1;
  const size_t separator = text.find(kSeparator, upper_begin);
  if (separator == std::string_view::npos) return std::nullopt;
  const size_t lower_begin = separator + kSeparator.size();
  const size_t close = text.find(kClose, lower_begin);
  if (close == std::string_view::npos) return std::nullopt;
  const size_t close_end = text.find('\n', close);

  const std::string_view prefix = text.substr(0, open);
  // When the closing marker ends the text without a newline, npos + 1 would wrap to 0 and make the
  // whole text the suffix.
  const std::string_view suffix =
      close_end == std::string_view::npos ? std::string_view() : text.substr(close_end + 1);
  std::string_view upper = text.substr(upper_begin, separator - upper_begin);
  const std::string_view lower = text.substr(lower_begin, close - lower_begin);
  std::string_view base;
  if (const size_t marker = upper.find(kBase); marker != std::string_view::npos) {
    base = upper.substr(marker + kBase.size());
    upper = upper.substr(0, marker);
  }
  const auto around = [&](std::string_view middle) {
    std::string out(prefix);
    out += middle;
    out += suffix;
    return out;
  };
  return StoredNoteConflict{around(lower), around(base), around(upper)};
}

}  // namespace kestova
