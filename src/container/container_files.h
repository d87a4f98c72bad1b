// The plain files of a container beside its database: the wake-up file that tells watchers a
// write was committed, and the asset files, each written once and never changed afterwards.
// Files follow the process's umask, so that a container shared by a group (umask 002) stays
// usable for the whole group.
//
// Threads: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "container/cloudkit_error.h"

namespace kestova::cloudkit {

inline constexpr char kAssetFolder[] = "assets";
// Rewritten after every committed write, so that watchers of the container wake up.
inline constexpr char kWakeFile[] = "changes.wake";

// The process's file mode creation mask, read without changing it; 022 when it cannot be read.
mode_t process_umask();

// Rewrites the wake-up file; a failure is ignored (watchers poll now and then anyway).
void touch_wake_file(const std::filesystem::path& container);

// Copies `source` into the container's asset folder as a new read-only file (temporary file,
// fsync, rename) and answers its path.
Result<std::filesystem::path, CloudKitError> write_asset_file(
    const std::filesystem::path& container, const std::filesystem::path& source);

// The file a stored record's asset names, as the bridge may hand it out: `stored` with every
// link resolved must be a regular file inside the store's asset folder (itself resolved).
// The container is shared, so whoever can write it can write any name into a record: an
// absolute path, one that climbs out with "..", or a link in the asset folder leading to a file
// of the reader's. Answers the resolved path, or the reason it is refused.
Result<std::filesystem::path> asset_file_inside(const std::filesystem::path& asset_folder,
                                                const std::filesystem::path& stored);

}  // namespace kestova::cloudkit
