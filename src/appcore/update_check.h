// The update check: asks the update server for the newest published Linux version and compares
// it with the running one. Keeps no state and retries nothing. Blocks the calling thread for the
// whole exchange (at most about five seconds); safe from any thread.
//
// The server's address comes from the environment variable KESTOVA_UPDATE_URL (for example
// "https://updates.example.org"); the versions document is fetched from its path
// "/api/versions.json". Without the variable no request is made and the check fails as it does
// for an unreachable server.
#pragma once

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kUpdateUrlVariable[] = "KESTOVA_UPDATE_URL";

struct DottedVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const DottedVersion&) const = default;
};

// "1.2" or "1.2.3": two or three unsigned 64-bit decimal numbers separated by full stops, each one
// or more ASCII digits after an optional single "+"; a missing third number is 0. Anything else
// (one or four numbers, an empty number, a sign alone, a suffix, white space, overflow) is
// nothing.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

struct UpdateCheckResult {
  std::string current_version;
  // The published version exactly as served, when it is newer than the running one.
  std::optional<std::string> latest_version;
};

// {"currentVersion", "latestVersion" (only when newer), "status": "available" | "up-to-date"}.
ordered_json to_json(const UpdateCheckResult& result);

// Errors:
//   "The installed app version is invalid." (no request is made)
//   "Update server request failed: {client error}"  (no answer, time-out, status 400-599)
//   "Update server returned invalid JSON: {reader error}"  (not one JSON value, over 10 MiB)
//   "Update server returned an invalid version document."  (no non-empty object `versions`
//       holding a valid version string `linux`)
Result<UpdateCheckResult> check_for_updates();

// The time the whole exchange may take, body included.
inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{5'000};

// The same check against a given running version, within `timeout` (a test of a 10 MiB body on
// a loaded, sanitised build needs longer than a user should wait).
Result<UpdateCheckResult> check_for_updates_from(std::string_view current_version,
                                                 std::chrono::milliseconds timeout = kUpdateCheckTimeout);

}  // namespace kestova
