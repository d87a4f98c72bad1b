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

// Creates a new file in `folder` under the first free candidate name of `wanted` (with `mode`,
// less the umask) and has `fill` write it; `fill` answers 0 or an error number. The name is
// claimed by the exclusive creation, so a file left half-written by a failure is this call's to
// remove again.
template <class Fill>
Result<fs::path> create_available_file(const fs::path& folder, const fs::path& wanted, mode_t mode,
                                       Fill&& fill) {
  for (int counter = 1;; ++counter) {
    const fs::path target = folder / file_name_candidate(wanted, counter);
    if (exists_following_links(target)) continue;
    // O_EXCL also refuses a dangling symbolic link, so nothing is written through one.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(errno_text(errno));
    }
    int err = fill(out.get());
    const int close_err = out.close();
    if (err == 0) err = close_err;
    if (err != 0) {
      ::unlink(target.c_str());
      return fail(errno_text(err));
    }
    return target;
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
  return create_available_file(folder, wanted, 0600, [&](int out) {
    const int err = copy_bytes(in.get(), out);
    if (err != 0) return err;
    return ::fchmod(out, st.st_mode & 07777) == 0 ? 0 : errno;
  });
}

Result<fs::path> write_to_available_file(std::string_view bytes, const fs::path& folder,
                                         const fs::path& wanted) {
  return create_available_file(folder, wanted, 0666, [&](int out) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(out, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<size_t>(w);
    }
    return 0;
  });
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
