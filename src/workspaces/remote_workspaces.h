// The workspaces stored in the user's iCloud, as the page lists them: every live "Workspace"
// record with a usable name, sorted by name without regard to case, each with the configured root
// linked to it on this computer when there is one. The same list drives the import of remote
// workspaces, and the naming rule is shared with the folder inventory.
//
// Threads: the caller's (a task of the blocking pool); takes no sync lock, so it may run beside a
// sync pass (the stores lock per call).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"
#include "sync/sync_engine.h"
#include "workspaces/records.h"

namespace kestova {

inline constexpr char kReadRemoteFoldersLabel[] = "Read remote iCloud folders";

// The name a Workspace payload is shown under: its "name" as stored when that holds more than
// white space, else the last component of its "path", else nothing.
std::optional<std::string> remote_workspace_display_name(const json& payload);

// One listed workspace and the record it was read from.
struct FetchedWorkspace {
  RemoteWorkspace workspace;
  CloudRecord record;
};

// The list with the record behind each entry. A failed query is logged under
// kReadRemoteFoldersLabel and returned; malformed records are left out silently.
Result<std::vector<FetchedWorkspace>> fetch_remote_workspaces(SyncEngine& engine,
                                                              const LibraryContext& library);

// The list alone.
Result<std::vector<RemoteWorkspace>> remote_workspaces(SyncEngine& engine,
                                                       const LibraryContext& library);

// The list as the page asks for it: the roots whose workspace is gone from iCloud are unlinked
// first (their files stay); a failure there is returned before anything is listed.
Result<std::vector<RemoteWorkspace>> list_remote_workspaces(SyncEngine& engine,
                                                            const LibraryContext& library);

}  // namespace kestova
