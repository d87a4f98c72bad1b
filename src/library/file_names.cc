#include "library/file_names.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace kestova {
namespace {

constexpr char kFallbackName[] = "attachment";

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Closes the descriptor it holds when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and returns the error number of close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes all of `source` to `target`; 0 or the error number of the failed call.
int copy_bytes(int source, int target) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(target, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

std::string file_name_candidate(const fs::path& wanted, int counter) {
  const std::optional<std::string> name = path_file_name(wanted);
  if (counter <= 1) {
    return name && is_valid_utf8(*name) ? *name : std::string(kFallbackName);
  }
  // The stem is the name without its extension; a name whose only dot leads it has none.
  std::string stem = kFallbackName;
  std::optional<std::string> extension;
  if (name) {
    const size_t dot = name->rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string raw_stem = has_extension ? name->substr(0, dot) : *name;
    if (!raw_stem.empty() && is_valid_utf8(raw_stem)) stem = raw_stem;
    if (has_extension && is_valid_utf8(name->substr(dot + 1))) extension = name->substr(dot + 1);
  }
  std::string candidate = stem + " " + std::to_string(counter);
  if (extension) candidate += "." + *extension;
  return candidate;
}

fs::path available_file_name(const fs::path& folder, const fs::path& wanted) {
  for (int counter = 1;; ++counter) {
    fs::path candidate = folder / file_name_candidate(wanted, counter);
    if (!exists_following_links(candidate)) return candidate;
  }
}

Result<fs::path> copy_to_available_file(const fs::path& source, const fs::path& folder,
                                        const fs::path& wanted) {
  auto opened = open_regular_file(source);
  if (!opened.ok()) return opened.error();
  Fd in(*opened);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(errno_text(errno));

  for (int counter = 1;; ++counter) {
    const fs::path target = folder / file_name_candidate(wanted, counter);
    if (exists_following_links(target)) continue;
    // O_EXCL also refuses a dangling symbolic link, so nothing is written through one.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(errno_text(errno));
    }
    int err = copy_bytes(in.get(), out.get());
    if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
    const int close_err = out.close();
    if (err == 0) err = close_err;
    if (err != 0) {
      // The name was claimed by this call, so the partial copy is ours to take back.
      ::unlink(target.c_str());
      return fail(errno_text(err));
    }
    return target;
  }
}

Result<fs::path> move_to_available_file(const fs::path& source, const fs::path& folder,
                                        const fs::path& wanted) {
  for (int counter = 1;; ++counter) {
    const fs::path target = folder / file_name_candidate(wanted, counter);
    if (exists_following_links(target)) continue;
    int result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // A file system without no-replace renames; the free name was checked just above.
      result = ::rename(source.c_str(), target.c_str());
    }
    if (result == 0) return target;
    if (errno == EEXIST) continue;
    break;
  }
  auto copied = copy_to_available_file(source, folder, wanted);
  if (!copied.ok()) return copied;
  if (::unlink(source.c_str()) != 0) return fail(errno_text(errno));
  return copied;
}

}  // namespace kestova
