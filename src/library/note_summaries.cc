#include "library/note_summaries.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "library/app_paths.h"
#include "library/folder_tree.h"
#include "library/identity_store.h"
#include "library/preview_title.h"
#include "library/recently_deleted.h"
#include "library/roots.h"

namespace kestova {

namespace {

struct NoteFile {
  std::string text;
  double mtime_ms = 0;
};

double mtime_ms_of(const struct stat& st) {
  return summary_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The whole text and the modification time of a note, links followed. A text that is not UTF-8
// fails like an unreadable file.
Result<NoteFile> read_note(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) return opened.error();
  struct File {
    int fd;
    ~File() { ::close(fd); }
  } file{*opened};
  const int fd = file.fd;
  struct stat st;
  const bool have_metadata = ::fstat(fd, &st) == 0;
  const int metadata_error = errno;
  NoteFile note;
  if (have_metadata && st.st_size > 0) note.text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    note.text.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(note.text)) return fail(errno_text(EILSEQ));
  if (!have_metadata) return fail(errno_text(metadata_error));
  note.mtime_ms = mtime_ms_of(st);
  return note;
}

// A summary whose file part is built; identifiers and capture come after, for all at once.
struct Draft {
  MarkdownFile file;
  fs::path folder;
  std::string text;
};

Result<Draft> draft_from_text(const fs::path& path, std::string text, double mtime_ms) {
  Draft draft;
  const auto name = path_file_name(path);
  draft.file.name = name && is_valid_utf8(*name) ? *name : std::string();
  draft.file.preview_title = preview_title_from_markdown(text, draft.file.name);
  draft.file.mtime_ms = mtime_ms;
  const auto folder = path_parent(path);
  if (!folder) return fail("Invalid note path.");
  draft.folder = *folder;
  draft.file.path = path;
  const auto attachments = summarize_attachments(text);
  draft.file.attachment_counts = attachments.counts;
  draft.file.attachment_previews = attachments.previews;
  draft.text = std::move(text);
  return draft;
}

Result<Draft> draft_summary(const fs::path& path) {
  auto note = read_note(path);
  if (!note.ok()) return note.error();
  return draft_from_text(path, std::move(note->text), note->mtime_ms);
}

// Identifiers of every drafted note and its folder under one lock and one write, then the
// workspaces with one reading of the root list, then one capture for all.
std::vector<Result<MarkdownFile>> finish_summaries(const AppPaths& paths,
                                                   std::vector<Result<Draft>> drafts);

}  // namespace

double summary_mtime_ms(int64_t seconds, int64_t nanoseconds) {
  // (s + n / 10^9) * 1000 in double precision, in that order.
  if (seconds < 0) return 0;
  return (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1'000'000'000.0) *
         1000.0;
}

void sort_summaries(std::vector<MarkdownFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const MarkdownFile& a, const MarkdownFile& b) {
    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
    return a.name < b.name;  // std::string compares bytes as unsigned
  });
}

std::vector<Result<MarkdownFile>> build_markdown_files(const AppPaths& paths,
                                                       std::span<const fs::path> notes) {
  std::vector<Result<Draft>> drafts;
  drafts.reserve(notes.size());
  for (const auto& note : notes) drafts.push_back(draft_summary(note));
  return finish_summaries(paths, std::move(drafts));
}

std::vector<Result<MarkdownFile>> build_markdown_files_from_texts(const AppPaths& paths,
                                                                  std::vector<ReadNote> notes) {
  std::vector<Result<Draft>> drafts;
  drafts.reserve(notes.size());
  for (auto& note : notes) {
    drafts.push_back(draft_from_text(note.path, std::move(note.text), note.mtime_ms));
  }
  return finish_summaries(paths, std::move(drafts));
}

namespace {

std::vector<Result<MarkdownFile>> finish_summaries(const AppPaths& paths,
                                                   std::vector<Result<Draft>> drafts) {
  std::vector<size_t> ready;
  std::vector<IdentityKey> keys;
  std::vector<fs::path> note_paths;
  for (size_t i = 0; i < drafts.size(); ++i) {
    if (!drafts[i].ok()) continue;
    ready.push_back(i);
    keys.push_back({IdentityKind::kNote, drafts[i]->file.path});
    keys.push_back({IdentityKind::kFolder, drafts[i]->folder});
    note_paths.push_back(drafts[i]->file.path);
  }
  std::vector<Result<MarkdownFile>> out;
  out.reserve(drafts.size());
  for (auto& draft : drafts) {
    out.emplace_back(draft.ok() ? Result<MarkdownFile>(MarkdownFile{}) : draft.error());
  }
  if (ready.empty()) return out;

  const auto ids = identities_for_paths(paths, keys);
  const auto workspaces = synced_workspace_ids_for_paths(paths, note_paths);
  std::vector<NoteChange> changes;
  std::vector<size_t> captured;
  for (size_t k = 0; k < ready.size(); ++k) {
    const size_t i = ready[k];
    Draft& draft = *drafts[i];
    const auto& note_id = ids[2 * k];
    const auto& folder_id = ids[2 * k + 1];
    if (!note_id.ok()) {
      out[i] = note_id.error();
    } else if (!workspaces.ok()) {
      out[i] = workspaces.error();
    } else if (!folder_id.ok()) {
      out[i] = folder_id.error();
    } else {
      draft.file.id = *note_id;
      draft.file.workspace_id = (*workspaces)[k];
      draft.file.folder_id = *folder_id;
      changes.push_back({draft.file.id, draft.file.workspace_id, draft.file.folder_id,
                         draft.file.path, draft.text});
      captured.push_back(i);
    }
  }
  if (changes.empty()) return out;
  const auto recorded = paths.sync->record_note_changes(paths, changes);
  for (size_t k = 0; k < captured.size(); ++k) {
    const size_t i = captured[k];
    if (recorded[k].ok()) {
      out[i] = std::move(drafts[i]->file);
    } else {
      out[i] = fail(recorded[k].message());
    }
  }
  return out;
}

}  // namespace

Result<MarkdownFile> build_markdown_file(const AppPaths& paths, const fs::path& note) {
  return std::move(build_markdown_files(paths, std::span(&note, 1)).front());
}

Result<std::vector<MarkdownFile>> list_files(const AppPaths& paths,
                                             const std::string& folder_path) {
  auto folder = resolve_notes_path(paths.data_dir, folder_path);
  if (!folder.ok()) return folder.error();
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) {
    return fail("Notes can only be listed in folders: " + path_text(*folder));
  }
  std::optional<RecentlyDeletedOrigins> origins;
  if (is_in_recently_deleted_folder(paths.data_dir, *folder)) {
    origins = load_recently_deleted_origins(paths.data_dir);
  }

  DIR* dir = ::opendir(folder->c_str());
  if (dir == nullptr) return fail(errno_text(errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<fs::path> notes;
  // A folder read that fails part-way ends the walk with the notes found so far; like a note
  // whose summary cannot be built, what is missing is left out without an error.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (is_hidden_entry(name) || !is_markdown_name(name)) continue;
    fs::path path = *folder / name;
    if (entry->d_type != DT_REG) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A link is listed only when read_file would open it: not when it leads out of every
      // root.
      if (::lstat(path.c_str(), &st) != 0 ||
          (S_ISLNK(st.st_mode) && !resolve_notes_path(paths.data_dir, path.native()).ok())) {
        continue;
      }
    }
    if (origins && !origins->contains(path_text(path))) continue;
    notes.push_back(std::move(path));
  }

  std::vector<MarkdownFile> files;
  files.reserve(notes.size());
  for (auto& summary : build_markdown_files(paths, notes)) {
    if (summary.ok()) files.push_back(std::move(*summary));
  }
  sort_summaries(files);
  return files;
}

}  // namespace kestova
