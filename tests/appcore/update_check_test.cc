/*
 * Checks version parsing and the update check, from the request sent to the one-line result or
 * error. The fixture runs a local HTTPS server and points the update address and trusted
 * certificate at it; a test sets the reply first, then runs the check and compares its outcome as
 * text. The failure tests separate the stages: configuration, connection, HTTP status, body size,
 * JSON syntax, document shape and version format. Where no request should be made, the server's
 * record must stay empty.
 */
#include "appcore/update_check.h"

#include <gtest/gtest.h>

#include "appcore/app_version.h"
#include "appcore/http_client.h"
#include "appcore/https_test_server.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::CannedReply;
using testing::HttpsTestServer;
using testing::ScopedEnv;
using testing::TempDir;

// 10 * 1024 * 1024 bytes, the same number that appears in the error text for larger bodies.
constexpr size_t kCap = 10485760;

TEST(DottedVersion, ParsesTwoOrThreeUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<DottedVersion> expected;
  };
  // A missing third number counts as 0, and each number may have one plus sign and leading zeros.
  // The value 18446744073709551615 is the largest that 64 bits hold; one more is refused instead
  // of wrapping round to 0.
  const Case cases[] = {
      {"0.4.0", DottedVersion{0, 4, 0}},
      {"1.2", DottedVersion{1, 2, 0}},
      {"+1.+2.+3", DottedVersion{1, 2, 3}},
      {"007.010.0", DottedVersion{7, 10, 0}},
      {"18446744073709551615.0.18446744073709551615",
       DottedVersion{18446744073709551615ull, 0, 18446744073709551615ull}},
      {"18446744073709551616.0", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"+.2", std::nullopt},
      {"-1.2", std::nullopt},
      {"++1.2", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {" 1.2", std::nullopt},
      {"v1.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dotted_version(c.text), c.expected) << c.text;
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The answer as one line: the result's JSON or the error text.
  std::string check(CannedReply reply) {
    // The reply must be in place before the check starts, because the server answers with whatever
    // was set last.
    server_.reply(std::move(reply));
    return describe(check_for_updates());
  }
  // The same with room for a large body on a slow machine; the size cap, not the clock, decides.
  std::string check_large(CannedReply reply) {
    server_.reply(std::move(reply));
    return describe(check_for_updates_from(kAppVersion, std::chrono::minutes(2)));
  }
  std::string check_document(const std::string& body) { return check({.body = body}); }

  // Joins success and failure into one string, so a test that expects one shows the other in full
  // when it fails.
  static std::string describe(const Result<UpdateCheckResult>& result) {
    return result.ok() ? to_json(*result).dump() : result.message();
  }

  // The server keeps its certificate here, so the folder must be declared first and destroyed
  // last.
  TempDir dir_;
  HttpsTestServer server_{dir_.path()};
  ScopedEnv ca_{"KESTOVA_TEST_CA_FILE", server_.certificate().string()};
  // The trailing slash is deliberate: the request must still go to "/api/versions.json" without a
  // doubled slash.
  ScopedEnv url_{kUpdateUrlVariable, server_.url() + "/"};
};

TEST_F(UpdateCheck, NewerLinuxVersionIsAvailableAsServed) {
  // Numbers are compared, not text: 0.10.0 is newer than 0.4.0 although it sorts before it as a
  // string. "0.4.+1" must come back as served, not normalised to 0.4.1.
  for (const char* latest : {"0.5.0", "0.4.1", "1.0", "0.10.0", "0.4.+1"}) {
    EXPECT_EQ(check_document(std::string(R"({"versions":{"macos":"0.1.0","linux":")") + latest +
                             R"("},"notes":[1]})"),
              std::string(R"({"currentVersion":"0.4.0","latestVersion":")") + latest +
                  R"(","status":"available"})");
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/versions.json");
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(UpdateCheck, SameOrOlderVersionIsUpToDate) {
  // "0.4" equals the installed 0.4.0, and 0.3.99999 is older because the second number decides
  // before the third. The whitespace after the document must not make it invalid.
  for (const char* latest : {"0.4.0", "0.4", "0.3.9", "0.3.99999"}) {
    EXPECT_EQ(check_document(std::string(R"({"versions":{"linux":")") + latest + "\"}}\n\t \r\n"),
              R"({"currentVersion":"0.4.0","status":"up-to-date"})")
        << latest;
  }
}

TEST_F(UpdateCheck, DocumentWithoutValidLinuxVersionIsRefused) {
  // Every entry is valid JSON, so the refusal comes from the shape or the version text. A macOS
  // version alone does not help, however new, and the number 0.5 is not accepted in place of a
  // string.
  const char* documents[] = {
      R"({"versions":{"linux":"0.5.0-beta"}})",
      R"({"versions":{"linux":" 0.5.0"}})",
      R"({"versions":{"linux":"v0.5.0"}})",
      R"({"versions":{"linux":"5"}})",
      R"({"versions":{"linux":"0.5.0.1"}})",
      R"({"versions":{"linux":"0.5."}})",
      R"({"versions":{"linux":0.5}})",
      R"({"versions":{"macos":"9.0.0"}})",
      R"({"versions":{}})",
      R"({"versions":["linux"]})",
      R"({"latest":"9.0.0"})",
      R"([{"versions":{"linux":"9.0.0"}}])",
  };
  for (const char* body : documents) {
    EXPECT_EQ(check_document(body), "Update server returned an invalid version document.") << body;
  }
}

TEST_F(UpdateCheck, BodyThatIsNotOneJsonValueIsInvalidJson) {
  const std::string prefix = "Update server returned invalid JSON: parse error at line 1, column ";
  EXPECT_EQ(check_document("<html>"),
            prefix + "1: syntax error while parsing value - invalid literal");
  // Columns count from 1: the document takes 28 bytes and the space is the 29th, so the stray x is
  // at 30.
  EXPECT_EQ(
      check_document(R"({"versions":{"linux":"9.0"}} x)"),
      prefix + "30: syntax error while parsing value - invalid literal; expected end of input");
  EXPECT_EQ(check_document(""), prefix +
                                    "1: syntax error while parsing value - unexpected end of "
                                    "input; expected '[', '{', or a literal");
  // The server's own bytes stay out of the message.
  EXPECT_EQ(
      check_document("{\"versions\":{\"linux\":\"\xff\"}}"),
      prefix + "23: syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
}

TEST_F(UpdateCheck, BodyIsCappedAtTenMebibytesWhetherAnnouncedOrNot) {
  const std::string document = R"({"versions":{"linux":"9.0"}})";
  // Padding with spaces keeps the document valid, so size alone decides. This body is exactly at
  // the cap and must still be accepted.
  std::string at_cap = document + std::string(kCap - document.size(), ' ');
  EXPECT_EQ(check_large({.body = at_cap, .announce_length = false}),
            R"({"currentVersion":"0.4.0","latestVersion":"9.0","status":"available"})");

  const std::string over =
      "Update server returned invalid JSON: response body is larger than 10485760 bytes";
  // One byte more puts the body over the cap. It is sent with and without a length, so the limit
  // must also hold for bytes counted while reading.
  at_cap.push_back(' ');
  EXPECT_EQ(check_large({.body = at_cap, .announce_length = true}), over);
  EXPECT_EQ(check_large({.body = at_cap, .announce_length = false}), over);
}

TEST_F(UpdateCheck, ErrorStatusIsAFailedRequest) {
  // The body offers a newer version, so only the status can cause the failure.
  const std::string document = R"({"versions":{"linux":"9.0"}})";
  EXPECT_EQ(check({.status = 404, .body = document}),
            "Update server request failed: HTTP status 404");
  EXPECT_EQ(check({.status = 500, .body = document}),
            "Update server request failed: HTTP status 500");
}

TEST_F(UpdateCheck, UnreachableUntrustedOrUnconfiguredServerIsAFailedRequest) {
  {
    // Verification stays on: a server whose certificate the client does not trust is refused.
    TempDir other;
    // This certificate is for the same address but has another key. The server still presents its
    // own, so the failure is about trust and not a wrong host name.
    testing::make_certificate(other / "key.pem", other / "cert.pem");
    ScopedEnv ca("KESTOVA_TEST_CA_FILE", (other / "cert.pem").string());
    const std::string answer = check_document(R"({"versions":{"linux":"9.0"}})");
    // rfind with position 0 tests only the start of the string; the rest of the message is left
    // open.
    EXPECT_EQ(answer.rfind("Update server request failed: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("certificate"), std::string::npos) << answer;
  }
  {
    std::string closed_url;
    {
      TempDir gone;
      // The server is a temporary that is destroyed at the end of this statement, so the address
      // is left with a port it no longer serves.
      closed_url = HttpsTestServer(gone.path()).url();
    }
    ScopedEnv url(kUpdateUrlVariable, closed_url);
    const std::string answer = describe(check_for_updates());
    EXPECT_EQ(answer.rfind("Update server request failed: ", 0), 0u) << answer;
  }
  {
    // Dropping the five characters of "https" leaves the same address and port with the plain http
    // scheme.
    ScopedEnv url(kUpdateUrlVariable, "http" + server_.url().substr(5));
    const std::string answer = describe(check_for_updates());
    EXPECT_EQ(answer.rfind("Update server request failed: ", 0), 0u) << answer;
  }
  {
    ScopedEnv url(kUpdateUrlVariable, std::nullopt);
    EXPECT_EQ(describe(check_for_updates()),
              "Update server request failed: no update server is configured");
  }
  EXPECT_TRUE(server_.requests().empty());  // none of them got as far as a request
}

TEST_F(UpdateCheck, InvalidInstalledVersionAsksNothing) {
  server_.reply({.body = R"({"versions":{"linux":"9.0"}})"});
  // The installed version is checked before the network is used, so the newer version on offer is
  // never fetched.
  EXPECT_EQ(describe(check_for_updates_from("0.4.0-dev")), "The installed app version is invalid.");
  EXPECT_TRUE(server_.requests().empty());
  // The same reply now matches the installed version, which is echoed as given and not padded to
  // 9.0.0.
  EXPECT_EQ(describe(check_for_updates_from("9.0")),
            R"({"currentVersion":"9.0","status":"up-to-date"})");
}

TEST_F(UpdateCheck, SilentServerEndsTheExchangeAtTheTimeOut) {
  server_.reply({.hang = true});
  // Calls http_send directly to set a short limit of 300 ms. The server reads the request and
  // stays silent, so only the timeout can end the exchange.
  HttpRequest request;
  request.url = server_.url() + "/api/versions.json";
  request.timeout = std::chrono::milliseconds(300);
  request.body_limit = kCap;
  const auto response = http_send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.message().find("timed out"), std::string::npos) << response.message();
}

}  // namespace
}  // namespace kestova
