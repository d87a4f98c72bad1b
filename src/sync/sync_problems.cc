#include "sync/sync_problems.h"

#include <algorithm>
#include <utility>

namespace kestova {

std::vector<SyncProblem> SyncProblems::replace_in(ByWorkspace& by_workspace,
                                                  const ByWorkspace& other,
                                                  const std::string& workspace_id,
                                                  std::vector<SyncProblem> problems) {
  std::vector<SyncProblem>& held = by_workspace[workspace_id];
  const auto met_by_other = other.find(workspace_id);
  // The same item with the same reason, met by the other side of the pass (a note held back
  // here meets both its snapshot and its download), is reported already.
  const auto reported_by_other = [&](const SyncProblem& problem) {
    if (met_by_other == other.end()) return false;
    return std::any_of(met_by_other->second.begin(), met_by_other->second.end(),
                       [&](const SyncProblem& seen) {
                         return seen.item == problem.item && seen.reason == problem.reason;
                       });
  };
  std::vector<SyncProblem> fresh;
  for (const SyncProblem& problem : problems) {
    if (std::find(held.begin(), held.end(), problem) == held.end() && !reported_by_other(problem)) {
      fresh.push_back(problem);
    }
  }
  if (problems.empty()) {
    by_workspace.erase(workspace_id);
  } else {
    held = std::move(problems);
  }
  return fresh;
}

std::vector<SyncProblem> SyncProblems::replace(const std::string& workspace_id,
                                               std::vector<SyncProblem> problems) {
  std::lock_guard lock(mutex_);
  return replace_in(by_workspace_, local_by_workspace_, workspace_id, std::move(problems));
}

std::vector<SyncProblem> SyncProblems::replace_local(const std::string& workspace_id,
                                                     std::vector<SyncProblem> problems) {
  std::lock_guard lock(mutex_);
  return replace_in(local_by_workspace_, by_workspace_, workspace_id, std::move(problems));
}

bool SyncProblems::any(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  return by_workspace_.contains(workspace_id);
}

std::vector<SyncProblem> SyncProblems::of(const std::set<std::string>& workspaces) const {
  std::lock_guard lock(mutex_);
  std::vector<SyncProblem> out;
  // A note that neither comes down nor goes up (one the process may not read or write) is
  // one problem: it is shown once, with what its download met.
  std::set<std::pair<std::string, std::string>> shown;
  for (const ByWorkspace* held : {&by_workspace_, &local_by_workspace_}) {
    for (const auto& [workspace_id, problems] : *held) {
      if (!workspaces.contains(workspace_id)) continue;
      for (const SyncProblem& problem : problems) {
        if (shown.emplace(workspace_id, problem.item).second) out.push_back(problem);
      }
    }
  }
  return out;
}

}  // namespace kestova
