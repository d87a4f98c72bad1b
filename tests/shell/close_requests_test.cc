#include "shell/close_requests.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

using Close = CloseRequests::Close;
using Then = CloseRequests::Then;

CloseRequests::Page page(const char* label, bool unsaved, bool listens = true) {
  return {label, unsaved, listens};
}

TEST(CloseRequests, AsksThePageOnlyWhenItHoldsUnsavedEditsAndCanWrite) {
  struct Case {
    bool unsaved;
    bool listens;
    Close next;
  };
  const Case cases[] = {
      {false, true, Close::kNow},
      {false, false, Close::kNow},
      {true, false, Close::kAskUser},
      {true, true, Close::kAskPage},
  };
  for (const Case& c : cases) {
    CloseRequests requests;
    EXPECT_EQ(requests.close(page("note-1", c.unsaved, c.listens)).next, c.next)
        << c.unsaved << c.listens;
  }
}

TEST(CloseRequests, ClosesOnceThePageAnsweredOrItsWaitRanOut) {
  CloseRequests requests;
  const auto first = requests.close(page("note-1", true));
  ASSERT_EQ(first.next, Close::kAskPage);
  // Closing again while the page writes asks nothing more.
  EXPECT_EQ(requests.close(page("note-1", true)).next, Close::kWaiting);
  EXPECT_EQ(requests.answered("note-1"), Then::kCloseWindow);
  // The wait's end and a second answer come too late to do anything.
  EXPECT_EQ(requests.wait_ran_out("note-1", first.ask), Then::kNothing);
  EXPECT_EQ(requests.answered("note-1"), Then::kNothing);

  // The user kept the window after the question and closes it again: a new ask, whose wait
  // the old one's end does not cut short.
  const auto second = requests.close(page("note-1", true));
  ASSERT_EQ(second.next, Close::kAskPage);
  EXPECT_EQ(requests.wait_ran_out("note-1", first.ask), Then::kNothing);
  EXPECT_EQ(requests.wait_ran_out("note-1", second.ask), Then::kCloseWindow);
  EXPECT_EQ(requests.answered("note-1"), Then::kNothing);
}

TEST(CloseRequests, QuitsOnceEveryPageAskedHasAnswered) {
  CloseRequests requests;
  ASSERT_EQ(requests.close(page("note-1", true)).next, Close::kAskPage);
  const auto quit =
      requests.quit({page("main", true), page("note-1", true), page("note-2", false)});
  EXPECT_FALSE(quit.now);
  ASSERT_EQ(quit.ask.size(), 1u);  // note-1 was asked already, note-2 has nothing to write
  EXPECT_EQ(quit.ask[0].first, "main");
  EXPECT_EQ(requests.answered("note-1"), Then::kNothing);
  EXPECT_EQ(requests.wait_ran_out("main", quit.ask[0].second), Then::kQuit);
}

TEST(CloseRequests, QuitsAtOnceWithNothingToWrite) {
  CloseRequests requests;
  const auto quit = requests.quit({page("main", false), page("note-1", true, false)});
  EXPECT_TRUE(quit.now);
  EXPECT_TRUE(quit.ask.empty());
  // The next close is a close, not a quit.
  ASSERT_EQ(requests.close(page("note-1", true)).next, Close::kAskPage);
  EXPECT_EQ(requests.answered("note-1"), Then::kCloseWindow);
}

TEST(CloseRequests, AWindowGoneWhileWaitedForLetsTheQuitGoOn) {
  CloseRequests requests;
  ASSERT_EQ(requests.close(page("note-1", true)).next, Close::kAskPage);
  EXPECT_EQ(requests.window_gone("note-1"), Then::kNothing);
  EXPECT_EQ(requests.answered("note-1"), Then::kNothing);

  const auto quit = requests.quit({page("main", true), page("note-2", true)});
  ASSERT_EQ(quit.ask.size(), 2u);
  EXPECT_EQ(requests.answered("main"), Then::kNothing);
  EXPECT_EQ(requests.window_gone("note-2"), Then::kQuit);
}

}  // namespace
}  // namespace kestova
