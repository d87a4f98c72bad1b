#include "sync/sync_problems.h"

#include <algorithm>

namespace kestova {

std::vector<SyncProblem> SyncProblems::replace(const std::string& workspace_id,
                                               std::vector<SyncProblem> problems) {
  std::lock_guard lock(mutex_);
  std::vector<SyncProblem>& held = by_workspace_[workspace_id];
  std::vector<SyncProblem> fresh;
  for (const SyncProblem& problem : problems) {
    if (std::find(held.begin(), held.end(), problem) == held.end()) fresh.push_back(problem);
  }
  if (problems.empty()) {
    by_workspace_.erase(workspace_id);
  } else {
    held = std::move(problems);
  }
  return fresh;
}

bool SyncProblems::any(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  return by_workspace_.contains(workspace_id);
}

std::vector<SyncProblem> SyncProblems::of(const std::set<std::string>& workspaces) const {
  std::lock_guard lock(mutex_);
  std::vector<SyncProblem> out;
  for (const auto& [workspace_id, problems] : by_workspace_) {
    if (workspaces.contains(workspace_id)) out.insert(out.end(), problems.begin(), problems.end());
  }
  return out;
}

}  // namespace kestova
