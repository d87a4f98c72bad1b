// What the note commands share: reading a note's text, replacing it safely, its modification time
// as the page receives it, and asking for the background sync pass that follows a change.
//
// Threads: any thread; no lock of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "library/library_context.h"
#include "library/watch_state.h"

namespace kestova {

namespace fs = std::filesystem;

// The error of a note path without a parent folder or without a name.
inline constexpr char kInvalidNotePath[] = "Invalid note path.";

// The largest note the editor is given: a larger one is refused rather than read into memory
// (and then into the page, several times over).
inline constexpr size_t kMaxEditableNoteBytes = 100u << 20;
inline constexpr char kNoteTooLargeToEdit[] =
    "The note is larger than 100 MB, more than the editor can hold.";

// The whole file as text (links followed). Errors: the system's text, EILSEQ's text when the
// bytes are not UTF-8, kFileTooLarge for a file of more than `max_bytes` bytes.
Result<std::string> read_note_text(const fs::path& note,
                                   size_t max_bytes = static_cast<size_t>(-1));

inline constexpr char kNoteNotWritable[] =
    "You may not change this note: it is read-only. Your edit was not saved.";

// Replaces the whole note with `text` so that a crash leaves the old text or the new one, never a
// torn note: the text goes to a flushed temporary file in the note's folder, which is renamed
// over the note, keeping its permission bits. A note that is a symbolic link to an existing file
// is written through to that file and stays a link; a link that leads nowhere is replaced (a write
// never creates a file wherever a dangling link points). A missing note is created; a pipe or
// device at the path is left alone and fails with kNotARegularFile, and a note the
// process may not write (its mode, a read-only file system) with kNoteNotWritable. Errors: the
// system's text (the folder missing, a folder at the path, ...); the note is then untouched.
// `before_replacing` as for write_file_atomically.
Status write_note_text(const fs::path& note, std::string_view text,
                       const std::function<Status()>& before_replacing = {});

// The modification time in milliseconds since 1970 as (s + ns / 10^9) * 1000 in double
// precision, links followed; 0 when it cannot be read or lies before 1970.
double note_mtime_ms(const fs::path& path);

// Reads the moved note at `note`, rewrites its relative links from `old_folder` to `new_folder`
// (rewrite_relative_links) and writes it back when that changed it. Errors: the read's or
// write's system text.
Status rewrite_links_of_moved_note(const fs::path& note, const fs::path& old_folder,
                                   const fs::path& new_folder);

// Renames `from` to the first of the names `candidate(1)`, `candidate(2)`, ... `candidate(last)`
// at which nothing exists, claiming it with a no-replace rename (a name taken meanwhile is passed
// over, never replaced); `before` sees each name just before it is tried. No copy is ever made,
// so a note on another volume stays where it is. Answers the new path, nothing when every name is
// taken, or the rename's system text.
Result<std::optional<fs::path>> rename_to_free_name(
    const fs::path& from, const std::function<fs::path(int counter)>& candidate, int last,
    const std::function<void(const fs::path&)>& before);

// Asks for a background sync pass in 5 s, with or without a rescan of the local folders, writing
// "Local change queued; waiting 5 seconds for more changes." as a sync debug line.
void schedule_local_change_sync(const std::shared_ptr<AppHandle>& app,
                                const LibraryContext& library, WatchState& watch_state,
                                bool scan_local_folders);

}  // namespace kestova
