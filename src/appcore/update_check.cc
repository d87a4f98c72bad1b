/*
 * Fetches a versions document and decides whether it names a newer version than the one given. The
 * current version is parsed before any request; then the address, the response, the JSON syntax
 * and the document's shape are checked in that order. Both versions go through
 * parse_dotted_version, so they compare as numbers. A set latest_version is the sole sign of an
 * update, and to_json derives the status from it.
 */
#include "appcore/update_check.h"

#include <chrono>
#include <vector>

#include "appcore/app_version.h"
#include "appcore/http_client.h"
#include "base/utf8.h"

namespace kestova {
namespace {

constexpr std::size_t kMaxDocumentBytes = 10 * 1024 * 1024;
// This build's member of the versions document.
constexpr char kPlatformMember[] = "linux";

std::optional<uint64_t> parse_component(std::string_view text) {
  // One sign is dropped, so ++1 fails on its second plus, and a lone + leaves nothing and is
  // refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits, giving the largest 64-bit number, while a 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The parser's message without its "[json.exception...] " tag and without the text it last read:
// those are the server's bytes, which may be long or not UTF-8, and say little to the user.
std::string reader_error(const std::exception& e) {
  std::string text = e.what();
  if (const auto end = text.find("] "); text.starts_with("[") && end != text.npos) {
    text.erase(0, end + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  if (const auto start = text.find(kLastRead); start != text.npos) {
    // Searched from the end because the server's text may itself contain these words. The cut
    // stops just after the closing quote and so keeps the expectation; without one it runs to the
    // end of the message.
    const auto expected = text.rfind("'; expected ");
    const auto token_end =
        expected != text.npos && expected >= start + kLastRead.size() ? expected + 1 : text.size();
    text.erase(start, token_end - start);
  }
  return lossy_utf8(text);
}

}  // namespace

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    // Empty pieces are kept, so "1.2." gives three pieces and fails in parse_component instead of
    // passing as 1.2.
    const size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == text.npos ? text.npos : dot - start));
    if (dot == text.npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  DottedVersion version;
  const auto major = parse_component(pieces[0]);
  const auto minor = parse_component(pieces[1]);
  if (!major || !minor) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  if (pieces.size() == 3) {
    const auto patch = parse_component(pieces[2]);
    if (!patch) return std::nullopt;
    version.patch = *patch;
  }
  return version;
}

ordered_json to_json(const UpdateCheckResult& result) {
  ordered_json out = ordered_json::object();
  out["currentVersion"] = result.current_version;
  if (result.latest_version) out["latestVersion"] = *result.latest_version;
  out["status"] = result.latest_version ? "available" : "up-to-date";
  return out;
}

Result<UpdateCheckResult> check_for_updates() { return check_for_updates_from(kAppVersion); }

Result<UpdateCheckResult> check_for_updates_from(std::string_view current_version,
                                                 std::chrono::milliseconds timeout) {
  const auto current = parse_dotted_version(current_version);
  if (!current) return fail("The installed app version is invalid.");

  const auto url = endpoint_from_environment(kUpdateUrlVariable, "/api/versions.json");
  if (!url) return fail("Update server request failed: no update server is configured");
  HttpRequest request;
  request.url = *url;
  request.timeout = timeout;
  request.body_limit = kMaxDocumentBytes;
  const auto response = http_send(request);
  if (!response.ok()) return fail("Update server request failed: " + response.message());
  // A body problem, such as one over the limit, is reported as a bad document and not as a failed
  // request.
  if (response->body_error) {
    return fail("Update server returned invalid JSON: " + *response->body_error);
  }

  json document;
  try {
    document = json::parse(response->body);
  } catch (const json::exception& e) {
    return fail("Update server returned invalid JSON: " + reader_error(e));
  }

  const auto invalid = fail("Update server returned an invalid version document.");
  if (!document.is_object()) return invalid;
  const auto versions = document.find("versions");
  if (versions == document.end() || !versions->is_object() || versions->empty()) return invalid;
  const auto latest_text = versions->find(kPlatformMember);
  // The type is checked first because get_ref throws on a value of another type, and the try block
  // has ended.
  if (latest_text == versions->end() || !latest_text->is_string()) return invalid;
  const auto latest = parse_dotted_version(latest_text->get_ref<const std::string&>());
  if (!latest) return invalid;

  UpdateCheckResult result{std::string(current_version), std::nullopt};
  // Compares major, then minor, then patch: 1.10 is newer than 1.9, while 1.2 equals 1.2.0 and is
  // no update. An older published version also counts as up to date.
  if (*latest > *current) result.latest_version = latest_text->get<std::string>();
  return result;
}

}  // namespace kestova
