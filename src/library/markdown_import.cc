/*
 * Checks the request as a whole first, then places the sources one by one in the target folder and
 * has the caller's builder summarise each. The checks come first because the second loop undoes
 * nothing when a later source fails.
 */
#include "library/markdown_import.h"

#include "base/paths.h"
#include "base/utf8.h"
#include "library/file_names.h"
#include "library/note_moves.h"
#include "library/roots.h"

namespace kestova {

Result<std::vector<MarkdownFile>> import_markdown_files(const LibraryContext& library,
                                                        const ImportMarkdownRequest& request,
                                                        const MarkdownFileBuilder& build_summary) {
  auto target = resolve_notes_path(library.data_dir, request.target_folder_path);
  if (!target.ok()) return target.error();
  std::error_code ec;
  if (!fs::is_directory(*target, ec)) return fail("Notes can only be imported into folders.");

  const auto& mode = request.mode;
  if (!mode.ok()) return mode.error();
  if (*mode != "copy" && *mode != "move") return fail("Invalid import mode.");
  const bool move = *mode == "move";

  if (!request.source_paths) return fail("Missing source files.");
  // Checked before anything moves: a file moved into the tutorial would be deleted with it at
  // the next start. Copies may go in, as new notes may be written there.
  if (move && is_in_tutorial_folder(library.data_dir, *target)) {
    for (const auto& element : *request.source_paths) {
      if (!element) continue;
      const fs::path source = fs::weakly_canonical(*element, ec);
      // A source that cannot be resolved is left to canonical() below; moving a note that already
      // lies in the tutorial is allowed.
      if (!ec && !is_in_tutorial_folder(library.data_dir, source)) {
        return fail(kOutsideNoteIntoTutorial);
      }
    }
  }

  std::vector<MarkdownFile> imported;
  for (const auto& element : *request.source_paths) {
    if (!element) return fail("Invalid source file.");
    // Links are resolved before the type and extension checks, so moving a link moves the file it
    // points to, under that file's own name.
    const fs::path source = fs::canonical(*element, ec);
    if (ec) return fail(error_text(ec));
    if (!fs::is_regular_file(source, ec) || !is_markdown_path(source)) {
      return fail("Only Markdown files can be imported.");
    }
    const auto name = path_file_name(source);
    const fs::path wanted =
        name && is_valid_utf8(*name) ? fs::path(*name) : fs::path("Untitled.md");
    auto destination = move ? move_to_available_file(source, *target, wanted)
                            : copy_to_available_file(source, *target, wanted);
    if (!destination.ok()) return destination.error();
    // The file is already in place here: when its summary fails it stays, and the answer is an
    // error without the summaries built so far.
    auto summary = build_summary(library, *destination);
    if (!summary.ok()) return summary.error();
    imported.push_back(std::move(*summary));
  }
  return imported;
}

}  // namespace kestova
