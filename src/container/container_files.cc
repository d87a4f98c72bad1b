#include "container/container_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/uuid.h"

namespace kestova::cloudkit {

namespace fs = std::filesystem;

// Linux 4.7 and later show the mask in /proc; umask() itself can only be read by changing it,
// which would race with other threads creating files.
mode_t process_umask() {
  static const mode_t mask = [] {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return mode_t{022};
    char line[256];
    unsigned value = 022;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(value & 0777);
  }();
  return mask;
}

void touch_wake_file(const fs::path& container) {
  const fs::path wake = container / kWakeFile;
  // Rewritten in place at a fixed width: truncating it would make the file system flush it on
  // every close, which costs more than the save itself.
  const int fd = ::open(wake.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;  // watchers that miss it still poll the feed now and then
  char stamp[32];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%020lld\n", static_cast<long long>(now_unix_ms()));
  [[maybe_unused]] auto written = ::pwrite(fd, stamp, static_cast<size_t>(length), 0);
  ::close(fd);
}

Result<fs::path, CloudKitError> write_asset_file(const fs::path& container,
                                                 const fs::path& source) {
  const fs::path folder = container / kAssetFolder;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {  // the umask decides
    return container_failed(folder.string() + ": " + std::strerror(errno));
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int err = errno;
    return make_error("The asset file could not be read.", "NSPOSIXErrorDomain", err,
                      std::strerror(err));
  }
  const std::string name = new_uuid_v4();
  const fs::path temporary = folder / (".incoming-" + name);
  const fs::path final_path = folder / name;
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return container_failed(temporary.string() + ": " + std::strerror(err));
  }
  int err = 0;
  bool reading = false;  // the failure was the source's, not the container's
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      reading = true;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, chunk + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += put;
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fchmod(out, 0444 & ~process_umask()) != 0) err = errno;
  if (err == 0 && ::fsync(out) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temporary.c_str(), final_path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    if (reading) {
      return make_error("The asset file could not be read.", "NSPOSIXErrorDomain", err,
                        std::strerror(err));
    }
    return container_failed(final_path.string() + ": " + std::strerror(err));
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return final_path;
}

Result<fs::path> asset_file_inside(const fs::path& asset_folder, const fs::path& stored) {
  std::error_code ec;
  const fs::path folder = fs::canonical(asset_folder, ec);
  if (ec) return fail("the asset folder cannot be resolved: " + ec.message());
  const fs::path file = fs::canonical(stored, ec);
  if (ec) return fail("it cannot be resolved: " + ec.message());
  // Component by component, so that "assets-old/x" is not taken for a file in "assets".
  auto inside = file.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++inside) {
    if (inside == file.end() || *inside != *part) {
      return fail("it lies outside the container's asset folder");
    }
  }
  struct stat st {};
  if (inside == file.end() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("it is not a regular file");
  }
  return file;
}

}  // namespace kestova::cloudkit
