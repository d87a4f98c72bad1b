// Usage pings: one "app_install" event per installation and at most one "activity_ping" per UTC
// calendar day, while the user allows them (reporting is on until the user has chosen). The
// choice and the bookkeeping live in telemetry.json of the data folder, with no lock: two
// overlapping calls read and write the whole file independently and the later write wins.
// Each ping blocks the calling thread for at most three seconds; safe from any thread.
//
// The telemetry server's address and its bearer token come from the environment variables
// KESTOVA_TELEMETRY_URL (for example "https://telemetry.example.org"; pings go to its path
// "/telemetry") and KESTOVA_TELEMETRY_TOKEN. Without both nothing is sent, and every ping counts
// as undelivered, as for an unreachable server. The token is sent only in the Authorization
// header, over verified HTTPS, and never appears in a file, a log line or an error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json_file.h"
#include "base/result.h"

namespace kestova {

inline constexpr char kTelemetryFile[] = "telemetry.json";
inline constexpr char kTelemetryUrlVariable[] = "KESTOVA_TELEMETRY_URL";
inline constexpr char kTelemetryTokenVariable[] = "KESTOVA_TELEMETRY_TOKEN";

// The stored state as an object with `enabled` (true while `consentAsked` was not true),
// `consentAsked` (true) and a non-empty `installId` (a new UUID when there was none); every
// other member is kept as found. A missing or broken file is an empty one. Never fails; writes
// nothing, so a new `installId` lasts only once a caller saves the state.
json load_telemetry_state(const std::filesystem::path& data_dir);

// Builds the ping body for `event` (with `activityPeriod` "daily" and `activityDate` when a date
// is given) and posts it. True when the server answered with a status below 400.
bool send_activity_ping(const json& state, const std::string& event,
                        const std::optional<std::string>& activity_date);

// Sends what is due: "app_install" until one was delivered, then "activity_ping" once per UTC
// day; the state is saved when at least one ping was delivered. True when something was sent
// and saved; false while reporting is off or when nothing was due or delivered (an undelivered
// ping is due again next time). Fails only with the text of a failed save.
Result<bool> record_activity_ping(const std::filesystem::path& data_dir);

struct TelemetryPreferences {
  bool consent_asked = true;
  bool enabled = true;
};

// {"consentAsked", "enabled"}.
ordered_json to_json(const TelemetryPreferences& preferences);

TelemetryPreferences get_telemetry_preferences(const std::filesystem::path& data_dir);

// Stores the user's choice. Fails only with the text of a failed save.
Result<TelemetryPreferences> set_telemetry_enabled(const std::filesystem::path& data_dir,
                                                   bool enabled);

// Sends one "activity_ping" for today at once, whether reporting is on or a ping was already
// sent today; changes no file. "Telemetry request failed: {client error}" when undelivered.
Status send_telemetry_debug_ping(const std::filesystem::path& data_dir);

}  // namespace kestova
