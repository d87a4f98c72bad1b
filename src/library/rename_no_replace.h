// Renames that never replace anything. A plain rename silently replaces a file that is at the
// target, or an empty folder; a look before the rename cannot close the gap in which something
// else appears there. These renames refuse atomically instead.
//
// No state, no lock; safe from any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace kestova {

// Renames `from` to `to` unless something is at `to` (a file, a folder, a symbolic link, also
// one that leads nowhere), which answers std::errc::file_exists and leaves both untouched.
// On a file system that has no such rename, a folder claims its target by creating it empty
// and renaming over that, a file by a hard link that is then removed at its old name; either
// way nothing present at `to` is replaced. The empty error code on success, else the system's.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Test hook: the form used where the system has no no-replace rename, called directly.
std::error_code TEST_rename_without_flag(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

}  // namespace kestova
