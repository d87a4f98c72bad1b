/*
 * Asks the kernel about the note's folder first and then about the note itself.
 */
#include "library/note_access.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/paths.h"
#include "library/roots.h"

namespace kestova {

Result<bool> note_is_writable(const LibraryContext& library, const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  if (!is_markdown_path(*note)) return fail("Only Markdown files can be written.");
  const auto may = [](const fs::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
  };
  if (!may(note->parent_path(), W_OK | X_OK)) return false;
  // errno is read only after the second faccessat has failed, so it belongs to the note, not the
  // folder.
  return may(*note, W_OK) || errno == ENOENT;
}

}  // namespace kestova
