// The application's own version, as the update check compares it and the telemetry pings
// report it. Defined once, by the build, from the project version.
#pragma once

namespace kestova {

inline constexpr char kAppVersion[] = KESTOVA_APP_VERSION;

}  // namespace kestova
