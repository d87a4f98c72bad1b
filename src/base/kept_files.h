// Damaged state files kept aside. A state file of the data folder that cannot be read is never
// replaced in place: it is renamed to "{name}.invalid-{unix ms}" beside itself first, a line goes
// to standard error, and whoever listens (the application, which tells the page) hears of it.
//
// Threads: any thread. The listener is called on the thread that kept the file, without the
// registry's lock held.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace kestova {

// A damaged file and the name it was kept under.
struct KeptFile {
  std::filesystem::path file;
  std::filesystem::path kept_as;
};

// The payload the page receives: {"file": file name, "keptAs": kept path}.
inline constexpr char kStateFileKeptEvent[] = "notes:state-file-kept";

// Renames the damaged `file` to "{file}.invalid-{unix ms}" (an existing name is never replaced:
// the number grows until one is free), logs it and reports it to the listener. Answers the new
// path. Errors: the rename's system text; the file then stays where it is.
Result<std::filesystem::path> keep_damaged_file(const std::filesystem::path& file);

// For a state file that loading read only in part (entries of the wrong kind dropped): copies
// its current bytes to "{file}.invalid-{unix ms}" (a new name, as above) before the caller
// rewrites it with what it kept, logs it and reports it like a damaged file. Answers the copy's
// path. Errors: the system's text of reading or writing; nothing is then reported.
Result<std::filesystem::path> keep_copy_of_file(const std::filesystem::path& file);

// Sets the one listener (nullptr: none), which first hears every file kept while there was
// none, oldest first.
void set_kept_file_listener(std::function<void(const KeptFile&)> listener);

}  // namespace kestova
