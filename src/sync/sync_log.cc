/*
 * Reports on syncing in two places: debug events sent to the app, stamped with local time, and
 * lines appended to a log file in the data folder, stamped in UTC by rfc3339_utc. The log file is
 * best effort: a failure to open or write it goes unreported and the caller carries on.
 */
#include "sync/sync_log.h"

#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/utf8.h"

namespace kestova {

void emit_sync_debug(AppHandle& app, const std::string& message) {
  app.emit(kSyncDebugEvent, lossy_utf8("[" + format_local_time("%H:%M:%S") + "] " + message));
}

void log_icloud_error(const LibraryContext& library, const std::string& label,
                      const std::string& error) {
  std::string entry = "[" + rfc3339_utc(std::chrono::system_clock::now()) + "] " + label + ": ";
  // Line breaks in the error become spaces, so that they cannot split the entry over several
  // lines.
  for (const char c : error) entry += (c == '\n' || c == '\r') ? ' ' : c;
  entry += '\n';

  std::error_code ignored;
  std::filesystem::create_directories(library.data_dir, ignored);
  const int fd = ::open((library.data_dir / kICloudDebugLogFile).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // The entry goes out in one write on an O_APPEND descriptor, so it lands at the current end of
  // the file even when others append too.
  [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
  ::close(fd);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
  if (nanos < 0) {  // before 1970: the fraction still counts forward from a whole second
    // A quarter second before 1970 arrives as 0 s and -250,000,000 ns and becomes -1 s and
    // 750,000,000 ns, printed as 23:59:59.750.
    secs -= seconds(1);
    nanos += 1'000'000'000;
  }
  const std::time_t t = secs.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives .120,
  // 1,500,000 ns gives .001500, and a whole second gets no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%03lld",
                       static_cast<long long>(nanos) / 1'000'000);
  } else if (nanos % 1000 == 0 && nanos != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%06lld", static_cast<long long>(nanos) / 1000);
  } else if (nanos != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%09lld", static_cast<long long>(nanos));
  }
  return std::string(text, n) + "+00:00";
}

}  // namespace kestova
