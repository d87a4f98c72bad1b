// The bridge's error lines and its message buffer. A failure of the container is described the
// way the sync engine's upload classifies failures: one line of "; "-joined parts that carries a
// domain-and-code part ("CKErrorDomain error 4"). Failures worth retrying soon carry the
// network-failure code 4; failures that will not go away by themselves carry other codes.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace kestova::cloudkit {

inline constexpr char kErrorDomain[] = "CKErrorDomain";
// Codes of the error domain the callers know.
inline constexpr int64_t kInternalError = 1;
inline constexpr int64_t kPartialFailure = 2;
inline constexpr int64_t kNetworkFailure = 4;    // transient: the upload keeps its queue and waits
inline constexpr int64_t kNotAuthenticated = 9;  // the credentials were refused: permanent
inline constexpr int64_t kUnknownItem = 11;
inline constexpr int64_t kServerRejectedRequest = 15;

struct UnderlyingError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

struct CloudKitError {
  std::string description;  // empty: "CloudKit operation failed."
  std::string domain;       // empty: "unknown domain"
  int64_t code = 0;
  std::string failure_reason;
  std::optional<double> retry_after_seconds;
  std::optional<UnderlyingError> underlying;
  size_t partial_errors = 0;
};

CloudKitError make_error(std::string description, std::string domain, int64_t code,
                         std::string failure_reason);

// The container cannot be reached (its folder is gone or unreadable): transient.
CloudKitError container_unreachable(const std::string& reason);
// The test fault file marks the container offline: transient.
CloudKitError container_offline();
// The container's database is not a database or is damaged: permanent.
CloudKitError container_damaged(const std::string& reason);
// Any other failure of the container's storage: permanent.
CloudKitError container_failed(const std::string& reason);

// Why a step of the container store did not finish.
struct StoreError {
  // No answer before the deadline (a lock stayed taken, or the server did not answer in time):
  // the caller answers with its time-out text rather than `error`.
  bool timed_out = false;
  CloudKitError error;
};
using StoreStatus = BasicStatus<StoreError>;
template <class T>
using StoreResult = Result<T, StoreError>;

// "{description}; {domain} error {code}[; {reason}][; retry after {n} seconds]
// [; underlying: {domain} error {code} ({description})][; {n} partial record error(s)]".
std::string describe_cloudkit_error(const std::optional<CloudKitError>& error);

// Writes `text` into the caller's buffer as snprintf "%s" would; nothing when `buffer` is null or
// `size` 0. A missing or ill-formed text is written as "Unknown CloudKit error.".
void copy_message_to_buffer(const std::optional<std::string>& text, char* buffer, size_t size);

// Writes the failure's line into the caller's buffer as a bridge function answers it:
// `timeout_text` for a time-out, which then answers `timeout_answer` (some operations count a
// look-up that never answered as a failure); otherwise the error's description, answering
// NOTES_CLOUDKIT_FAILED.
uint8_t report_store_error(const StoreError& failure, const char* timeout_text,
                           uint8_t timeout_answer, char* buffer, size_t size);

}  // namespace kestova::cloudkit
