// Keeping a note's relative links valid when the note changes folder. After a move the links to
// images and other local files are rewritten so that they still lead to the same files from the
// new folder; links to other notes, anchors, web and mail addresses, data and blob URLs and the
// program's own asset URLs are left as written, and so is everything in code (fenced blocks,
// indented lines, inline code spans). A target that cannot be followed to an existing regular
// file is left as written too. Line endings pass through unchanged.
//
// Pure text transformations apart from the file-system queries that follow a target (the old
// folder and the new one must exist for anything to change). Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestova {

namespace fs = std::filesystem;

// The note text with its relative links rewritten from `old_folder` (where the note was when its
// links were written) to `new_folder` (where it is now). Never fails.
std::string rewrite_relative_links(std::string_view text, const fs::path& old_folder,
                                   const fs::path& new_folder);

// One piece of a line outside code: the destinations of Markdown links and images, then every
// src and href attribute value (quotes kept as they were), each through relink_reference.
std::string rewrite_links_in_line(std::string_view segment, const fs::path& old_folder,
                                  const fs::path& new_folder);

// The target to write in place of `target`: the same file reached from `new_folder`, as a
// percent-encoded relative path with the target's "?" or "#" suffix and its angle brackets
// kept; `target` itself when it is left alone.
std::string relink_reference(std::string_view target, const fs::path& old_folder,
                             const fs::path& new_folder);

// The relative path from the folder `base` to `target`, both absolute and canonical, made of
// ".." for each of base's components past the common ones and then target's remaining
// components; "." when they are equal.
fs::path relative_path_from(const fs::path& base, const fs::path& target);

// The byte offset of the first "?" or "#" in `target`.
std::optional<size_t> split_query_fragment(std::string_view target);

}  // namespace kestova
