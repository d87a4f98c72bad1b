/*
 * Reads and changes single Markdown notes on disk for the page, and keeps the identity store, the
 * watcher and sync in step with what was changed. A command resolves and checks the page's path,
 * acts on the file, then updates the records that depend on it and asks for a sync pass. The
 * records follow the disk, so a refused save, rename or removal leaves identities as they were.
 * Reading can write too, when it splits a conflict left in the text. No state is held here between
 * calls.
 */
#include "library/note_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "base/whitespace.h"
#include "library/conflict_markers.h"
#include "library/file_names.h"
#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_file_io.h"
#include "library/note_summaries.h"
#include "library/note_watchers.h"
#include "library/own_writes.h"
#include "library/rename_no_replace.h"
#include "library/roots.h"

namespace kestova {
namespace {

constexpr int kMaxUntitledNumber = 9999;

// Any failure of stat counts as absent, so a dangling link or a folder that may not be searched
// also answers false. The answer is a first look; the exclusive open or the no-replace rename that
// follows has the last word.
bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Conflict blocks are split only where a sync can have written them: in a workspace linked to
// iCloud, and not in fenced code, where a note about version control merely shows markers.
bool holds_conflict_to_split(const LibraryContext& library, const fs::path& note,
                             std::string_view text) {
  const auto block = find_conflict_block(text);
  if (!block || conflict_block_in_fenced_code(text, *block)) return false;
  const auto workspace = synced_workspace_id_for_path(library, note);
  // A failed lookup counts as not linked: the note is then read with its markers instead of the
  // read failing.
  return workspace.ok() && workspace->has_value();
}

bool is_valid_new_note_name(std::string_view name) {
  // The length 3 is given because the set ends in a NUL, which would otherwise end the literal and
  // drop out of the search.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         !name.starts_with('.');
}

bool ends_with_md_ignore_case(std::string_view name) {
  // Without this check size() - 3 would wrap around for a shorter name and substr would throw. The
  // name ".md" itself passes.
  if (name.size() < 3) return false;
  const std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

// False when the note is missing or holds `expected` or `content`; true when it holds anything
// else, including bytes that cannot be read (they are not what the page last saw).
bool changed_since_seen(const fs::path& note, std::string_view expected, std::string_view content) {
  struct stat st;
  // A missing note has no text to lose, so the save may create it. Other failures, such as denied
  // access, count as a change because nothing can be compared.
  if (::stat(note.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  const auto size = static_cast<uint64_t>(st.st_size);
  // A differing size settles it without reading: with 10 bytes expected and 12 to write, a file of
  // 11 bytes has changed, while one of 12 must still be compared.
  if (size != expected.size() && size != content.size()) return true;
  auto bytes = read_file_bytes(note, std::max(expected.size(), content.size()));
  if (!bytes.ok()) return true;
  // Finding `content` already there is accepted so that a save can be repeated: if an earlier try
  // replaced the note and failed at a later step, the page may still send the old expected text.
  return *bytes != expected && *bytes != content;
}

}  // namespace

Result<std::string> read_file(const LibraryContext& library, const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  if (!is_markdown_path(*note)) {
    return fail("Only Markdown files can be read: " + path_text(*note));
  }
  auto text = read_note_text(*note, kMaxEditableNoteBytes);
  if (!text.ok() && text.message() == kFileTooLarge) {
    return fail("Could not read " + path_text(*note) + ": " + kNoteTooLargeToEdit);
  }
  if (!text.ok()) {
    return fail("Could not read " + path_text(*note) + ": " + text.message());
  }
  if (!holds_conflict_to_split(library, *note, *text)) return text;
  auto conflict = parse_conflict_markers(*text);
  if (!conflict) return text;

  // The conflict is kept before the note loses its markers, so that no failure can lose a side.
  suppress_watch_events(library, *note, conflict->local);
  // If storing fails the markers are still in the note, so the next read finds the block and tries
  // the split again.
  const Status stored = store_note_conflict(library, *note, *conflict);
  if (!stored.ok()) return fail(stored.message());
  const Status written = write_note_text(*note, conflict->local);
  if (!written.ok()) return fail(written.message());
  return std::move(conflict->local);
}

Result<bool> write_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                        WatchState& watch_state, const WriteFileRequest& request) {
  auto note = resolve_notes_path(library.data_dir, request.file_path);
  if (!note.ok()) return note.error();
  if (!is_markdown_path(*note)) return fail("Only Markdown files can be written.");
  const auto& content = request.content;
  if (!content.ok()) return content.error();
  // Looked at again once the new text is on disk, just before it replaces the note: a program
  // that saves the note while this write is under way (the flush can take a while) would
  // otherwise lose its change without a word.
  std::function<Status()> still_as_seen;
  if (request.expected_content) {
    const auto& expected = *request.expected_content;
    if (!expected.ok()) return expected.error();
    // Holds references to this call's locals and to the request, so it must not be kept beyond
    // this call.
    still_as_seen = [&note, &expected, &content]() -> Status {
      if (changed_since_seen(*note, *expected, *content)) return fail(kNoteChangedOnDisk);
      return Status::Ok();
    };
    // This first look refuses an outdated save before the path is marked as an own write.
    if (Status seen = still_as_seen(); !seen.ok()) return fail(seen.message());
  }

  remember_app_write(library, *note, *content);
  if (const Status written = write_note_text(*note, *content, still_as_seen); !written.ok()) {
    return fail(written.message());
  }
  // Asked before the conflict is cleared: afterwards the entry is gone and the change could not be
  // recorded as resolving one.
  const bool resolves_conflict = load_note_conflicts(library.data_dir).contains(path_text(*note));
  if (const Status cleared = clear_note_conflict(library, *note); !cleared.ok()) {
    return fail(cleared.message());
  }
  auto note_id = identity_for_path(library, IdentityKind::kNote, *note);
  if (!note_id.ok()) return note_id.error();
  auto workspace = synced_workspace_id_for_path(library, *note);
  if (!workspace.ok()) return workspace.error();
  const auto folder = path_parent(*note);
  if (!folder) return fail(kInvalidNotePath);
  auto folder_id = identity_for_path(library, IdentityKind::kFolder, *folder);
  if (!folder_id.ok()) return folder_id.error();
  std::string text_json;
  // The text is needed as JSON just for a note in a synced workspace, so the escaping, which can
  // fail, is skipped for others.
  if (*workspace) {
    auto escaped = json_string_of_text(*content);
    if (!escaped.ok()) return escaped.error();
    text_json = std::move(*escaped);
  }
  NoteChange change{*note_id, *workspace, *folder_id, *note, text_json};
  change.resolves_conflict = resolves_conflict;
  const Status recorded =
      library.sync->record_note_changes(library, std::span(&change, 1), nullptr).front();
  if (!recorded.ok()) return fail(recorded.message());
  remember_app_write(library, *note, *content);

  json payload = json::object();
  payload["path"] = path_text(*note);
  payload["content"] = *content;
  payload["mtimeMs"] = note_mtime_ms(*note);
  app->emit(kNoteContentSavedEvent, payload);
  // No folder scan is requested, since this change was recorded above; the commands that add,
  // rename or remove a note do ask for one.
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/false);
  return true;
}

// Tries names in turn until one can be created: with "Untitled.md" and "Untitled 2.md" present, n
// = 1 and 2 are skipped and "Untitled 3.md" is created.
Result<MarkdownFile> create_note(const std::shared_ptr<AppHandle>& app,
                                 const LibraryContext& library, WatchState& watch_state,
                                 const std::string& folder_path) {
  auto folder = resolve_notes_path(library.data_dir, folder_path);
  if (!folder.ok()) return folder.error();

  std::optional<fs::path> created;
  for (int n = 1; n <= kMaxUntitledNumber && !created; ++n) {
    const fs::path candidate =
        *folder / (n == 1 ? std::string("Untitled.md") : "Untitled " + std::to_string(n) + ".md");
    // Skipping a taken name here also keeps another note's path from being marked as an own write,
    // which could hide a real change to it from the watcher.
    if (exists_following_links(candidate)) continue;
    remember_app_write(library, candidate);
    // Exclusive creation: a note that appeared since the look, or a dangling link, is never
    // written through; the next name is tried instead.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(errno_text(errno));
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    created = candidate;
  }
  if (!created) return fail("Could not find an available note name.");

  remember_app_write(library, *created);
  auto summary = build_markdown_file(library, *created);
  if (!summary.ok()) return summary;
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return summary;
}

// Checks the name and the file first, then renames, moves the identity and builds the summary at
// the new path. When the target equals the present path, the rename and the event are skipped but
// the other steps still run, so the caller gets a summary as usual.
Result<MarkdownFile> rename_note(const std::shared_ptr<AppHandle>& app,
                                 const LibraryContext& library, WatchState& watch_state,
                                 const RenameNoteRequest& request) {
  auto note = resolve_notes_path(library.data_dir, request.file_path);
  if (!note.ok()) return note.error();
  const auto& requested_name = request.file_name;
  if (!requested_name.ok()) return requested_name.error();

  const std::string_view name = trim_whitespace(*requested_name);
  // A name starting with "." would hide the note from every list; "." and ".." are among them.
  if (!is_markdown_path(*note) || !is_valid_new_note_name(name)) {
    return fail("Invalid Markdown file name.");
  }
  const auto folder = path_parent(*note);
  if (!folder) return fail(kInvalidNotePath);
  // "Plan" becomes "Plan.md", "Plan.MD" stays as it is, and "Plan.txt" becomes "Plan.txt.md".
  const std::string file_name =
      ends_with_md_ignore_case(name) ? std::string(name) : std::string(name) + ".md";
  const fs::path target = *folder / file_name;
  const bool same = paths_equal(target, *note);
  constexpr char kTaken[] = "A note with that name already exists.";
  if (!same && exists_following_links(target)) return fail(kTaken);

  // Only a note is renamed: a pipe or device named like one would be renamed and then hold
  // the summary's read.
  if (const Status regular = check_regular_file(*note); !regular.ok()) {
    return fail(regular.message());
  }
  remember_app_write(library, *note);
  remember_app_write(library, target);
  if (!same) {
    // The name can be taken between the look above and this call, so the rename itself has to
    // refuse it, and that refusal gets the same message.
    if (const std::error_code error = rename_no_replace(*note, target)) {
      return fail(error == std::errc::file_exists ? kTaken : error_text(error));
    }
  }
  // The identity follows once the rename has succeeded; moved earlier, it would point at a path
  // without the note if the rename failed.
  if (const Status moved = move_note_identity(library, *note, target); !moved.ok()) {
    return fail(moved.message());
  }
  remember_app_write(library, *note);
  remember_app_write(library, target);
  if (!same) emit_note_moved_by_app(*app, *note, target);
  auto summary = build_markdown_file(library, target);
  if (!summary.ok()) return summary;
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return summary;
}

Result<MarkdownFile> duplicate_note(const std::shared_ptr<AppHandle>& app,
                                    const LibraryContext& library, WatchState& watch_state,
                                    const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  struct stat st;
  if (::stat(note->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !is_markdown_path(*note) ||
      is_in_recently_deleted_folder(library.data_dir, *note)) {
    return fail("Only active Markdown notes can be duplicated.");
  }
  const auto folder = path_parent(*note);
  if (!folder) return fail(kInvalidNotePath);
  const auto name = path_file_name(*note);
  const fs::path wanted = name && is_valid_utf8(*name) ? *name : "Untitled.md";

  remember_app_write(library, *note);
  // This is a forecast of the copy's name. The copy picks its name itself and may land on another
  // if a file appears meanwhile, so the real path is marked once it is known.
  remember_app_write(library, available_file_name(*folder, wanted));
  auto copy = copy_to_available_file(*note, *folder, wanted);
  if (!copy.ok()) return copy.error();
  remember_app_write(library, *copy);
  auto summary = build_markdown_file(library, *copy);
  if (!summary.ok()) return summary;
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return summary;
}

Result<bool> delete_empty_file(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               WatchState& watch_state, const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  if (!is_markdown_path(*note)) return fail("Only Markdown files can be deleted.");
  auto text = read_note_text(*note);
  if (!text.ok()) return text.error();
  // One line feed or space is enough to keep the note; nothing is trimmed first.
  if (!text->empty()) return false;

  remember_app_write(library, *note);
  if (::unlink(note->c_str()) != 0) return fail(errno_text(errno));
  // Forgotten after the removal, so a note that could not be unlinked keeps its identifier.
  if (const Status forgot = forget_note_identity(library, *note); !forgot.ok()) {
    return fail(forgot.message());
  }
  remember_app_write(library, *note);
  emit_note_moved_by_app(*app, *note, std::nullopt);
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return true;
}

}  // namespace kestova
