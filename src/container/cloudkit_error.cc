/*
 * Turns a failed container step into the one text line and the numeric answer that a bridge caller
 * receives. The container_* makers fix the domain and code of each kind of failure, so whether it
 * counts as transient is settled there. report_store_error is the last step: it picks the time-out
 * text or has the error described, then copy_message_to_buffer cuts the line to the caller's
 * buffer. No state is kept between calls.
 */
#include "container/cloudkit_error.h"

#include <cstring>
#include <sstream>

#include "base/utf8.h"
#include "container/cloudkit_bridge.h"

namespace kestova::cloudkit {

CloudKitError make_error(std::string description, std::string domain, int64_t code,
                         std::string failure_reason) {
  CloudKitError error;
  error.description = std::move(description);
  error.domain = std::move(domain);
  error.code = code;
  error.failure_reason = std::move(failure_reason);
  return error;
}

CloudKitError container_unreachable(const std::string& reason) {
  return make_error("The CloudKit container cannot be reached.", kErrorDomain, kNetworkFailure,
                    reason);
}

CloudKitError container_offline() {
  return make_error("The CloudKit container is offline.", kErrorDomain, kNetworkFailure,
                    "The container's test fault file marks it offline.");
}

CloudKitError container_damaged(const std::string& reason) {
  return make_error("The CloudKit container's database is damaged.", kErrorDomain,
                    kServerRejectedRequest, reason);
}

CloudKitError container_failed(const std::string& reason) {
  return make_error("The CloudKit container could not complete the request.", kErrorDomain,
                    kInternalError, reason);
}

namespace {

// std::to_string would print 3.0 as "3.000000"; the stream gives "3", and "2.5" for 2.5.
std::string number_text(double value) {
  std::ostringstream out;
  out << value;  // whole numbers without a fraction, as a number object prints them
  return out.str();
}

}  // namespace

// Absent parts add nothing, so container_offline() gives "The CloudKit container is offline.;
// CKErrorDomain error 4; The container's test fault file marks it offline."
std::string describe_cloudkit_error(const std::optional<CloudKitError>& error) {
  if (!error) return "Unknown CloudKit error.";
  std::string line = error->description.empty() ? "CloudKit operation failed." : error->description;
  line += "; " + (error->domain.empty() ? std::string("unknown domain") : error->domain) +
          " error " + std::to_string(error->code);
  if (!error->failure_reason.empty()) line += "; " + error->failure_reason;
  if (error->retry_after_seconds) {
    line += "; retry after " + number_text(*error->retry_after_seconds) + " seconds";
  }
  if (const auto& under = error->underlying) {
    line +=
        "; underlying: " + (under->domain.empty() ? std::string("unknown domain") : under->domain) +
        " error " + std::to_string(under->code) + " (" +
        (under->description.empty() ? std::string("no description") : under->description) + ")";
  }
  if (error->partial_errors > 0) {
    line += "; " + std::to_string(error->partial_errors) + " partial record error" +
            (error->partial_errors == 1 ? "" : "s");
  }
  return line;
}

void copy_message_to_buffer(const std::optional<std::string>& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // Both branches yield a temporary string, which this reference keeps alive until the function
  // returns.
  const std::string& shown =
      text && is_valid_utf8(*text) ? *text : std::string("Unknown CloudKit error.");
  // One byte is kept for the NUL: with size 8, "CloudKit" is cut to "CloudKi", and with size 1
  // only the NUL is written.
  const size_t length = std::min(shown.size(), size - 1);
  std::memcpy(buffer, shown.data(), length);
  buffer[length] = '\0';
}

uint8_t report_store_error(const StoreError& failure, const char* timeout_text,
                           uint8_t timeout_answer, char* buffer, size_t size) {
  // Tested first because a timed-out StoreError may carry an empty `error`, as apply_test_faults
  // returns it, which would be described as a generic failure.
  if (failure.timed_out) {
    copy_message_to_buffer(std::string(timeout_text), buffer, size);
    return timeout_answer;
  }
  copy_message_to_buffer(describe_cloudkit_error(failure.error), buffer, size);
  return NOTES_CLOUDKIT_FAILED;
}

}  // namespace kestova::cloudkit
