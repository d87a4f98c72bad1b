#include "library/own_writes.h"

#include <gtest/gtest.h>

#include "library/library_context.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

TEST(OwnWrites, CoversThePathAndEverythingBelowItForTwoSeconds) {
  LibraryContext library;
  const auto t = std::chrono::steady_clock::now();
  suppress_watch_events(library, "/r/a", t);
  const struct {
    const char* path;
    bool suppressed;
  } cases[] = {
      {"/r/a", true}, {"/r/a/", true},  {"/r/a/b/c.md", true},
      {"/r", false},  {"/r/ab", false}, {"/r/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_watch_event_suppressed(library, c.path, t + 1999ms), c.suppressed) << c.path;
  }
  // A deadline equal to now no longer suppresses, and the entry is dropped.
  EXPECT_FALSE(is_watch_event_suppressed(library, "/r/a", t + 2s));
  EXPECT_EQ(library.own_writes->size(), 0u);
}

TEST(OwnWrites, ANewMarkRenewsTheDeadlineAndCopiesShareTheMap) {
  LibraryContext library;
  const LibraryContext copy = library;
  const auto t = std::chrono::steady_clock::now();
  suppress_watch_events(library, "/r/a", t);
  suppress_watch_events(copy, "/r/a", t + 1s);
  EXPECT_TRUE(is_watch_event_suppressed(library, "/r/a/x", t + 2500ms));
}

}  // namespace
}  // namespace kestova
