// The temporary files that write_file_atomically (base/json_file.h) writes beside its target
// before renaming them over it. A process killed inside a write leaves one behind; it is never
// anyone's content, and the next write into its folder (or the next start) removes it.
//
// Names: ".kestova-{UUID}.tmp", the same length whatever the target is called, so that a target
// whose name is as long as the file system allows still has room for its temporary file. Older
// versions named them ".{name}.tmp-{UUID}"; those are recognised too.
//
// Telling a leftover from a write in progress: a writer holds an exclusive lock (flock) on its
// temporary file from just after creating it until the rename; the system drops the lock when
// the process ends, however it ends. A file whose lock can be taken has no writer any more. A
// file the sweep removed before its writer locked it is noticed by the writer (it has no name
// left) and the writer starts again with a new one.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestova {

// A fresh temporary-file name.
std::string new_atomic_write_temp_name();

// True for a name of either form.
bool is_atomic_write_temp_name(std::string_view name);

// Creates the temporary file `name` in `folder` (mode 0600, exclusive) and takes its lock.
// Answers the open descriptor, or -1 with errno set; -1 with errno ENOENT also when a sweep
// removed the file before it was locked (the caller tries another name).
int create_locked_temp_file(const std::filesystem::path& folder, const std::string& name);

// Removes the leftovers of interrupted writes directly in `folder` (not below it): temporary
// files nobody holds locked. Answers how many were removed; an unreadable folder removes none.
size_t remove_interrupted_write_leftovers(const std::filesystem::path& folder);

// The same, the first time this process calls it for `folder`; later calls do nothing. Leftovers
// come from processes that were killed, so one sweep of a folder per process finds them all.
void remove_interrupted_write_leftovers_once(const std::filesystem::path& folder);

}  // namespace kestova
