#include "library/rename_no_replace.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestova {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The claim-then-rename forms for file systems that refuse RENAME_NOREPLACE with EINVAL.
std::error_code rename_without_flag(const char* from, const char* to) {
  struct stat st;
  if (::lstat(from, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) {
    // rename() may replace an empty folder: the one made here is ours to replace.
    if (::mkdir(to, 0700) != 0) return last_error();
    if (::rename(from, to) != 0) {
      const std::error_code error = last_error();
      ::rmdir(to);  // fails, harmlessly, when something was put into it meanwhile
      return error;
    }
    return {};
  }
  if (::link(from, to) != 0) return last_error();
  if (::unlink(from) != 0) {
    const std::error_code error = last_error();
    ::unlink(to);
    return error;
  }
  return {};
}

}  // namespace

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return last_error();
  return rename_without_flag(from.c_str(), to.c_str());
}

std::error_code TEST_rename_without_flag(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  return rename_without_flag(from.c_str(), to.c_str());
}

}  // namespace kestova
