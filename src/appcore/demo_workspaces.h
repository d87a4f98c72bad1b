// The sample workspaces of the two demo launch modes. A seed throws away its sample folder in
// the data folder, writes it afresh from the notes built into the program, and rewrites the four
// state files that make the page open on it: folder-roots.json, notes-metadata.json,
// app-state.json and tutorial-dismissed.json. Everything else in the data folder (identities,
// sync database, recently deleted notes, telemetry.json) is left as it is. Both write only below
// the given data folder, which must be the demo mode's own one. Nothing is rolled back: a failure
// part-way leaves what was written before it. Called once at start-up, before any watcher runs.
#pragma once

#include <filesystem>
#include <span>

#include "base/embedded.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kDemoFolderName[] = "University";
inline constexpr char kDemoZhCnFolderName[] = "中文示例";

// The six English sample notes and the ten Chinese ones, paths relative to the sample folder,
// in the order they are written.
std::span<const EmbeddedFile> demo_notes();
std::span<const EmbeddedFile> demo_zh_cn_notes();

// "University" as the one root, opening on Courses/Algorithms/Graph algorithms.md. Errors: the
// system's text of a failed removal, folder creation, write or canonicalisation (a plain file in
// the sample folder's place is not removed: "Not a directory"), or of a failed state-file write.
Status seed_demo_workspace(const std::filesystem::path& data_dir);

// "中文示例" with the roots "工作与生活" and "学习资料" (the sample folder itself is no root), six
// subfolders made first (会议 and 语言 stay empty), opening on 项目/秋季产品发布.md with the
// locale "zh-CN". Errors as for seed_demo_workspace.
Status seed_demo_zh_cn_workspace(const std::filesystem::path& data_dir);

}  // namespace kestova
