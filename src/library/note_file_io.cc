/*
 * Reads, replaces and renames note files, and queues the sync pass that follows a change. Writes
 * end in write_file_atomically once the path has been checked and a link resolved.
 * rewrite_links_of_moved_note combines reading and writing for a note already at its new place,
 * while rename_to_free_name leaves the text alone.
 */
#include "library/note_file_io.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/utf8.h"
#include "library/link_rewrite.h"
#include "library/rename_no_replace.h"
#include "library/sync_services.h"

namespace kestova {

namespace {}  // namespace

Result<std::string> read_note_text(const fs::path& note, size_t max_bytes) {
  auto bytes = read_file_bytes(note, max_bytes);
  if (!bytes.ok()) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(errno_text(EILSEQ));
  return bytes;
}

Status write_note_text(const fs::path& note, std::string_view text,
                       const std::function<Status()>& before_replacing) {
  struct stat st;
  // A pipe or device named like a note is left alone rather than replaced by a file.
  if (::stat(note.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(kNotARegularFile);
  }
  // The rename below needs only the folder's permission: a note its owner made read-only would be
  // replaced behind their back. Asked with the effective ids, as the write itself would be.
  if (::faccessat(AT_FDCWD, note.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS)) {
    return fail(kNoteNotWritable);
  }
  if (::lstat(note.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    // The resolved path makes the replacement land on the linked file; with the link's own path
    // the link itself would be replaced. realpath fails for a dangling link, which then goes to
    // the write below.
    if (::realpath(note.c_str(), target) != nullptr) {
      return write_file_atomically(fs::path(target), text, before_replacing);
    }
  }
  return write_file_atomically(note, text, before_replacing);
}

double note_mtime_ms(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // For example, 2 s and 500,000,000 ns give (2 + 0.5) * 1000 = 2500.
  return (static_cast<double>(st.st_mtim.tv_sec) +
          static_cast<double>(st.st_mtim.tv_nsec) / 1'000'000'000.0) *
         1000.0;
}

Status rewrite_links_of_moved_note(const fs::path& note, const fs::path& old_folder,
                                   const fs::path& new_folder) {
  auto text = read_note_text(note);
  if (!text.ok()) return text.status();
  const std::string rewritten = rewrite_relative_links(*text, old_folder, new_folder);
  // An unchanged text is not written, so the note keeps its modification time.
  if (rewritten == *text) return Status::Ok();
  return write_note_text(note, rewritten);
}

Result<std::optional<fs::path>> rename_to_free_name(
    const fs::path& from, const std::function<fs::path(int counter)>& candidate, int last,
    const std::function<void(const fs::path&)>& before) {
  for (int counter = 1; counter >= 1 && counter <= last; ++counter) {
    const fs::path target = candidate(counter);
    struct stat st;
    // stat is only a first look: a name taken after it, or held by a dangling link it reports as
    // missing, makes the rename answer file_exists, and the next counter is tried.
    if (::stat(target.c_str(), &st) != 0) {
      before(target);
      const std::error_code error = rename_no_replace(from, target);
      if (!error) return std::optional<fs::path>(target);
      if (error != std::errc::file_exists) return fail(error_text(error));
    }
    // Leaving before the increment keeps counter from overflowing when last is INT_MAX.
    if (counter == last) break;
  }
  return std::optional<fs::path>();
}

void schedule_local_change_sync(const std::shared_ptr<AppHandle>& app,
                                const LibraryContext& library, WatchState& watch_state,
                                bool scan_local_folders) {
  library.sync->schedule_background_sync_after(library, app, watch_state.background_sync_request,
                                               scan_local_folders, kLocalChangeDelay,
                                               kLocalChangeQueued);
}

}  // namespace kestova
