/*
 * Turns text into arguments for the bridge, reads its answers back as readable text, and sorts
 * failure messages into those worth a quick retry and the rest.
 */
#include "provider/cloudkit_calls.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace kestova {

Result<std::string> cloudkit_c_string(std::string_view text, std::string_view label) {
  if (text.find('\0') != std::string_view::npos) {
    return fail("CloudKit " + std::string(label) + " contains an unsupported NUL character.");
  }
  return std::string(text);
}

std::string CloudKitMessageBuffer::text() const {
  // The bridge writes at most size - 1 bytes; a buffer filled to its end still stops there.
  const size_t length = ::strnlen(bytes_.data(), bytes_.size());
  // A byte limit can cut a multi-byte character in half, so the text is repaired before it goes
  // into messages.
  return lossy_utf8(std::string_view(bytes_.data(), length));
}

std::string CloudKitMessageBuffer::error_text() const {
  std::string message = text();
  return message.empty() ? "Unknown CloudKit error." : message;
}

bool is_transient_cloudkit_error(std::string_view message) {
  for (const char* exact : {"CKErrorDomain error 4", "NSURLErrorDomain error -1005",
                            "CloudKit did not respond within 30 seconds"}) {
    if (message.find(exact) != std::string_view::npos) return true;
  }
  // Only A to Z are folded, byte by byte, so no locale plays a part and multi-byte characters pass
  // unchanged: "Network Unavailable" matches as "network unavailable".
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower.find("network unavailable") != std::string::npos ||
         lower.find("network connection was lost") != std::string::npos;
}

}  // namespace kestova
