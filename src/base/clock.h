// Wall-clock and file times in the units the page and the data files use. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestova {

// Milliseconds since the Unix epoch (the fields ending in AtMs).
int64_t now_unix_ms();

// A file's modification time in milliseconds since the epoch, keeping the sub-millisecond
// part; nothing when the file's metadata cannot be read (links are followed).
std::optional<double> file_mtime_ms(const std::filesystem::path& path);

// The current local time formatted with strftime.
std::string format_local_time(const char* format);

// The current UTC time in RFC 3339 with milliseconds and a Z ("2026-01-02T03:04:05.678Z").
std::string utc_rfc3339_now();

}  // namespace kestova
