/*
 * Checks how changes made by the program itself are told apart from those of other programs when
 * the file watcher reports them. A mark without bytes covers its path by the clock, for two
 * seconds; a mark with bytes is judged by comparing the file's content and lasts until
 * kOwnBytesLifetime. Marks live in one map that copies of a LibraryContext share. Time is passed
 * in as an argument, so the tests step past deadlines without sleeping.
 */
#include "library/own_writes.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "library/library_context.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

// Coverage goes by path components: "/r/ab" starts with the same text as "/r/a" but is another
// folder, and the parent "/r" is not covered either.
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
  // The first mark ends at t + 2s and this one, made through the copy, at t + 3s. The check at t +
  // 2500ms passes only if the deadline was renewed and the original sees it.
  suppress_watch_events(copy, "/r/a", t + 1s);
  EXPECT_TRUE(is_watch_event_suppressed(library, "/r/a/x", t + 2500ms));
}

// The note event at a marked path, judged with the file holding `on_disk` (null: unreadable).
TEST(OwnWrites, AMarkThatKnowsItsBytesJudgesByTheFileNotByTheClock) {
  using Kind = OwnWrites::Kind;
  const auto t = std::chrono::steady_clock::now();
  // Each row runs its marks on a fresh OwnWrites and then plays its events in order. Once an event
  // has shown foreign bytes the mark no longer counts, so "by hand" followed by "downloaded" gives
  // false twice, although the second content equals the marked one.
  const struct {
    const char* name;
    std::function<void(OwnWrites&)> marks;
    std::vector<const char*> on_disk;  // one event per entry, in turn
    std::vector<bool> own;
  } cases[] = {
      {"a download's own bytes",
       [&](OwnWrites& w) { w.mark("/r/a.md", Kind::kTree, t, "downloaded"); },
       {"downloaded"},
       {true}},
      {"another program right after a download, then the download's bytes put back",
       [&](OwnWrites& w) { w.mark("/r/a.md", Kind::kTree, t, "downloaded"); },
       {"by hand", "downloaded"},
       {false, false}},
      {"another program right after a save",
       [&](OwnWrites& w) { w.mark("/r/a.md", Kind::kNote, t, "saved"); },
       {"by hand"},
       {false}},
      {"a file gone or unreadable after the program wrote it",
       [&](OwnWrites& w) { w.mark("/r/a.md", Kind::kNote, t, "saved"); },
       {nullptr},
       {false}},
      {"the newest mark of the path decides: a save after a download",
       [&](OwnWrites& w) {
         // Both marks carry the same time, so the order of the calls decides: "saved" is the
         // program's own and "downloaded" is not.
         w.mark("/r/a.md", Kind::kTree, t, "downloaded");
         w.mark("/r/a.md", Kind::kNote, t, "saved");
       },
       {"saved", "downloaded"},
       {true, false}},
      {"a folder mark without bytes does not hide a change the note's own mark exposes",
       [&](OwnWrites& w) {
         // At t + 500ms this folder mark still covers the note by the clock. It must not take over
         // after the note's own mark has been contradicted, hence false for the second event too.
         w.mark("/r", Kind::kTree, t);
         w.mark("/r/a.md", Kind::kTree, t, "downloaded");
       },
       {"by hand", "by hand again"},
       {false, false}},
      {"marks without bytes keep to the clock",
       [&](OwnWrites& w) {
         // No bytes are known for the path asked about, so the content "anything" does not matter
         // and the open two-second window decides.
         w.mark("/r", Kind::kTree, t);
         w.mark("/r/b.md", Kind::kNote, t);
       },
       {"anything"},
       {true}},
  };
  for (const auto& c : cases) {
    OwnWrites writes;
    c.marks(writes);
    for (size_t i = 0; i < c.on_disk.size(); ++i) {
      const char* on_disk = c.on_disk[i];
      // The callback receives the marked content and says whether the file holds it now. For an
      // unreadable file it returns false, so the change counts as foreign.
      const bool own =
          writes.is_own_change("/r/a.md", t + 500ms, [&](const OwnWrites::Content& content) {
            return on_disk != nullptr && OwnWrites::content_of(on_disk) == content;
          });
      EXPECT_EQ(own, c.own[i]) << c.name << ", event " << i;
    }
  }

  // Marked again after another program's change, the path is the program's again.
  OwnWrites writes;
  writes.mark("/r/a.md", Kind::kNote, t, "saved");
  // The inner lambda outlives this call but keeps only a pointer, which works because the
  // arguments are string literals.
  const auto holds = [](const char* bytes) {
    return [bytes](const OwnWrites::Content& content) {
      return OwnWrites::content_of(bytes) == content;
    };
  };
  EXPECT_FALSE(writes.is_own_change("/r/a.md", t, holds("by hand")));
  writes.mark("/r/a.md", Kind::kNote, t, "saved again");
  EXPECT_TRUE(writes.is_own_change("/r/a.md", t, holds("saved again")));
  // Nothing is the program's own once its marks have expired.
  EXPECT_FALSE(writes.is_own_change("/r/a.md", t + kOwnBytesLifetime, holds("saved again")));
}

// On a busy machine the watcher's event for a write can come long after the write.
TEST(OwnWrites, BytesJudgeALateEventWhileTheWindowOnlyCoversItsOwnTime) {
  LibraryContext library;
  const auto t = std::chrono::steady_clock::now();
  suppress_watch_events(library, "/r/a.md", "downloaded", t);
  remember_app_write(library, "/r/b.md", "saved", t);
  const auto holds = [](const char* bytes) {
    return [bytes](const OwnWrites::Content& content) {
      return OwnWrites::content_of(bytes) == content;
    };
  };
  // Ten seconds is past the two-second window but within the lifetime of the bytes, so the two
  // kinds of question must give different answers.
  const auto late = t + 10s;
  EXPECT_TRUE(library.own_writes->is_own_change("/r/a.md", late, holds("downloaded")));
  EXPECT_TRUE(library.own_writes->is_own_change("/r/b.md", late, holds("saved")));
  EXPECT_FALSE(library.own_writes->is_own_change("/r/b.md", late, holds("by hand")));
  // What only the window decides (asking for a sync, a folder below the path) has ended.
  EXPECT_FALSE(is_watch_event_suppressed(library, "/r/a.md", late));
  EXPECT_FALSE(was_recently_written_by_app(library, "/r/b.md", late));
  // The entries outlast their window because their bytes are still needed to judge late events.
  EXPECT_EQ(library.own_writes->size(), 2u);
  // Asking about one path at the end of the lifetime also drops the expired entry of the other, so
  // the size falls from 2 to 0.
  EXPECT_FALSE(is_watch_event_suppressed(library, "/r/a.md", t + kOwnBytesLifetime));
  EXPECT_EQ(library.own_writes->size(), 0u);
}

}  // namespace
}  // namespace kestova
