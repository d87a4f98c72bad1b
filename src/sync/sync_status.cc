/*
 * Works out how much is waiting to sync, and writes debug text to disk. The plain reading takes
 * its count straight from the store. The linked reading prunes the store first, starts from the
 * plain reading, then overwrites its count with one over the linked workspaces and adds the
 * engine's problems. Failures travel up as results, and get_sync_status logs them on the way out.
 */
#include "sync/sync_status.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/paths.h"
#include "library/identity_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace kestova {

namespace {

Status write_whole_file(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A write may take fewer bytes than asked, so the loop resumes at done; an interrupted call
    // wrote nothing and is repeated.
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno and hide why the write failed.
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

bool is_debug_log_extension(const fs::path& path) {
  return has_extension(path, "log") || has_extension(path, "txt");
}

Result<SyncStatus> linked_sync_status(SyncEngine& engine, const LibraryContext& library) {
  auto linked = linked_workspace_ids(library);
  if (!linked.ok()) return linked.error();
  if (Status s = engine.repository().prune_unlinked_workspaces(*linked); !s.ok()) {
    return fail(s.message());
  }
  auto status = read_sync_status(engine.provider(), engine.repository());
  if (!status.ok()) return status;
  auto changes = engine.repository().latest_pending_changes();
  if (!changes.ok()) return changes.error();
  status->pending_changes = count_pending_in_workspaces(*changes, *linked);
  status->not_synced = engine.problems().of(*linked);
  for (const SyncProblem& problem : status->not_synced) {
    // A waiting problem is both listed and counted: two queued changes and three problems, one of
    // them waiting, give 3 pending.
    if (problem.waiting) ++status->pending_changes;
  }
  return status;
}

}  // namespace

Result<SyncStatus> read_sync_status(const SyncProvider& provider, SyncRepository& repository) {
  auto pending = repository.pending_change_count();
  if (!pending.ok()) return pending.error();
  return SyncStatus{provider.provider_name(), provider.is_configured(), *pending, {},
                    provider.configuration_problem()};
}

int64_t count_pending_in_workspaces(const std::vector<PendingSyncChange>& changes,
                                    const std::set<std::string>& linked) {
  // Needed because the loop would still count changes without a workspace. With only A linked,
  // changes of A, of B and of none give 2.
  if (linked.empty()) return 0;
  int64_t count = 0;
  for (const auto& change : changes) {
    if (!change.workspace_id || linked.contains(*change.workspace_id)) ++count;
  }
  return count;
}

Result<SyncStatus> get_sync_status(SyncEngine& engine, const LibraryContext& library) {
  auto status = linked_sync_status(engine, library);
  if (!status.ok()) log_icloud_error(library, kReadSyncStatusLabel, status.message());
  return status;
}

Status save_sync_debug_log(const DebugLogRequest& request) {
  if (!request.file_path.ok()) return request.file_path.status();
  if (!is_debug_log_extension(*request.file_path)) {
    return fail("Debug log path must end in .log or .txt.");
  }
  if (!request.content.ok()) return request.content.status();
  return write_whole_file(*request.file_path, *request.content);
}

}  // namespace kestova
