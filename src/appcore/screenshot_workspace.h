// The workspace of the screenshot launch mode: a copy of one note and of the local files it
// references, laid out so that the note's relative links still work, as the one root of the run,
// with the state files that make the page open that note.
//
// Layout inside the data folder D: D/workspace is the root, thrown away and made again on every
// run. The note goes to the staging folder S = D/workspace/note, or, when a reference climbs n
// folder levels above the note (../img.png climbs one), n folders deeper:
// D/workspace/note/parent-0/…/parent-{n-1}. Each referenced file goes to S joined with its
// decoded reference, so a reference that climbs k levels lands k levels above S and never above
// D/workspace/note. The note's text is copied byte for byte and never changed.
//
// Writes only below D. Called once at start-up (set-up hook), before any watcher runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kestova {

inline constexpr char kScreenshotWorkspaceFolder[] = "workspace";

// How many folder levels the reference climbs above the note's folder at its highest point,
// after cutting it at its first "?" or "#" and percent-decoding it: img/a.png gives 0, ../a.png
// 1, a/../../b.png 1, ../../x/../y.png 2. Nothing for an absolute path.
std::optional<uint64_t> parent_levels_of_link(std::string_view reference);

// Stages `note_path` (canonical, an existing Markdown file) and its local, non-Markdown
// references in `data_dir`/workspace as described above, then writes folder-roots.json (that
// folder as the one root), notes-metadata.json (the five default tags and four priorities, no
// folder or note entries), app-state.json (activeFolder and activeFile naming the staged note,
// fileListWidth 350) and tutorial-dismissed.json (true). References that cannot be staged are
// skipped without a word: absolute paths, web addresses, Markdown notes, missing files, folders.
// Errors: the system's text of a failed removal, creation, copy or canonicalisation; "Could not
// read screenshot note: {}"; "Screenshot note has no file name."; "Screenshot note has no parent
// folder."; "Invalid staged asset path."; "Invalid staged note folder."; a state-file write's
// text. What was done before a failure stays on disk.
Status seed_screenshot_workspace(const std::filesystem::path& data_dir,
                                 const std::filesystem::path& note_path);

}  // namespace kestova
