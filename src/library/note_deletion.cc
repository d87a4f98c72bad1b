#include "library/note_deletion.h"

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/file_names.h"
#include "library/identity_store.h"
#include "library/note_file_io.h"
#include "library/note_summaries.h"
#include "library/note_watchers.h"
#include "library/recently_deleted.h"
#include "library/rename_no_replace.h"
#include "library/roots.h"

namespace kestova {
namespace {

// The note's file name, or "Untitled.md" when it has none that is text.
fs::path wanted_name(const fs::path& note) {
  const auto name = path_file_name(note);
  return name && is_valid_utf8(*name) ? fs::path(*name) : fs::path("Untitled.md");
}

// Renames the note into `folder` under the first free candidate of its name (file_names.h).
Result<fs::path> rename_into(const fs::path& note, const fs::path& folder,
                             const std::function<void(const fs::path&)>& before) {
  const fs::path wanted = wanted_name(note);
  auto moved = rename_to_free_name(
      note, [&](int n) { return folder / file_name_candidate(wanted, n); }, INT_MAX, before);
  if (!moved.ok()) return moved.error();
  if (!moved->has_value()) return fail(errno_text(EEXIST));
  return **moved;
}

Status set_origin(const fs::path& data_dir, const fs::path& deleted, const fs::path* origin) {
  RecentlyDeletedOrigins origins = load_recently_deleted_origins(data_dir);
  if (origin != nullptr) {
    origins[path_text(deleted)] = path_text(*origin);
  } else if (origins.erase(path_text(deleted)) == 0) {
    return Status::Ok();
  }
  return save_recently_deleted_origins(data_dir, origins);
}

}  // namespace

Result<DeleteFileResult> delete_file(const std::shared_ptr<AppHandle>& app,
                                     const LibraryContext& library, WatchState& watch_state,
                                     const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  struct stat st;
  // A folder named like a note would vanish whole into the recently-deleted folder, unlisted; a
  // pipe or device would be moved there and then hold the read of its links. A link that leads
  // nowhere is still deleted.
  if (!is_markdown_path(*note) || (::stat(note->c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    return fail("Only Markdown files can be deleted.");
  }
  remember_app_write(library, *note);

  if (is_in_recently_deleted_folder(library.data_dir, *note)) {
    if (::unlink(note->c_str()) != 0) return fail(errno_text(errno));
    if (const Status forgot = forget_note_identity(library, *note); !forgot.ok()) {
      return fail(forgot.message());
    }
    if (const Status dropped = set_origin(library.data_dir, *note, nullptr); !dropped.ok()) {
      return fail(dropped.message());
    }
    remember_app_write(library, *note);
    emit_note_moved_by_app(*app, *note, std::nullopt);
    schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
    return DeleteFileResult{*note, true};
  }

  const fs::path deleted_folder = recently_deleted_folder(library.data_dir);
  std::error_code ec;
  fs::create_directories(deleted_folder, ec);
  if (ec) return fail(error_text(ec));
  const auto origin = path_parent(*note);
  if (!origin) return fail(kInvalidNotePath);
  auto target = rename_into(*note, deleted_folder, [](const fs::path&) {});
  if (!target.ok()) return target.error();

  // Without its origin entry the note would be neither listed nor restorable: record it first,
  // and put the note back when that fails.
  if (const Status recorded = set_origin(library.data_dir, *target, &*origin); !recorded.ok()) {
    // Best effort: should even this fail, the answer below still says what went wrong.
    (void)rename_no_replace(*target, *note);
    return fail(recorded.message());
  }
  if (const Status rewritten = rewrite_links_of_moved_note(*target, *origin, deleted_folder);
      !rewritten.ok()) {
    return fail(rewritten.message());
  }
  if (const Status identity = move_note_identity(library, *note, *target); !identity.ok()) {
    return fail(identity.message());
  }
  remember_app_write(library, *note);
  // A window showing the note takes it as deleted: it is not followed into the bin.
  emit_note_moved_by_app(*app, *note, std::nullopt);
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return DeleteFileResult{*target, false};
}

Result<MarkdownFile> restore_deleted_note(const std::shared_ptr<AppHandle>& app,
                                          const LibraryContext& library, WatchState& watch_state,
                                          const std::string& file_path) {
  auto note = resolve_notes_path(library.data_dir, file_path);
  if (!note.ok()) return note.error();
  if (!is_in_recently_deleted_folder(library.data_dir, *note) || !is_markdown_path(*note)) {
    return fail("Only recently deleted Markdown notes can be restored.");
  }
  if (const Status regular = check_regular_file(*note); !regular.ok()) {
    return fail(regular.message());
  }
  const RecentlyDeletedOrigins origins = load_recently_deleted_origins(library.data_dir);
  const auto entry = origins.find(path_text(*note));
  if (entry == origins.end()) {
    return fail("The original folder for this note is unavailable, so it cannot be restored.");
  }
  auto origin = resolve_notes_path(library.data_dir, entry->second);
  if (!origin.ok()) return origin.error();
  struct stat st;
  if (::stat(origin->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("The original folder for this note no longer exists, so it cannot be restored.");
  }
  const auto deleted_folder = path_parent(*note);
  if (!deleted_folder) return fail(kInvalidNotePath);

  auto target = rename_into(
      *note, *origin, [&](const fs::path& candidate) { remember_app_write(library, candidate); });
  if (!target.ok()) return target.error();
  if (const Status rewritten = rewrite_links_of_moved_note(*target, *deleted_folder, *origin);
      !rewritten.ok()) {
    return fail(rewritten.message());
  }
  if (const Status dropped = set_origin(library.data_dir, *note, nullptr); !dropped.ok()) {
    return fail(dropped.message());
  }
  remember_app_write(library, *target);
  if (const Status identity = move_note_identity(library, *note, *target); !identity.ok()) {
    return fail(identity.message());
  }
  emit_note_moved_by_app(*app, *note, *target);
  auto summary = build_markdown_file(library, *target);
  if (!summary.ok()) return summary;
  schedule_local_change_sync(app, library, watch_state, /*scan_local_folders=*/true);
  return summary;
}

}  // namespace kestova
