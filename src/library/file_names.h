// Free file names in a folder, and copies and moves that claim one. A wanted name "photo.png"
// is tried as it is, then as "photo 2.png", "photo 3.png" and so on ("README 2" without an
// extension, "a.tar 2.gz" for "a.tar.gz"); a name that is not valid UTF-8 becomes "attachment".
//
// available_file_name only looks: two callers at the same moment can both be told the same
// name. The copy, write and move below claim their name atomically instead (the file is
// created, or renamed in place, only if nothing is there yet, else the next name is tried), so
// one never replaces another, nor anything that appeared after the look.
//
// No state, no lock; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestova {

namespace fs = std::filesystem;

// The `counter`th candidate for `wanted` (counter 1 is the name itself). Only the last
// component of `wanted` is used.
std::string file_name_candidate(const fs::path& wanted, int counter);

// `folder` joined with the first candidate at which nothing exists (a query of its metadata,
// following links, fails). Never fails; no upper bound on the counter.
fs::path available_file_name(const fs::path& folder, const fs::path& wanted);

// Copies the bytes of `source` to a new file in `folder` under the first free candidate name of
// `wanted`, with the source's permission bits, and returns its path. The new file is created
// exclusively; a half-written copy is removed again. Fails with the system's error text.
Result<fs::path> copy_to_available_file(const fs::path& source, const fs::path& folder,
                                        const fs::path& wanted);

// Writes `bytes` to a new file in `folder` under the first free candidate name of `wanted`, with
// the permission bits of a new file (0666 less the umask), and returns its path. Created
// exclusively as the copy above; a half-written file is removed again. Fails with the system's
// error text.
Result<fs::path> write_to_available_file(std::string_view bytes, const fs::path& folder,
                                         const fs::path& wanted);

// Renames `source` into `folder` under the first free candidate name of `wanted`, never
// replacing an entry that is there. When the rename fails (another volume, for one), copies
// (as above) and then removes the source; a failed removal leaves the copy in `folder` and the
// source where it was, and answers the removal's error text.
Result<fs::path> move_to_available_file(const fs::path& source, const fs::path& folder,
                                        const fs::path& wanted);

}  // namespace kestova
