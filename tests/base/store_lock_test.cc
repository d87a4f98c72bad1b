/*
 * Runs work through a StoreLock and tells two kinds of failure apart. A failure the work returns
 * is passed on and the lock stays usable; an exception, or an injected failure, breaks it, and
 * later calls answer with their own sentence without running the work.
 */
#include "base/store_lock.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace kestova {
namespace {

// The answer of one run as text: the value, or the error's sentence.
std::string answer(StoreLock& lock, int value, bool throws = false) {
  Result<int> r = lock.run("broken", [&]() -> Result<int> {
    if (throws) throw std::runtime_error("boom");
    return value;
  });
  return r.ok() ? std::to_string(*r) : r.message();
}

TEST(StoreLock, PassesTheWorksOwnFailureThroughWithoutBreaking) {
  StoreLock lock;
  Status s = lock.run("broken", [] { return Status(fail("disk full")); });
  EXPECT_EQ(s.message(), "disk full");
  EXPECT_EQ(answer(lock, 7), "7");
}

TEST(StoreLock, AnExceptionBreaksTheStoreForEveryLaterOperation) {
  StoreLock lock;
  // The caller gets the sentence given to run, not the exception's "boom".
  EXPECT_EQ(answer(lock, 1, /*throws=*/true), "broken");
  bool ran = false;
  Status s = lock.run("still broken", [&] {
    ran = true;
    return Status::Ok();
  });
  EXPECT_EQ(s.message(), "still broken");
  EXPECT_FALSE(ran);
}

TEST(StoreLock, InjectedFailureBreaksTheNextOperationWithoutRunningIt) {
  StoreLock lock;
  lock.TEST_fail_next_operation();
  bool ran = false;
  Status s = lock.run("broken", [&] {
    ran = true;
    return Status::Ok();
  });
  EXPECT_EQ(s.message(), "broken");
  EXPECT_FALSE(ran);
  // The injected failure lasts beyond the one operation it hit: this work would return 2.
  EXPECT_EQ(answer(lock, 2), "broken");
}

}  // namespace
}  // namespace kestova
