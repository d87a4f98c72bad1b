// What the downloads of the linked workspaces could not bring in (records that cannot be read,
// items that cannot be written here) and the notes that the snapshots could not take up (a
// note that cannot be read, is not UTF-8 text or is larger than the editor can hold). Sync goes
// on past each one; they are kept here so that the sync status shows them, and reported to the
// error log once, when first met, not on every pass that meets them again.
//
// Held in memory for the life of the process: every download meets them afresh, and a new
// process reports each once again.
//
// Threads: any; every method takes the registry's own lock, which is never held across a call
// out of it.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sync/records.h"

namespace kestova {

// Why a note of this computer cannot go up, as the sync status shows it. Such a note is kept as
// it is: neither a snapshot takes it up nor a download replaces or removes it.
inline constexpr char kNoteNotUtf8Reason[] = "The note is not valid UTF-8 text.";
// A note the editor cannot hold would have to be read whole into its record (and the record
// into memory again, each time it changed).
inline constexpr char kNoteTooLargeReason[] = "The note is larger than 100 MB, too large to sync.";

class SyncProblems {
 public:
  // The problems that the latest download of `workspace_id` met, replacing those of the one
  // before. Answers the problems that the one before did not have and that the workspace's
  // snapshot does not hold already (same item, same reason), which are to be reported.
  std::vector<SyncProblem> replace(const std::string& workspace_id,
                                   std::vector<SyncProblem> problems);

  // The same for the notes that the latest snapshot of the workspace could not take up; the
  // downloads' problems are kept apart from these and neither replaces the other.
  std::vector<SyncProblem> replace_local(const std::string& workspace_id,
                                         std::vector<SyncProblem> problems);

  // True when the latest download of the workspace met a problem.
  bool any(const std::string& workspace_id) const;

  // The problems of the workspaces in `workspaces`: the downloads', then the snapshots', each
  // by workspace id, then in the order met. An item is shown once per workspace: a snapshot's
  // problem with an item that a download's problem shows already is left out.
  std::vector<SyncProblem> of(const std::set<std::string>& workspaces) const;

 private:
  using ByWorkspace = std::map<std::string, std::vector<SyncProblem>>;
  static std::vector<SyncProblem> replace_in(ByWorkspace& held, const ByWorkspace& other,
                                             const std::string& workspace_id,
                                             std::vector<SyncProblem> problems);

  mutable std::mutex mutex_;
  ByWorkspace by_workspace_;
  ByWorkspace local_by_workspace_;
};

}  // namespace kestova
