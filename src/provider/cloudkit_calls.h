// What every call of the CloudKit provider into the bridge shares: how a text becomes a C string
// argument, the answer buffer, and which failures are worth retrying soon. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestova {

// The size of the buffer every bridge call answers into.
inline constexpr size_t kCloudKitMessageBufferSize = 4096;

// `text` as a C string argument (read it with c_str()). A text holding a zero byte cannot cross
// the bridge: "CloudKit {label} contains an unsupported NUL character."
Result<std::string> cloudkit_c_string(std::string_view text, std::string_view label);

// A zero-filled answer buffer, made afresh for every bridge call. After the call, text() is its
// content up to the first zero byte, ill-formed UTF-8 replaced by U+FFFD: the new change tag on
// success, the error message on failure.
class CloudKitMessageBuffer {
 public:
  CloudKitMessageBuffer() { bytes_.fill('\0'); }
  CloudKitMessageBuffer(const CloudKitMessageBuffer&) = delete;
  CloudKitMessageBuffer& operator=(const CloudKitMessageBuffer&) = delete;

  char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::string text() const;
  // text(), or "Unknown CloudKit error." when it is empty.
  std::string error_text() const;

 private:
  std::array<char, kCloudKitMessageBufferSize> bytes_;
};

// Whether a failure is worth retrying soon: the message contains "CKErrorDomain error 4",
// "NSURLErrorDomain error -1005" or "CloudKit did not respond within 30 seconds" (exactly), or,
// in any letter case, "network unavailable" or "network connection was lost". Plain substring
// tests, so "CKErrorDomain error 42" counts too.
bool is_transient_cloudkit_error(std::string_view message);

}  // namespace kestova
