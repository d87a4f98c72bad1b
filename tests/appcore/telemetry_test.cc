/*
 * Checks which telemetry pings are sent, what they contain and what is remembered afterwards. The
 * fixture points the telemetry variables at a local HTTPS server and keeps the state file in a
 * temporary folder, so each test can compare the requests received with the stored state. A
 * recorded ping is stored only after delivery, which is what makes a failed one due again. The
 * remaining tests cover loading damaged state, the user's on/off choice and the debug ping, which
 * ignores and preserves that state.
 */
#include "appcore/telemetry.h"

#include <regex>

#include <gtest/gtest.h>

#include "appcore/https_test_server.h"
#include "base/clock.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::HttpsTestServer;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kToken(64, 'a');

class Telemetry : public ::testing::Test {
 protected:
  // Parsing throws when the file is missing, so tests that expect no file ask file_exists instead.
  json saved() const { return json::parse(data_.read(kTelemetryFile)); }
  bool file_exists() const { return std::filesystem::exists(data_ / kTelemetryFile); }
  void store(const json& state) const { data_.write(kTelemetryFile, state.dump()); }

  // The events the server received from the `from`th request on, e.g. "app_install
  // activity_ping".
  std::string events(size_t from = 0) const {
    // The server keeps every request for its whole life, so a later phase of a test passes the
    // count seen so far as `from`.
    const auto requests = server_.requests();
    std::string out;
    for (size_t i = from; i < requests.size(); ++i) {
      out += (out.empty() ? "" : " ") + json::parse(requests[i].body).value("event", "?");
    }
    return out;
  }

  // The first ten characters of the UTC timestamp are the date, the form in which
  // lastDailyPingDate is stored.
  static std::string today() { return utc_rfc3339_now().substr(0, 10); }

  TempDir data_;
  // Declaration order matters from here on: the server needs its certificate folder, and the
  // variables need the running server's address and certificate. Destruction runs backwards, so
  // the environment is restored before the server goes, and the folder is removed after it.
  TempDir certs_;
  HttpsTestServer server_{certs_.path()};
  ScopedEnv ca_{"KESTOVA_TEST_CA_FILE", server_.certificate().string()};
  ScopedEnv url_{kTelemetryUrlVariable, server_.url()};
  ScopedEnv token_{kTelemetryTokenVariable, kToken};
};

TEST_F(Telemetry, NewInstallationSendsInstallThenDailyPingOncePerDay) {
  server_.reply({.body = R"({"ignored": true})"});  // the answer's body is never read
  // True means pings were delivered; false is returned both when nothing is due and when delivery
  // fails.
  ASSERT_EQ(record_activity_ping(data_.path()).value(), true);
  EXPECT_EQ(events(), "app_install activity_ping");

  const auto requests = server_.requests();
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/telemetry");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + kToken);
    EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=utf-8");
  }
  const json state = saved();
  const std::string id = state.at("installId");
  // The pattern is a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                      "[0-9a-f]{12}")))
      << id;
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(state.at("installPingSentAt").get<std::string>(), stamp));
  EXPECT_EQ(state.at("lastDailyPingDate"), today());
  EXPECT_EQ(state.at("enabled"), true);
  EXPECT_EQ(state.at("consentAsked"), true);
  // The exact count catches any further member that slips into the file.
  EXPECT_EQ(state.size(), 5u);

  // Compact JSON, members in key order; the date members only in the daily ping.
  const std::string sent_at = json::parse(requests[0].body).at("sentAt");
  EXPECT_TRUE(std::regex_match(sent_at, stamp));
  // Compared as text, because parsing would hide member order and spacing. The id and time differ
  // on each run, so they are put in from the stored state and the request itself.
  EXPECT_EQ(requests[0].body, R"({"appVersion":"0.4.0","arch":"x86_64","environment":"production",)"
                              R"("event":"app_install","installId":")" +
                                  id + R"(","platform":"linux","sentAt":")" + sent_at + "\"}");
  const json daily = json::parse(requests[1].body);
  EXPECT_EQ(daily.at("activityPeriod"), "daily");
  EXPECT_EQ(daily.at("activityDate"), today());
  // The seven members of the install ping plus activityPeriod and activityDate.
  EXPECT_EQ(daily.size(), 9u);

  // Both pings are now recorded for today, so a second call must send nothing.
  EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(Telemetry, SendsOnlyWhatIsDue) {
  struct Case {
    json stored;
    std::string sent;
  };
  const Case cases[] = {
      // A new day: the daily ping only.
      {{{"installId", "i"},
        {"installPingSentAt", "2020-01-01T00:00:00.000Z"},
        {"lastDailyPingDate", "2000-01-01"}},
       "activity_ping"},
      // An empty stamp counts as no install ping.
      {{{"installId", "i"}, {"installPingSentAt", ""}, {"lastDailyPingDate", today()}},
       "app_install"},
      // The user never chose: reporting is on whatever `enabled` says.
      {{{"enabled", false}, {"consentAsked", false}}, "app_install activity_ping"},
      {{{"enabled", false}}, "app_install activity_ping"},
      {{{"enabled", false}, {"consentAsked", "yes"}}, "app_install activity_ping"},
  };
  // All cases share one server, so each looks only at requests after this index. The first two
  // cases send one ping each, so the third starts at 2.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    // A new folder per case keeps one case's saved state from deciding what is due in the next.
    TempDir data;
    data.write(kTelemetryFile, c.stored.dump());
    ASSERT_EQ(record_activity_ping(data.path()).value(), true);
    EXPECT_EQ(events(seen), c.sent);
    seen = server_.requests().size();
    const json state = json::parse(data.read(kTelemetryFile));
    // Stored as true even where the case began with false, since that value was not the user's
    // choice.
    EXPECT_EQ(state.at("enabled"), true);
    EXPECT_EQ(state.at("consentAsked"), true);
    EXPECT_EQ(state.at("lastDailyPingDate"), today());
  }
}

TEST_F(Telemetry, NothingIsSentOrWrittenWhileTheUserTurnedItOff) {
  // Here consentAsked is true, which makes the false in `enabled` a real choice. No ping has been
  // recorded, so both would be due if reporting were on.
  const json stored = {{"enabled", false}, {"consentAsked", true}, {"installId", "i"}};
  store(stored);
  EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(saved(), stored);
  EXPECT_EQ(to_json(get_telemetry_preferences(data_.path())).dump(),
            R"({"consentAsked":true,"enabled":false})");
}

TEST_F(Telemetry, UndeliveredPingsLeaveNoTraceAndAreDueAgain) {
  server_.reply({.status = 500});
  EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  // Both pings are attempted even though the first one fails.
  EXPECT_EQ(events(), "app_install activity_ping");
  EXPECT_FALSE(file_exists());
  const auto first_id = json::parse(server_.requests()[0].body).at("installId");
  // The id used in the failed pings was not saved, so loading makes a new one.
  EXPECT_NE(load_telemetry_state(data_.path()).at("installId"), first_id);

  {
    // Overrides the fixture's variable for this block only; the address is back for the later
    // delivery.
    ScopedEnv url(kTelemetryUrlVariable, std::nullopt);
    EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  }
  {
    // A token that would change the header's meaning is never sent.
    ScopedEnv token(kTelemetryTokenVariable, kToken + "\r\nX-Other: 1");
    EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  }
  // Still the two requests of the failed attempt: the missing address and the bad token stop
  // before anything is sent.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(file_exists());

  server_.reply({.status = 204});
  EXPECT_EQ(record_activity_ping(data_.path()).value(), true);
  EXPECT_EQ(events(2), "app_install activity_ping");
}

TEST_F(Telemetry, LoadingKeepsOtherMembersAndReplacesABrokenFile) {
  store({{"installId", "abc"}, {"note", {1, 2}}, {"installPingSentAt", "x"}});
  const json state = load_telemetry_state(data_.path());
  // Loading fills in the two missing preference members and leaves the unknown "note" alone.
  EXPECT_EQ(state.dump(),
            R"({"consentAsked":true,"enabled":true,"installId":"abc","installPingSentAt":"x",)"
            R"("note":[1,2]})");
  ASSERT_EQ(record_activity_ping(data_.path()).value(), true);
  EXPECT_EQ(saved().at("note"), json({1, 2}));

  // Two of these are valid JSON but not objects, and one is cut short. Each gives a fresh state of
  // three members: consentAsked, enabled and a new installId of 32 hex digits and 4 hyphens.
  for (const char* broken : {"[1, 2]", "{\"installId\": ", "\"text\""}) {
    data_.write(kTelemetryFile, broken);
    const json loaded = load_telemetry_state(data_.path());
    EXPECT_EQ(loaded.size(), 3u) << broken;
    EXPECT_EQ(loaded.at("installId").get<std::string>().size(), 36u) << broken;
  }
}

TEST_F(Telemetry, SetEnabledStoresTheChoiceAndKeepsTheRest) {
  for (const bool enabled : {true, false}) {
    // Stores the opposite value first, so an unchanged file cannot pass.
    store({{"enabled", !enabled}, {"consentAsked", true}, {"installId", "i"}, {"extra", 1}});
    const auto answer = set_telemetry_enabled(data_.path(), enabled);
    ASSERT_TRUE(answer.ok()) << enabled;
    EXPECT_EQ(to_json(*answer).dump(), std::string(R"({"consentAsked":true,"enabled":)") +
                                           (enabled ? "true" : "false") + "}");
    const json state = saved();
    EXPECT_EQ(state.at("enabled"), enabled);
    EXPECT_EQ(state.at("extra"), 1);
  }
  // Changing the setting sends nothing by itself, not even when it turns reporting on.
  EXPECT_TRUE(server_.requests().empty());

  // Turning it off sticks: later loads respect the choice.
  ASSERT_TRUE(set_telemetry_enabled(data_.path(), false).ok());
  EXPECT_EQ(record_activity_ping(data_.path()).value(), false);
  EXPECT_FALSE(get_telemetry_preferences(data_.path()).enabled);
}

TEST_F(Telemetry, DebugPingSendsTodayRegardlessAndChangesNothing) {
  // Nothing is due here for two reasons: reporting is off and today's ping is already recorded.
  // The debug ping must go out anyway.
  const json stored = {{"enabled", false},
                       {"consentAsked", true},
                       {"installId", "i"},
                       {"installPingSentAt", "2020-01-01T00:00:00.000Z"},
                       {"lastDailyPingDate", today()}};
  store(stored);
  ASSERT_TRUE(send_telemetry_debug_ping(data_.path()).ok());
  ASSERT_EQ(server_.requests().size(), 1u);
  const json ping = json::parse(server_.requests()[0].body);
  EXPECT_EQ(ping.at("event"), "activity_ping");
  EXPECT_EQ(ping.at("activityDate"), today());
  EXPECT_EQ(ping.at("installId"), "i");
  EXPECT_EQ(saved(), stored);

  // Unlike record_activity_ping, which answers false, the debug ping reports why it failed.
  server_.reply({.status = 401});
  EXPECT_EQ(send_telemetry_debug_ping(data_.path()).message(),
            "Telemetry request failed: HTTP status 401");
  {
    ScopedEnv token(kTelemetryTokenVariable, std::nullopt);
    EXPECT_EQ(send_telemetry_debug_ping(data_.path()).message(),
              "Telemetry request failed: no telemetry server is configured");
  }
  {
    ScopedEnv token(kTelemetryTokenVariable, "secret\nvalue");
    EXPECT_EQ(send_telemetry_debug_ping(data_.path()).message(),
              "Telemetry request failed: the telemetry token is not a valid bearer token");
  }
  // The delivered ping and the one answered with 401; the two token errors are found before any
  // request is made.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(saved(), stored);
}

}  // namespace
}  // namespace kestova
