/*
 * Turns readings of the system clock and of file metadata into epoch milliseconds or text. The
 * functions keep no state between calls, and the broken-down times are filled in on the stack.
 */
#include "base/clock.h"

#include <chrono>
#include <ctime>

#include <sys/stat.h>

namespace kestova {

int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<double> file_mtime_ms(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // 5 s and 250,000 ns give 5000.25.
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
         static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
}

std::string format_local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit `buf`, which makes the result empty.
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string utc_rfc3339_now() {
  using namespace std::chrono;
  // One reading supplies both seconds and milliseconds, so they cannot straddle a second.
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03lldZ", buf, static_cast<long long>(ms));
  return out;
}

}  // namespace kestova
