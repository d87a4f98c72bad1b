/*
 * Pins the rules applied to text on either side of the CloudKit bridge: which error messages count
 * as transient, which strings may be passed as C strings, and how an answer is read out of a
 * fixed-size buffer. The tests are independent and share no state. Everything is judged from text
 * alone, so no container is needed.
 */
#include "provider/cloudkit_calls.h"

#include <cstring>

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(CloudKitCallsTest, TransientFailures) {
  struct Case {
    const char* message;
    bool transient;
  };
  // Case matters in some rows and not in others: the error domain must match exactly, while the
  // lost-connection text matches in capitals.
  const Case cases[] = {
      {"CloudKit could not upload note n: offline; CKErrorDomain error 4", true},
      {"x; CKErrorDomain error 42", true},  // a plain substring test
      {"x; ckerrordomain error 4", false},  // the domain and code are matched exactly
      {"x; CKErrorDomain error 14", false},
      {"underlying: NSURLErrorDomain error -1005 (lost)", true},
      {"CloudKit did not respond within 30 seconds. The change remains queued.", true},
      {"cloudkit did not respond within 30 seconds", false},
      {"The NETWORK CONNECTION WAS LOST.", true},
      {"Network Unavailable", true},
      {"Permission denied; CKErrorDomain error 10", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient_cloudkit_error(c.message), c.transient) << c.message;
}

TEST(CloudKitCallsTest, TextsWithAZeroByteCannotCrossTheBridge) {
  EXPECT_EQ(*cloudkit_c_string("plain", "payload"), "plain");
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // view would end at "a" and be accepted.
  const auto refused = cloudkit_c_string(std::string_view("a\0b", 3), "payload");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "CloudKit payload contains an unsupported NUL character.");
}

TEST(CloudKitCallsTest, MessageBufferReadsUpToTheFirstZeroByte) {
  CloudKitMessageBuffer empty;
  EXPECT_EQ(empty.size(), 4096u);
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.error_text(), "Unknown CloudKit error.");

  CloudKitMessageBuffer tag;
  std::strcpy(tag.data(), "tag-1\xff");
  EXPECT_EQ(tag.text(), "tag-1\xEF\xBF\xBD");  // ill-formed UTF-8 replaced

  CloudKitMessageBuffer full;  // a bridge that wrote every byte still ends at the buffer's end
  std::memset(full.data(), 'x', full.size());
  EXPECT_EQ(full.text().size(), 4096u);
}

}  // namespace
}  // namespace kestova
