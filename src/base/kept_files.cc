#include "base/kept_files.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "base/clock.h"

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
  static Registry* r = new Registry();
  return *r;
}

void report(const KeptFile& kept) {
  std::fprintf(stderr, "Kestova: %s could not be read and was kept as %s\n", kept.file.c_str(),
               kept.kept_as.c_str());
  Registry& r = registry();
  std::function<void(const KeptFile&)> listener;
  {
    std::lock_guard lock(r.mutex);
    if (!r.listener) {
      r.unheard.push_back(kept);
      return;
    }
    listener = r.listener;
  }
  listener(kept);
}

}  // namespace

Result<fs::path> keep_damaged_file(const fs::path& file) {
  const int64_t ms = now_unix_ms();
  for (int64_t n = ms;; ++n) {
    const fs::path aside = file.native() + ".invalid-" + std::to_string(n);
    int renamed = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
      // A file system without no-replace renames: a name free a moment ago is good enough for a
      // file nobody else writes.
      struct stat st;
      if (::lstat(aside.c_str(), &st) == 0) {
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

void set_kept_file_listener(std::function<void(const KeptFile&)> listener) {
  Registry& r = registry();
  std::vector<KeptFile> unheard;
  {
    std::lock_guard lock(r.mutex);
    r.listener = listener;
    if (listener) unheard.swap(r.unheard);
  }
  for (const KeptFile& kept : unheard) listener(kept);
}

}  // namespace kestova
