// Paths compared by components, never as text: /a/b contains /a/b/c but not /a/bc, and trailing
// or doubled separators make no difference. A "." component inside a path is no component at
// all (only a leading "." of a relative path is kept); ".." is an ordinary component, because
// nothing here touches the file system to resolve it.
//
// Every path shown to the page or written to a data file goes through path_text, which escapes
// ill-formed UTF-8 reversibly (escaped_utf8, base/utf8.h) and changes nothing else; path_from_text
// turns such a text back into the same path. Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestova {

namespace fs = std::filesystem;

// The components of a path: "/" first for an absolute path, then each name.
std::vector<std::string> path_components(const fs::path& path);

bool paths_equal(const fs::path& a, const fs::path& b);

// True when `prefix`'s components are a prefix of `path`'s (so a path starts with itself).
bool path_starts_with(const fs::path& path, const fs::path& prefix);

// The part of `path` below `prefix`, or nothing when `prefix` is not a component prefix of it.
// The remainder of a path equal to its prefix is the empty path.
std::optional<fs::path> path_strip_prefix(const fs::path& path, const fs::path& prefix);

// The path without its last component, or nothing for "/" and the empty path. A single
// relative name has the empty path as its parent.
std::optional<fs::path> path_parent(const fs::path& path);

// The last component unless it is "/" or "..".
std::optional<std::string> path_file_name(const fs::path& path);

// The text after the last dot of the file name. A name without a dot, or whose only dot is its
// first character (".md"), has no extension; "a." has the empty extension.
std::optional<std::string> path_extension(const fs::path& path);

// True when the extension equals `ext` (ASCII letters compared without case).
bool has_extension(const fs::path& path, std::string_view ext);

// A Markdown path: its extension is md in any ASCII letter case.
bool is_markdown_path(const fs::path& path);
// The same test on a bare file name, without building a path (for directory walks).
bool is_markdown_name(std::string_view name);

// The path as text for the page and the data files, ill-formed UTF-8 escaped (escaped_utf8).
std::string path_text(const fs::path& path);
// The path a text of path_text names (unescaped_utf8).
fs::path path_from_text(std::string_view text);

}  // namespace kestova
