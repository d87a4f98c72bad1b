/*
 * Sets state files aside under a fresh ".invalid-" name, either by renaming the file or by copying
 * its bytes, and then passes the outcome to one process-wide registry. The registry calls the
 * listener at once if there is one, and otherwise queues the report until a listener is set. Its
 * mutex covers only the listener and the queue, never the file operations or the calls to the
 * listener.
 */
#include "base/kept_files.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/json_file.h"

namespace kestova {
namespace fs = std::filesystem;

namespace {

// Process-wide like standard error, which it stands beside: every data folder of the process
// reports here.
struct Registry {
  std::mutex mutex;
  std::function<void(const KeptFile&)> listener;  // guarded by mutex
  std::vector<KeptFile> unheard;                  // guarded by mutex
};

Registry& registry() {
  // Never deleted, so a report made while static objects are being destroyed still finds a live
  // mutex.
  static Registry* r = new Registry();
  return *r;
}

void report(const KeptFile& kept, const char* what = "could not be read") {
  std::fprintf(stderr, "Kestova: %s %s and was kept as %s\n", kept.file.c_str(), what,
               kept.kept_as.c_str());
  Registry& r = registry();
  std::function<void(const KeptFile&)> listener;
  {
    std::lock_guard lock(r.mutex);
    if (!r.listener) {
      r.unheard.push_back(kept);
      return;
    }
    // Copied so that the call below runs unlocked: a listener that sets another listener would
    // otherwise lock the same mutex twice.
    listener = r.listener;
  }
  listener(kept);
}

}  // namespace

Result<fs::path> keep_damaged_file(const fs::path& file) {
  const int64_t ms = now_unix_ms();
  for (int64_t n = ms;; ++n) {
    const fs::path aside = file.native() + ".invalid-" + std::to_string(n);
    // The kernel checks that the name is free and renames in one step. If ms is 1000 and that name
    // is taken, the next try is 1001.
    int renamed = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
      // A file system without no-replace renames: a name free a moment ago is good enough for a
      // file nobody else writes.
      struct stat st;
      if (::lstat(aside.c_str(), &st) == 0) {
        // Makes a taken name look like the no-replace failure, so the check below moves on to the
        // next number.
        errno = EEXIST;
      } else {
        renamed = ::rename(file.c_str(), aside.c_str());
      }
    }
    if (renamed == 0) {
      report(KeptFile{file, aside});
      return aside;
    }
    if (errno != EEXIST || n - ms > 1000) {
      const std::string reason = errno_text(errno);
      std::fprintf(stderr, "Kestova: %s could not be read and could not be kept aside: %s\n",
                   file.c_str(), reason.c_str());
      return fail(reason);
    }
  }
}

Result<fs::path> keep_copy_of_file(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes.ok()) return bytes.error();
  const int64_t ms = now_unix_ms();
  for (int64_t n = ms; n - ms <= 1000; ++n) {
    const fs::path aside = file.native() + ".invalid-" + std::to_string(n);
    // O_EXCL makes creation fail on an existing name, so an earlier copy is never overwritten.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(errno_text(errno));
    }
    int err = 0;
    for (size_t done = 0; done < bytes->size() && err == 0;) {
      const ssize_t put = ::write(fd, bytes->data() + done, bytes->size() - done);
      // An interrupted write leaves both `err` and `done` unchanged, so the loop tries the same
      // bytes again.
      if (put < 0 && errno != EINTR) err = errno;
      if (put > 0) done += static_cast<size_t>(put);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(aside.c_str());
      return fail(errno_text(err));
    }
    report(KeptFile{file, aside}, "held entries of the wrong kind, which were dropped,");
    return aside;
  }
  return fail(errno_text(EEXIST));
}

void set_kept_file_listener(std::function<void(const KeptFile&)> listener) {
  Registry& r = registry();
  std::vector<KeptFile> unheard;
  {
    std::lock_guard lock(r.mutex);
    r.listener = listener;
    // Clearing the listener leaves the queue alone; a real one takes the whole queue, so each
    // entry is handed over once.
    if (listener) unheard.swap(r.unheard);
  }
  for (const KeptFile& kept : unheard) listener(kept);
}

}  // namespace kestova
