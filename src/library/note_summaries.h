// Note summaries (MarkdownFile, library/records.h): what the page receives for a note without its
// text (the note list of a folder, search results, the answers of the commands that create, rename,
// move, restore or import notes), and the listing of one folder's notes.
//
// Building a summary is not read-only: it gives the note and its folder their identifiers when
// they have none, and hands the note's text to the sync capture (which records it only inside a
// synced workspace, and only when it changed). Summaries built together share one identity
// write and one sync transaction, so listing a folder of new notes writes each store once.
//
// Threads: any thread. No lock of its own; the identity store and the sync state store lock
// inside their own operations. A batch of many notes is read and derived, and captured, on a
// few short-lived threads of its own, which end before the call returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/records.h"

namespace kestova {

struct LibraryContext;

// The summary order of folder listings and search results: newest first by mtime_ms, equal
// times by name in byte order; a stable sort, so full ties keep their order.
void sort_summaries(std::vector<MarkdownFile>& files);

// A file time as summaries give it: (seconds + nanoseconds / 10^9) * 1000 in double precision,
// the sub-millisecond part kept; 0 for a time before 1970.
double summary_mtime_ms(int64_t seconds, int64_t nanoseconds);

// The summary of the note at `note` (absolute; not checked to be a Markdown path or inside a
// root, which the caller has done). Errors, the first that applies: the system's text when the
// file cannot be read or is not UTF-8 (EILSEQ's text), or its metadata cannot be read; "Invalid
// note path." when it has no parent; the identity store's texts; the sync capture's text.
// Identifiers created before a later failure stay stored. A note larger than the editor can
// hold (kMaxEditableNoteBytes) is never read whole for its summary: its title and attachments
// come from its first part (about 1 MB, whole lines), only that part is checked to be UTF-8, and
// it is not handed to the sync capture (the sync snapshots leave it out too, as not synced).
Result<MarkdownFile> build_markdown_file(const LibraryContext& library,
                                         const std::filesystem::path& note);

// build_markdown_file for every note, in order, with one identity write and one sync
// transaction for all of them.
std::vector<Result<MarkdownFile>> build_markdown_files(
    const LibraryContext& library, std::span<const std::filesystem::path> notes);

// A note that the caller has read already: its text (well-formed UTF-8) and the modification
// time read with it (summary_mtime_ms). Without `text_read` only its path counts: the note was
// too large to be kept whole, and its summary is built from the file as build_markdown_file does.
struct ReadNote {
  std::filesystem::path path;
  std::string text;
  double mtime_ms = 0;
  bool text_read = true;
};

// build_markdown_files for notes already read, so that none is read a second time: each summary
// is built from the text and time given, with the same identity write and sync capture.
std::vector<Result<MarkdownFile>> build_markdown_files_from_texts(const LibraryContext& library,
                                                                  std::vector<ReadNote> notes);

// The notes directly inside the folder `folder_path` (one level; hidden entries
// skipped; regular files, links followed, with a Markdown extension; in the recently-deleted
// folder only those with an origin entry), in the summary order. A note whose summary cannot be
// built is left out. Errors: the texts of resolve_notes_path, "Notes can only be listed in folders:
// {path}" when the resolved path is not a folder, and the system's text when the folder cannot be
// opened.
Result<std::vector<MarkdownFile>> list_files(const LibraryContext& library,
                                             const std::string& folder_path);

}  // namespace kestova
