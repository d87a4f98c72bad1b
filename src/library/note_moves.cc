/*
 * Moves one note to another folder in a fixed order: the checks, the rename to a free name, the
 * rewriting of relative links, the identity, then the summary and the sync request. The name the
 * note ends up with is known only after the rename, so the later steps work with the path it
 * returns.
 */
#include "library/note_moves.h"

#include <string>

#include <sys/stat.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/identity_store.h"
#include "library/note_file_io.h"
#include "library/note_summaries.h"
#include "library/note_watchers.h"
#include "library/roots.h"

namespace kestova {
namespace {

constexpr int kMaxNumberedName = 9999;

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file name without its extension; a name whose only dot leads it is all stem.
std::optional<std::string> file_stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  // Cut at the last dot: "Plan.v2.md" gives "Plan.v2", while ".md" stays whole, since cutting at 0
  // would leave nothing.
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty()) return std::nullopt;
  return stem;
}

}  // namespace

Result<MarkdownFile> move_note(const std::shared_ptr<AppHandle>& app, const LibraryContext& library,
                               WatchState& watch_state, const MoveNoteRequest& request) {
  auto note = resolve_notes_path(library.data_dir, request.file_path);
  if (!note.ok()) return note.error();
  const auto& target_text = request.target_folder_path;
  if (!target_text.ok()) return target_text.error();
  auto target = resolve_notes_path(library.data_dir, *target_text);
  if (!target.ok()) return target.error();

  if (!is_markdown_path(*note) || !is_folder(*target)) {
    return fail("Only Markdown files can be moved into folders.");
  }
  const auto old_folder = path_parent(*note);
  if (const Status regular = check_regular_file(*note); !regular.ok()) {
    return fail(regular.message());
  }
  // Leaves before the rename, which would find "Plan.md" taken by the note itself and turn it into
  // "Plan 2.md".
  if (old_folder && paths_equal(*old_folder, *target)) return build_markdown_file(library, *note);
  const bool from_tutorial = is_in_tutorial_folder(library.data_dir, *note);
  const bool into_tutorial = is_in_tutorial_folder(library.data_dir, *target);
  if (from_tutorial && !into_tutorial) {
    return fail("Tutorial notes can only be moved within the tutorial.");
  }
  if (!from_tutorial && into_tutorial) {
    return fail(kOutsideNoteIntoTutorial);
  }
  const auto name = path_file_name(*note);
  if (!old_folder || !name) return fail(kInvalidNotePath);
  std::string stem = "Untitled";
  if (const auto s = file_stem(*name); s && is_valid_utf8(*s)) stem = *s;

  remember_app_write(library, *note);
  // Tries the note's own name unchanged, then numbered ones: with "Plan.md" taken in the target, n
  // = 2 gives "Plan 2.md". The last callback marks candidates as own writes, because which name is
  // free is not known in advance.
  auto moved = rename_to_free_name(
      *note,
      [&](int n) { return *target / (n == 1 ? *name : stem + " " + std::to_string(n) + ".md"); },
      kMaxNumberedName, [&](const fs::path& candidate) { remember_app_write(library, candidate); });
  if (!moved.ok()) return moved.error();
  if (!moved->has_value()) return fail("Could not find an available note name.");
  const fs::path destination = **moved;

  const auto new_folder = path_parent(destination);
  if (!new_folder) return fail(kInvalidNotePath);
  // Done after the rename, so that a refused move leaves the note's text untouched.
  if (const Status rewritten = rewrite_links_of_moved_note(destination, *old_folder, *new_folder);
      !rewritten.ok()) {
    return fail(rewritten.message());
  }
  if (const Status identity = move_note_identity(library, *note, destination); !identity.ok()) {
    return fail(identity.message());
  }
  remember_app_write(library, *note);
  // Marked again because the link rewrite may have written the note since its first mark.
  remember_app_write(library, destination);
  emit_note_moved_by_app(*app, *note, destination);
  auto summary = build_markdown_file(library, destination);
  if (!summary.ok()) return summary;
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return summary;
}

}  // namespace kestova
