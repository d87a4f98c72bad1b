/*
 * Sends usage pings and keeps their bookkeeping in one JSON state. load_telemetry_state repairs
 * the stored state in memory, and the functions that take a data folder start from it, so they can
 * read enabled without checking that it exists. ping_body builds a ping and post_ping sends it;
 * the state records a delivery after the send has succeeded, so a failed ping stays due.
 * record_activity_ping and set_telemetry_enabled save the state, while the debug ping and the
 * preference query do not.
 */
#include "appcore/telemetry.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "appcore/app_version.h"
#include "appcore/http_client.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace kestova {
namespace {

// Applies to each ping, so a first run that sends both events can wait for two of these in turn.
constexpr std::chrono::seconds kPingTimeout{3};

constexpr char kArch[] =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#else
    "unknown";
#endif

bool non_empty_string(const json& state, const char* key) {
  const auto it = state.find(key);
  return it != state.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// RFC 6750 b64token: what may follow "Bearer " without changing the header's meaning.
bool is_bearer_token(std::string_view token) {
  // Equal signs may stand only at the end, as padding. For ab== the loop checks indexes 0 and 1;
  // a=b fails at index 1, and == alone is refused here. Spaces and line breaks fail too, so the
  // token cannot add a header line.
  const size_t end = token.find_last_not_of('=');
  if (end == token.npos) return false;
  for (size_t i = 0; i <= end; ++i) {
    const char c = token[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string ping_body(const json& state, const std::string& event,
                      const std::optional<std::string>& activity_date) {
  const auto id = state.find("installId");
  const std::string install_id = id != state.end() && id->is_string() ? id->get<std::string>() : "";
  json ping = {
      {"event", event},
      {"installId", install_id},
      {"appVersion", kAppVersion},
      {"environment", "production"},
      {"platform", "linux"},
      {"arch", kArch},
      {"sentAt", utc_rfc3339_now()},
  };
  if (activity_date) {
    ping["activityPeriod"] = "daily";
    ping["activityDate"] = *activity_date;
  }
  // Invalid UTF-8, which a stored installId may hold, becomes the replacement character; the
  // default handler would throw.
  return ping.dump(-1, ' ', false, json::error_handler_t::replace);
}

Status post_ping(const std::string& body) {
  const auto url = endpoint_from_environment(kTelemetryUrlVariable, "/telemetry");
  const char* token = std::getenv(kTelemetryTokenVariable);
  if (!url || token == nullptr || *token == '\0') {
    return fail("no telemetry server is configured");
  }
  if (!is_bearer_token(token)) return fail("the telemetry token is not a valid bearer token");
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers = {std::string("Authorization: Bearer ") + token,
                     "Content-Type: application/json; charset=utf-8"};
  request.body = body;
  request.timeout = kPingTimeout;
  const auto response = http_send(request);
  return response.ok() ? Status::Ok() : response.status();
}

// The first ten characters of an RFC 3339 time are the date, YYYY-MM-DD.
std::string utc_date_today() { return utc_rfc3339_now().substr(0, 10); }

}  // namespace

json load_telemetry_state(const std::filesystem::path& data_dir) {
  json state = read_app_json(data_dir, kTelemetryFile, json::object(), StateShape::kLikeFallback);
  if (!state.is_object()) state = json::object();
  const auto consent = state.find("consentAsked");
  const bool consent_asked =
      consent != state.end() && consent->is_boolean() && consent->get<bool>();
  bool enabled = true;
  // A stored choice counts only when consentAsked is true: a file holding just enabled false loads
  // as enabled.
  if (consent_asked) {
    const auto stored = state.find("enabled");
    if (stored != state.end() && stored->is_boolean()) enabled = stored->get<bool>();
  }
  state["enabled"] = enabled;
  state["consentAsked"] = true;
  if (!non_empty_string(state, "installId")) state["installId"] = new_uuid_v4();
  return state;
}

bool send_activity_ping(const json& state, const std::string& event,
                        const std::optional<std::string>& activity_date) {
  return post_ping(ping_body(state, event, activity_date)).ok();
}

Result<bool> record_activity_ping(const std::filesystem::path& data_dir) {
  json state = load_telemetry_state(data_dir);
  if (!state.at("enabled").get<bool>()) return false;

  bool changed = false;
  // A failed install ping does not hold back the daily one. Both are tried before the single save
  // below.
  if (!non_empty_string(state, "installPingSentAt") &&
      send_activity_ping(state, "app_install", std::nullopt)) {
    state["installPingSentAt"] = utc_rfc3339_now();
    changed = true;
  }
  const std::string today = utc_date_today();
  const auto last = state.find("lastDailyPingDate");
  // Tests for equality, so a stored date in the future, left by a clock since set back, does not
  // block today's ping.
  const bool sent_today = last != state.end() && last->is_string() && *last == today;
  if (!sent_today && send_activity_ping(state, "activity_ping", today)) {
    state["lastDailyPingDate"] = today;
    changed = true;
  }
  // Without a delivery nothing is saved, not even an installId made by this call; the next call
  // then makes another.
  if (!changed) return false;
  // If this save fails, the pings are already delivered, and the old state on disk makes them due
  // again.
  if (Status s = write_app_json(data_dir, kTelemetryFile, state); !s.ok()) return fail(s.message());
  return true;
}

ordered_json to_json(const TelemetryPreferences& preferences) {
  ordered_json out = ordered_json::object();
  out["consentAsked"] = preferences.consent_asked;
  out["enabled"] = preferences.enabled;
  return out;
}

TelemetryPreferences get_telemetry_preferences(const std::filesystem::path& data_dir) {
  const json state = load_telemetry_state(data_dir);
  return {true, state.at("enabled").get<bool>()};
}

Result<TelemetryPreferences> set_telemetry_enabled(const std::filesystem::path& data_dir,
                                                   bool enabled) {
  json state = load_telemetry_state(data_dir);
  state["enabled"] = enabled;
  state["consentAsked"] = true;
  // This also saves an installId made during loading, even when reporting is being turned off.
  if (Status s = write_app_json(data_dir, kTelemetryFile, state); !s.ok()) return fail(s.message());
  return TelemetryPreferences{true, enabled};
}

Status send_telemetry_debug_ping(const std::filesystem::path& data_dir) {
  const json state = load_telemetry_state(data_dir);
  // Skips the enabled check and leaves lastDailyPingDate alone, so a regular daily ping that was
  // due stays due.
  const Status sent = post_ping(ping_body(state, "activity_ping", utc_date_today()));
  if (!sent.ok()) return fail("Telemetry request failed: " + sent.message());
  return Status::Ok();
}

}  // namespace kestova
