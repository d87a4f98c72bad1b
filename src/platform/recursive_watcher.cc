#include "platform/recursive_watcher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/threads.h"

namespace kestova {
namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
// The root may be given through a symbolic link; nothing below it is followed.
constexpr uint32_t kRootMask = kFolderMask & ~IN_DONT_FOLLOW;

// The kernel queues the two halves of a rename back to back, so a move-out whose partner has
// not arrived after this long went outside the tree.
constexpr int kMovePairingMs = 20;
// Events read before they are handled, so a flood cannot keep the thread reading forever.
constexpr size_t kMaxBatch = 8192;

// Calls `visit(path, is_folder)` for each entry of `folder`; symbolic links are not folders.
template <class Visit>
void list_folder(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;  // removed while listing: its own event reports it
    visit(it->path(), fs::is_directory(status));
  }
}

fs::path rebase(const fs::path& path, const fs::path& from, const fs::path& to) {
  const std::optional<fs::path> rest = path_strip_prefix(path, from);
  return rest && !rest->empty() ? to / *rest : to;
}

}  // namespace

struct RecursiveWatcher::RawEvent {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string name;
};

bool changes_folder_tree(const WatchEvent& event) {
  return event.kind == WatchEventKind::Overflow ||
         (event.is_folder && event.kind != WatchEventKind::Changed);
}

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::start(const fs::path& root,
                                                                  WatchHandler handler,
                                                                  WatcherOptions options) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec).lexically_normal();
  if (ec) return fail("Could not watch " + path_text(root) + ": " + error_text(ec));
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();

  std::unique_ptr<RecursiveWatcher> watcher(
      new RecursiveWatcher(std::move(absolute), std::move(handler), std::move(options)));
  if (Status opened = watcher->open(); !opened.ok()) return fail(opened.message());
  auto thread = try_start_thread([self = watcher.get()] { self->run(); });
  if (!thread) {
    return fail("Could not watch " + path_text(watcher->root_) +
                ": no thread could be started for it.");
  }
  watcher->thread_ = std::move(*thread);
  return watcher;
}

RecursiveWatcher::RecursiveWatcher(fs::path root, WatchHandler handler, WatcherOptions options)
    : root_(std::move(root)), handler_(std::move(handler)), options_(std::move(options)) {}

RecursiveWatcher::~RecursiveWatcher() {
  stop();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RecursiveWatcher::stop() {
  std::lock_guard lock(stop_mutex_);
  stopping_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

Status RecursiveWatcher::open() {
  const auto failure = [this](int err) {
    return fail("Could not watch " + path_text(root_) + ": " + errno_text(err));
  };
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return failure(errno);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return failure(errno);
  if (const int wd = add_watch(root_); wd < 0) return failure(-wd);
  if (!rebuild(/*report_new_folders=*/false)) return failure(ENOENT);
  return Status::Ok();
}

void RecursiveWatcher::run() {
  while (!stopping_) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      deliver(WatchError{"Could not wait for changes in " + path_text(root_) + ": " +
                         errno_text(errno)});
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      deliver(WatchError{"Could not read changes in " + path_text(root_)});
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::vector<RawEvent> events;
    if (!read_events(events)) {
      const int err = errno;
      log("watcher: reading the changes in " + path_text(root_) + " failed: " + errno_text(err));
      deliver(WatchError{"Could not read changes in " + path_text(root_) + ": " + errno_text(err)});
      return;
    }
    complete_trailing_move(events);
    process(events);
  }
}

// Appends what can be read without blocking; false (errno set) when reading failed.
bool RecursiveWatcher::read_events(std::vector<RawEvent>& out) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (out.size() < kMaxBatch) {
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      out.push_back({header.wd, header.mask, header.cookie,
                     header.len > 0 ? std::string(name, ::strnlen(name, header.len)) : ""});
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
  return true;
}

// A rename is only recognised when both halves are in one batch; waits briefly for the second
// half when the batch ends in between.
void RecursiveWatcher::complete_trailing_move(std::vector<RawEvent>& events) {
  while (!events.empty() && (events.back().mask & IN_MOVED_FROM) != 0 &&
         events.size() < kMaxBatch) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, kMovePairingMs) <= 0 || fds[1].revents != 0 ||
        (fds[0].revents & POLLIN) == 0) {
      return;
    }
    const size_t before = events.size();
    if (!read_events(events) || events.size() == before) return;  // a failure shows next round
  }
}

void RecursiveWatcher::process(const std::vector<RawEvent>& events) {
  for (size_t i = 0; i < events.size() && !stopping_ && !root_gone_; ++i) {
    const RawEvent& event = events[i];
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      emit(WatchEventKind::Overflow, true, {root_});
      if (!rebuild(/*report_new_folders=*/true)) root_gone();
      continue;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      forget_watch(event.wd);
      continue;
    }
    const auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) continue;  // a watch already dropped
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
      // Below the root the parent folder's watch reports the same change by name.
      if (event.wd == root_wd_) root_gone();
      continue;
    }
    if (event.name.empty()) {
      if (event.wd == root_wd_) emit(WatchEventKind::Changed, true, {root_});
      continue;
    }
    const fs::path path = folder->second / event.name;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if ((event.mask & IN_MOVED_FROM) != 0) {
      const RawEvent* to = nullptr;
      if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) != 0 &&
          events[i + 1].cookie == event.cookie) {
        to = &events[++i];
      }
      std::optional<fs::path> to_path;
      if (to != nullptr) {
        if (const auto to_folder = folders_.find(to->wd); to_folder != folders_.end()) {
          to_path = to_folder->second / to->name;
        }
      }
      if (!to_path) {
        emit(WatchEventKind::Removed, is_folder, {path});
        if (is_folder) unwatch_tree(path);
        continue;
      }
      emit(WatchEventKind::Renamed, is_folder, {path, *to_path});
      if (!is_folder) continue;
      if (watches_.count(path) != 0) {
        rename_watched_tree(path, *to_path);
      } else {
        watch_new_tree(*to_path);
      }
    } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      emit(WatchEventKind::Created, is_folder, {path});
      if (is_folder) watch_new_tree(path);
    } else if ((event.mask & IN_DELETE) != 0) {
      emit(WatchEventKind::Removed, is_folder, {path});
    } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0) {
      emit(WatchEventKind::Changed, is_folder, {path});
    }
  }
}

// Answers the watch descriptor, or minus the error number.
int RecursiveWatcher::add_watch(const fs::path& folder) {
  if (options_.test_watch_limit != 0 && folders_.size() >= options_.test_watch_limit &&
      watches_.count(folder) == 0) {
    return -ENOSPC;
  }
  const int wd =
      ::inotify_add_watch(inotify_fd_, folder.c_str(), folder == root_ ? kRootMask : kFolderMask);
  return wd >= 0 ? wd : -errno;
}

// The kernel dropped a watch: its folder was removed (or the watch was removed here).
void RecursiveWatcher::forget_watch(int wd) {
  const auto folder = folders_.find(wd);
  if (folder == folders_.end()) return;
  if (const auto it = watches_.find(folder->second); it != watches_.end() && it->second == wd) {
    watches_.erase(it);
  }
  folders_.erase(folder);
  publish_count();
  if (wd == root_wd_) root_gone();
}

// Drops the watches of a folder that left the tree, and of every folder below it.
void RecursiveWatcher::unwatch_tree(const fs::path& top) {
  for (auto it = watches_.lower_bound(top);
       it != watches_.end() && path_starts_with(it->first, top);) {
    const auto folder = folders_.find(it->second);
    // An entry whose descriptor now names another folder is stale; that watch stays.
    if (folder != folders_.end() && folder->second == it->first) {
      ::inotify_rm_watch(inotify_fd_, it->second);
      folders_.erase(folder);
    }
    it = watches_.erase(it);
  }
  publish_count();
}

// A watched folder moved within the tree: its watches (and those below it) came along and
// only their paths change.
void RecursiveWatcher::rename_watched_tree(const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, int>> moved;
  for (auto it = watches_.lower_bound(from);
       it != watches_.end() && path_starts_with(it->first, from);) {
    moved.emplace_back(it->first, it->second);
    it = watches_.erase(it);
  }
  for (auto& [path, wd] : moved) {
    fs::path now = rebase(path, from, to);
    watches_[now] = wd;
    folders_[wd] = std::move(now);
  }
}

// Watches the whole tree afresh: at start, and after an overflow, when any creation, removal
// or rename may have gone unreported. Descriptors of folders still in the tree come back
// unchanged; the others are removed. False when the root itself cannot be watched.
bool RecursiveWatcher::rebuild(bool report_new_folders) {
  const std::unordered_map<int, fs::path> before = std::move(folders_);
  folders_.clear();
  watches_.clear();
  bool root_ok = true;
  std::vector<fs::path> pending{root_};
  while (!pending.empty() && !stopping_) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    const int wd = add_watch(folder);
    if (wd < 0) {
      if (folder == root_) {
        root_ok = false;
        break;
      }
      log_unwatchable(folder, -wd);
      continue;
    }
    if (!folders_.emplace(wd, folder).second) continue;  // one folder reached twice (a mount)
    watches_[folder] = wd;
    if (folder == root_) root_wd_ = wd;
    if (report_new_folders && before.count(wd) == 0) {
      emit(WatchEventKind::Created, true, {folder});
    }
    list_folder(folder, [&](const fs::path& entry, bool is_folder) {
      if (is_folder) pending.push_back(entry);
    });
  }
  for (const auto& [wd, folder] : before) {
    if (folders_.count(wd) == 0) ::inotify_rm_watch(inotify_fd_, wd);
  }
  publish_count();
  return root_ok;
}

// Watches a folder that just appeared in the tree and everything below it, and reports what is
// already inside: it appeared before the watch could see it.
void RecursiveWatcher::watch_new_tree(const fs::path& top) {
  std::vector<fs::path> pending{top};
  while (!pending.empty() && !stopping_) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    const int wd = add_watch(folder);
    if (wd < 0) {
      log_unwatchable(folder, -wd);
      continue;
    }
    if (const auto known = folders_.find(wd); known != folders_.end()) {
      // Already watched, so its content was reported then. Under another path it has moved
      // without a rename being seen, unless that path still exists (a mount shows it twice).
      const fs::path was = known->second;  // the rename below rewrites the map entry
      std::error_code ec;
      if (was != folder && !fs::exists(fs::symlink_status(was, ec))) {
        rename_watched_tree(was, folder);
      }
      continue;
    }
    folders_.emplace(wd, folder);
    watches_[folder] = wd;
    publish_count();
    list_folder(folder, [&](const fs::path& entry, bool is_folder) {
      emit(WatchEventKind::Created, is_folder, {entry});
      if (is_folder) pending.push_back(entry);
    });
  }
}

// The root was removed, moved away or unmounted: report it once and watch nothing more, since
// paths under a moved root would no longer be right.
void RecursiveWatcher::root_gone() {
  if (root_gone_) return;
  root_gone_ = true;
  for (const auto& [wd, folder] : folders_) ::inotify_rm_watch(inotify_fd_, wd);
  folders_.clear();
  watches_.clear();
  publish_count();
  emit(WatchEventKind::Removed, true, {root_});
}

void RecursiveWatcher::log_unwatchable(const fs::path& folder, int err) {
  // Removed, or replaced by a file, since it was seen: its own event reports that.
  if (err == ENOENT || err == ENOTDIR) return;
  if (err == ENOSPC) {
    if (limit_logged_) return;
    limit_logged_ = true;
    log("watcher: cannot watch " + path_text(folder) +
        ": the system's limit of inotify watches is reached (fs.inotify.max_user_watches); "
        "changes in this and further new folders are not reported");
    return;
  }
  if (!logged_folders_.insert(folder.native()).second) return;
  log("watcher: cannot watch " + path_text(folder) + ": " + errno_text(err) +
      "; changes in it are not reported");
}

void RecursiveWatcher::log(const std::string& line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::cerr << line << '\n';
  }
}

void RecursiveWatcher::deliver(WatchDelivery delivery) {
  if (!stopping_ && handler_) handler_(delivery);
}

void RecursiveWatcher::emit(WatchEventKind kind, bool is_folder, std::vector<fs::path> paths) {
  deliver(WatchEvent{kind, is_folder, std::move(paths)});
}

}  // namespace kestova
