/*
 * Rebuilds a sample folder of notes on disk and rewrites the saved state so that it opens there.
 * The two public functions differ only in the DemoSample they fill in; seed() does the work for
 * both. It removes the old folder, creates the subfolders and notes, resolves the roots, and then
 * writes the state files. That order matters, because the roots can be made canonical only once
 * they exist, and the active paths are built from the canonical form. The first failing step ends
 * the run and its error is returned.
 */
#include "appcore/demo_workspaces.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/paths.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

constexpr char kNotesMetadataFile[] = "notes-metadata.json";
constexpr char kAppStateFile[] = "app-state.json";

struct DemoSample {
  const char* folder_name;
  std::span<const EmbeddedFile> notes;
  std::vector<const char*> folders;  // made before any note
  std::vector<const char*> roots;    // below the sample folder; empty: the sample folder itself
  // The error text returned when a note's path has no parent, not a path itself.
  const char* invalid_note_path;
  std::vector<const char*> tags;
  const char* active_folder;  // relative to the first root
  const char* active_file;
  const char* locale;  // nothing: the page's own default
};

// Throws the previous run's sample away. A symbolic link is removed as a link, never followed;
// a plain file in the folder's place is refused rather than taken for an old sample.
Status remove_sample_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // A failed query counts as nothing to remove, and seed() goes on to create the folder.
  if (ec || !fs::exists(status)) return Status::Ok();
  if (!fs::is_directory(status) && !fs::is_symlink(status)) {
    return fail(error_text(std::make_error_code(std::errc::not_a_directory)));
  }
  fs::remove_all(folder, ec);
  if (ec) return fail(error_text(ec));
  return Status::Ok();
}

Status seed(const fs::path& data_dir, const DemoSample& sample) {
  const fs::path folder = data_dir / sample.folder_name;
  if (Status s = remove_sample_folder(folder); !s.ok()) return s;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error_text(ec));
  for (const char* sub : sample.folders) {
    // These are relative to the sample folder, and making them here is what lets a folder without
    // notes exist.
    fs::create_directories(folder / sub, ec);
    if (ec) return fail(error_text(ec));
  }
  for (const auto& note : sample.notes) {
    const fs::path path = folder / fs::path(std::string(note.path));
    const auto parent = path_parent(path);
    if (!parent) return fail(sample.invalid_note_path);
    fs::create_directories(*parent, ec);
    if (ec) return fail(error_text(ec));
    if (Status s = write_whole_file(path, note.content); !s.ok()) return s;
  }

  std::vector<fs::path> roots;
  for (const char* sub : sample.roots) roots.push_back(folder / sub);
  // Guarantees at least one root, which the roots.front() calls below depend on.
  if (roots.empty()) roots.push_back(folder);
  for (auto& root : roots) {
    // Resolves symbolic links in the data folder's own path, so the saved roots and the active
    // paths below share one spelling.
    root = fs::canonical(root, ec);
    if (ec) return fail(error_text(ec));
  }

  if (Status s = save_folder_roots(data_dir, roots); !s.ok()) return s;
  json metadata = json::object();
  metadata["availablePriorities"] = {"now", "high", "medium", "low"};
  metadata["availableTags"] = sample.tags;
  // Notes and folders start with no entries: the file is replaced, not merged, so metadata from an
  // earlier run is gone.
  metadata["folders"] = json::object();
  metadata["notes"] = json::object();
  if (Status s = write_app_json(data_dir, kNotesMetadataFile, metadata); !s.ok()) return s;
  json state = json::object();
  // For the Chinese sample this gives the canonical data folder followed by
  // 中文示例/工作与生活/项目/秋季产品发布.md, since 工作与生活 is the first root.
  state["activeFile"] = path_text(roots.front() / sample.active_file);
  state["activeFolder"] = path_text(roots.front() / sample.active_folder);
  state["fileListWidth"] = 350;
  // Without a locale the key is left out altogether rather than written as null.
  if (sample.locale) state["locale"] = sample.locale;
  if (Status s = write_app_json(data_dir, kAppStateFile, state); !s.ok()) return s;
  return set_tutorial_dismissed(data_dir, true);
}

}  // namespace

// With no roots listed the sample folder becomes the root, so the active paths start directly
// below it.
Status seed_demo_workspace(const fs::path& data_dir) {
  return seed(data_dir, DemoSample{
                            .folder_name = kDemoFolderName,
                            .notes = demo_notes(),
                            .folders = {},
                            .roots = {},
                            .invalid_note_path = "Invalid demo note path.",
                            .tags = {"work", "personal", "idea", "planning", "reference"},
                            .active_folder = "Courses/Algorithms",
                            .active_file = "Courses/Algorithms/Graph algorithms.md",
                            .locale = nullptr,
                        });
}

// The folder list starts at the sample folder but the active paths at the first root, so "项目" here
// is the folder listed as "工作与生活/项目".
Status seed_demo_zh_cn_workspace(const fs::path& data_dir) {
  return seed(data_dir, DemoSample{
                            .folder_name = kDemoZhCnFolderName,
                            .notes = demo_zh_cn_notes(),
                            .folders = {"工作与生活/项目", "工作与生活/会议", "工作与生活/灵感",
                                        "学习资料/编程", "学习资料/阅读", "学习资料/语言"},
                            .roots = {"工作与生活", "学习资料"},
                            .invalid_note_path = "Invalid Chinese demo note path.",
                            .tags = {"工作", "个人", "计划", "学习", "灵感"},
                            .active_folder = "项目",
                            .active_file = "项目/秋季产品发布.md",
                            .locale = "zh-CN",
                        });
}

}  // namespace kestova
