#include "base/temp_names.h"

#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uuid.h"

namespace kestova {

namespace {

constexpr size_t kUuidSize = 36;
constexpr std::string_view kPrefix = ".kestova-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kOldMark = ".tmp-";

bool is_uuid(std::string_view uuid) {
  if (uuid.size() != kUuidSize) return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string new_atomic_write_temp_name() {
  return std::string(kPrefix) + new_uuid_v4() + std::string(kSuffix);
}

bool is_atomic_write_temp_name(std::string_view name) {
  if (name.size() == kPrefix.size() + kUuidSize + kSuffix.size() && name.starts_with(kPrefix) &&
      name.ends_with(kSuffix)) {
    return is_uuid(name.substr(kPrefix.size(), kUuidSize));
  }
  // The older form: ".{name}.tmp-{UUID}" with a name of at least one byte.
  if (name.size() < 1 + 1 + kOldMark.size() + kUuidSize || name.front() != '.') return false;
  if (name.substr(name.size() - kUuidSize - kOldMark.size(), kOldMark.size()) != kOldMark) {
    return false;
  }
  return is_uuid(name.substr(name.size() - kUuidSize));
}

int create_locked_temp_file(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path temp = folder / name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The lock is waited for: a sweep holds it only for the moment it takes to remove the file.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // No locks on this file system: nothing can sweep the file away either.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return -1;
  }
  if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

size_t remove_interrupted_write_leftovers(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* entries = ::fdopendir(dir);
  if (entries == nullptr) {
    ::close(dir);
    return 0;
  }
  size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!is_atomic_write_temp_name(name)) continue;
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
        ::unlinkat(dir, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(entries);  // closes `dir` too
  return removed;
}

void remove_interrupted_write_leftovers_once(const std::filesystem::path& folder) {
  // Never freed: a worker thread may still be saving while the process ends.
  static std::mutex mutex;
  static auto& swept = *new std::set<std::string>;  // guarded by mutex
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder.lexically_normal().native()).second) return;
  }
  remove_interrupted_write_leftovers(folder);
}

}  // namespace kestova
