// Renames that never replace what is already at the target. A plain rename silently replaces a
// file that appeared at the target after the caller looked; these refuse with EEXIST instead, in
// the same system call where the file system allows it (renameat2 with RENAME_NOREPLACE).
//
// On a file system without that flag a file is moved by a hard link and the removal of its old
// name (link refuses an existing target just as atomically); only a folder, or a file on a file
// system that has neither, falls back to a look followed by a plain rename.
//
// No state; safe from any thread.
#pragma once

#include <filesystem>

namespace kestova {

// Renames `from` to `to`; 0 on success, else the error number (EEXIST when anything, even a
// dangling symbolic link, is at `to`, which is left untouched). `from` equal to `to` is EEXIST.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kestova
