// The plain records the note library's command bodies take and return. They carry values only;
// their JSON shapes belong to the command interface (src/commands/results.h), which writes every
// field, absent optional values as null. (A record that lives with its body, such as
// AttachmentPreview in links.h or PikchrRenderResult in pikchr.h, brings its own to_json.) Paths
// are absolute; text from the file system may hold ill-formed UTF-8, which the encoders replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/links.h"

namespace kestova {

// The request of the commands that act on one file a note links to.
struct AttachmentRequest {
  std::string note_path;  // the note that references the file
  std::string source;     // the reference exactly as written in the note
};

// What write_file is asked: the note's path text and its new text. The text holds its value or
// the rejection of a request without one, answered only once the path has been checked.
// `expected_content`, when the page sends it, is the text the page last read from or wrote to
// the note: the write is refused when the file now holds something else (or the rejection of a
// value that is not a string).
struct WriteFileRequest {
  std::string file_path;
  Result<std::string> content;
  std::optional<Result<std::string>> expected_content{};
};

// What rename_note is asked: the note's path text and the new name (or, as above, its rejection).
struct RenameNoteRequest {
  std::string file_path;
  Result<std::string> file_name;
};

// What move_note is asked: the note's path text and the target folder's (or, as above, its
// rejection, answered once the note's path has been checked).
struct MoveNoteRequest {
  std::string file_path;
  Result<std::string> target_folder_path;
};

// What create_folder is asked: the new folder's name, and the parent's path text (or its
// rejection, answered once the name has been checked).
struct CreateFolderRequest {
  std::string folder_name;
  Result<std::string> parent_folder_path;
};

// What rename_folder is asked: the folder's path text and its new name (or, as above, its
// rejection, answered once the folder's path has been resolved).
struct RenameFolderRequest {
  std::string folder_path;
  Result<std::string> folder_name;
};

// What move_folder is asked: the folder's path text and the target folder's (or its rejection).
struct MoveFolderRequest {
  std::string folder_path;
  Result<std::string> target_folder_path;
};

// What import_markdown_files is asked: the target folder's path text, the mode (or its
// rejection, answered once the target has been checked), and the source paths, nothing when the
// request holds no list of them and nothing in place of an element that is not a string.
struct ImportMarkdownRequest {
  std::string target_folder_path;
  Result<std::string> mode;
  std::optional<std::vector<std::optional<std::string>>> source_paths;
};

// The request of the commands that copy a file in beside a note.
struct AttachmentCopyRequest {
  std::string note_path;    // the note that will reference the copy
  std::string source_path;  // the file to copy in
  std::string folder_name;  // the folder beside the note; the body decides what "" means
};

// An image the page holds as bytes only (pasted from the clipboard), to be saved beside a note.
struct ImageSaveRequest {
  std::string note_path;    // the note that will reference the image
  std::string file_name;    // the name wanted for it, with an image type's extension
  std::string folder_name;  // the folder beside the note, as for AttachmentCopyRequest
  std::string bytes;        // the image file's bytes
};

// The summary of one note as lists, search and the note commands return it.
struct MarkdownFile {
  std::string id;
  std::optional<std::string> workspace_id;  // while the note lies in a workspace linked to iCloud
  std::string folder_id;
  std::string name;  // file name with ".md"
  std::filesystem::path path;
  double mtime_ms = 0;  // sub-millisecond part kept
  std::string preview_title;
  AttachmentCounts attachment_counts;
  std::vector<AttachmentPreview> attachment_previews;
};

// One node of a folder tree.
struct FolderNode {
  std::string id;
  std::optional<std::string> workspace_id;  // while the folder's root is linked to iCloud
  std::string name;
  std::filesystem::path path;
  bool is_recently_deleted = false;
  bool is_tutorial = false;
  uint64_t note_count = 0;        // Markdown notes directly inside
  uint64_t total_note_count = 0;  // in the whole subtree
  std::vector<FolderNode> children;
};

struct DeleteFileResult {
  // Where the note went in the recently-deleted folder, or the removed path.
  std::filesystem::path file_path;
  bool permanently_deleted = false;
};

struct FolderPathResult {
  std::filesystem::path folder_path;  // the folder's new path
  std::vector<FolderNode> trees;      // all roots after the change
};

struct AttachmentFileInfo {
  std::string name;
  uint64_t size_bytes = 0;
  std::optional<std::string> cover_art_data_url;  // audio files with an embedded picture only
};

struct AttachmentCopyResult {
  std::string markdown_path;  // note-relative, each component percent-encoded
  std::string file_name;
};

}  // namespace kestova
