// How sync reports what it does: sync debug lines to the page's debug panel, and the append-only
// error log icloud-sync-debug.log in the data folder. Neither ever fails its caller.
//
// Threads: both writers may be called from any thread at once. No lock guards the log file:
// each entry is appended with a single write of its whole line, so concurrent entries never
// interleave.
#pragma once

#include <chrono>
#include <string>

#include "base/app_handle.h"
#include "library/library_context.h"

namespace kestova {

inline constexpr char kSyncDebugEvent[] = "notes:sync-debug";
inline constexpr char kSyncActivityEvent[] = "notes:sync-activity";
inline constexpr char kSyncProgressEvent[] = "notes:sync-progress";
inline constexpr char kICloudDebugLogFile[] = "icloud-sync-debug.log";

// The labels of icloud-sync-debug.log entries, by what failed.
inline constexpr char kBackgroundSyncLabel[] = "Background iCloud sync";
inline constexpr char kAutomaticSyncLabel[] = "Automatic iCloud sync";
inline constexpr char kManualSyncLabel[] = "Manual iCloud sync";
inline constexpr char kPartialUploadLabel[] = "Partial upload";
inline constexpr char kReadSyncStatusLabel[] = "Read iCloud sync status";
inline constexpr char kNotSyncedLabel[] = "iCloud item not synced";

// Sends "[HH:MM:SS] {message}" (local time, 24-hour) to every page as "notes:sync-debug". The
// line is not kept anywhere.
void emit_sync_debug(AppHandle& app, const std::string& message);

// Appends "[{UTC time}] {label}: {error}\n" to icloud-sync-debug.log, creating the data folder
// and the file when needed; line feeds and carriage returns in `error` become blanks. Every
// failure is ignored.
void log_icloud_error(const LibraryContext& library, const std::string& label,
                      const std::string& error);

// RFC 3339 in UTC with the offset "+00:00": no fraction when the sub-second part is zero, else
// 3, 6 or 9 digits, the fewest that show it whole ("2026-01-02T03:04:05.120+00:00").
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace kestova
