/*
 * Covers what sync reports to the user: the status line, the list of items that could not be
 * synced, and the debug log with its export to a file. Reading the status also reconciles the
 * queue with the linked workspaces, so those tests look at the tables afterwards as well.
 * SyncProblems is driven directly, with downloads reporting through replace and snapshots through
 * replace_local, and of merging both for display. The log tests work on real files in temporary
 * folders.
 */
#include "sync/sync_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sync/pass_fixture.h"
#include "sync/sync_log.h"
#include "sync/sync_problems.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;
using testing::query;

class SyncStatusTest : public testing::PassTest {
 protected:
  // Flattens the result into one string, such as "cloudkit not configured 2", or the error message
  // in brackets, so that a single comparison covers every field.
  std::string status_text() {
    auto status = get_sync_status(*engine_, library_);
    if (!status.ok()) return "[" + status.message() + "]";
    return status->provider + (status->configured ? " configured " : " not configured ") +
           std::to_string(status->pending_changes);
  }
  // Queues a change that belongs to no workspace, as the definitions are shared by all of them.
  void queue_definitions() {
    ASSERT_TRUE(repo()
                    .record_entity_change("metadata-definitions", "global", std::nullopt,
                                          std::nullopt, {{"availableTags", json::array()}})
                    .ok());
  }
};

TEST_F(SyncStatusTest, CountsOnlyTheChangesOfLinkedWorkspaces) {
  remote_->configured = false;
  queue_definitions();
  queue("a");
  ASSERT_TRUE(repo().record_entity_change("folder", "x", "X", tmp_ / "x", json::object()).ok());
  // "X" is linked to no configured root: its rows go; the definitions count with "W".
  EXPECT_EQ(status_text(), "cloudkit not configured 2");
  // The status call itself deleted these rows, so reading the status writes to the store.
  EXPECT_EQ(query(repo(), "SELECT count(*) FROM sync_entities WHERE workspace_id = 'X'"), "0");

  ASSERT_TRUE(forget_identity(library_, IdentityKind::kWorkspace, "W").ok());
  // With no workspace linked the count is 0, although the definitions row is still queued, as the
  // next line shows. They count only alongside a linked workspace.
  EXPECT_EQ(status_text(), "cloudkit not configured 0");
  EXPECT_EQ(query(repo(), "SELECT entity_id FROM sync_outbox"), "global");
}

TEST_F(SyncStatusTest, AFailureIsLoggedAndReturned) {
  // The first thing the status read asks of the store is the reconciling, so that is the sentence
  // that comes back.
  repo().TEST_fail_next_operation();
  EXPECT_EQ(status_text(), "[Could not reconcile the local sync queue.]");
  // Only the end is compared, because the line starts with a timestamp in brackets.
  EXPECT_THAT(log_file(),
              ::testing::EndsWith("] Read iCloud sync status: Could not reconcile the local sync "
                                  "queue.\n"));
}

// A note that can neither come down nor go up is met by its workspace's download and by its
// snapshot: it is one item not synced, shown once with what the download met.
TEST(SyncProblems, AnItemIsShownOncePerWorkspace) {
  SyncProblems problems;
  const SyncProblem locked_down{"locked.md", "Permission denied", true};
  problems.replace("W", {locked_down});
  // The first entry repeats what W's download already reported and is hidden; the second is new
  // and is shown.
  problems.replace_local("W", {{"locked.md", "Permission denied", true},
                               {"other.md", "The note is not valid UTF-8 text.", true}});
  problems.replace_local("V", {{"locked.md", "Permission denied", true}});
  const auto shown = problems.of({"W", "V"});
  // Three lines are expected: W's download first, then the snapshots of V and W in that order. The
  // second locked.md is V's, since an item is merged only within its own workspace.
  std::vector<std::string> lines;
  for (const SyncProblem& problem : shown) lines.push_back(problem.item + ": " + problem.reason);
  // The downloads' problems come first, then the snapshots', each by workspace id.
  EXPECT_EQ(lines, (std::vector<std::string>{"locked.md: Permission denied",
                                             "locked.md: Permission denied",
                                             "other.md: The note is not valid UTF-8 text."}));
  EXPECT_EQ(problems.of({"W"}).size(), 2u);
}

// What is reported (once, to the error log) is what neither the same side's last pass nor the
// other side holds already: a note held back here is met by its snapshot and by its download.
TEST(SyncProblems, AnItemMetByBothSidesIsReportedOnce) {
  const SyncProblem held_back{"note.md", "The note is not valid UTF-8 text.", true};
  const SyncProblem other_reason{"note.md", "Permission denied", true};
  // The same steps run with either side reporting first, since neither side may take precedence in
  // deciding what is new.
  const struct {
    const char* order;
    bool download_first;
  } cases[] = {{"download first", true}, {"snapshot first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    SyncProblems problems;
    const auto first = [&](std::vector<SyncProblem> met) {
      return c.download_first ? problems.replace("W", std::move(met))
                              : problems.replace_local("W", std::move(met));
    };
    const auto second = [&](std::vector<SyncProblem> met) {
      return c.download_first ? problems.replace_local("W", std::move(met))
                              : problems.replace("W", std::move(met));
    };
    // The return value is the part not known before, which is what the caller has to log.
    EXPECT_EQ(first({held_back}), std::vector<SyncProblem>{held_back});
    EXPECT_TRUE(second({held_back}).empty());
    // The same side again: its own last pass holds the problem now, as does the other side.
    EXPECT_TRUE(second({held_back}).empty());
    // Another workspace, or another reason, is another problem.
    EXPECT_EQ(problems.replace_local("V", {held_back}), std::vector<SyncProblem>{held_back});
    EXPECT_EQ(second({other_reason}), std::vector<SyncProblem>{other_reason});
    // The two sides now give different reasons for note.md, yet it is shown once. Reporting
    // compares item and reason, while display goes by the item.
    EXPECT_EQ(problems.of({"W"}).size(), 1u);
  }
}

TEST(SyncDebugLog, LinesCarryTheLocalTimeAndTheMessage) {
  testing::RecordingApp app;
  emit_sync_debug(app, "hello");
  const auto lines = app.payloads(kSyncDebugEvent);
  ASSERT_EQ(lines.size(), 1u);
  // The tens digit of the seconds may be 6, which allows for a leap second.
  EXPECT_THAT(lines[0].get<std::string>(),
              ::testing::MatchesRegex("\\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\] hello"));
}

TEST(SyncDebugLog, EntriesAreOneLineEach) {
  testing::TempDir tmp;
  // Neither folder exists yet, so the first entry has to create both before it can write.
  LibraryContext library{.data_dir = tmp / "new/data"};
  log_icloud_error(library, "Partial upload", "first\r\nsecond\nthird");
  log_icloud_error(library, "Label: kept", "x");
  const std::string log = tmp.read("new/data/icloud-sync-debug.log");
  // Each line-break character becomes one space, so "\r\n" leaves two and "\n" one. A colon in the
  // label is kept as it is.
  EXPECT_THAT(log, ::testing::MatchesRegex("\\[[^]]+\\+00:00\\] Partial upload: first  second "
                                           "third\n\\[[^]]+\\] Label: kept: x\n"));
}

TEST(SyncDebugLog, AnUnusableDataFolderIsIgnored) {
  testing::TempDir tmp;
  tmp.write("file", "");
  // The parent is a regular file, so the folder cannot be created. Logging reports nothing to its
  // caller and must simply do without.
  LibraryContext library{.data_dir = tmp / "file/data"};
  log_icloud_error(library, "Partial upload", "x");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(tmp / "file/data", ec));
}

TEST(SyncDebugLog, TimesAreUtcWithTheFewestFractionDigits) {
  using std::chrono::system_clock;
  // This is 2026-01-02 03:04:05 UTC, the whole-second part of every expected text.
  const auto base = system_clock::time_point(std::chrono::seconds(1767323045));
  // The fraction is printed with 0, 3, 6 or 9 digits, the fewest that lose nothing: 120 ms gives
  // .120 and 1 us gives .000001. The 1ns entry compiles only where system_clock counts
  // nanoseconds, as in libstdc++.
  const struct {
    system_clock::duration offset;
    const char* text;
  } cases[] = {
      {0s, "2026-01-02T03:04:05+00:00"},
      {120ms, "2026-01-02T03:04:05.120+00:00"},
      {123456us, "2026-01-02T03:04:05.123456+00:00"},
      {1ns, "2026-01-02T03:04:05.000000001+00:00"},
      {1us, "2026-01-02T03:04:05.000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(base + std::chrono::duration_cast<system_clock::duration>(c.offset)),
              c.text);
  }
}

TEST(SaveSyncDebugLog, AcceptsOnlyLogAndTextFiles) {
  testing::TempDir tmp;
  // Case does not matter and only the last extension counts. A bare ".log" is a name without an
  // extension, so it is refused.
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"report.LOG", true}, {"panel.TXT", true},       {"a.log", true}, {"report", false},
      {"report.md", false}, {"report.log.bak", false}, {".log", false},
  };
  for (const auto& c : cases) {
    const Status s =
        save_sync_debug_log({(tmp / c.name).native(), std::string("[10:00:00] line\n")});
    if (c.accepted) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.message();
      EXPECT_EQ(tmp.read(c.name), "[10:00:00] line\n");
    } else {
      EXPECT_EQ(s.message(), "Debug log path must end in .log or .txt.") << c.name;
    }
  }
}

TEST(SaveSyncDebugLog, ChecksThePathBeforeTheContentAndReplacesTheFile) {
  testing::TempDir tmp;
  // Path and content may each arrive as an error. A bad path is reported first, then a wrong
  // extension, then bad content.
  const Error no_path = fail("no path"), no_content = fail("no content");
  EXPECT_EQ(save_sync_debug_log({no_path, std::string("x")}).message(), "no path");
  EXPECT_EQ(save_sync_debug_log({(tmp / "a.md").native(), no_content}).message(),
            "Debug log path must end in .log or .txt.");
  EXPECT_EQ(save_sync_debug_log({(tmp / "a.log").native(), no_content}).message(), "no content");
  // Unlike the debug log, an export does not create missing folders; the system's error text is
  // passed on.
  EXPECT_EQ(save_sync_debug_log({(tmp / "missing/a.log").native(), std::string("x")}).message(),
            "No such file or directory");

  // Longer than the new content, so leftover bytes would show if the file were not replaced as a
  // whole.
  tmp.write("a.txt", "a much longer earlier text");
  ASSERT_TRUE(save_sync_debug_log({(tmp / "a.txt").native(), std::string("new")}).ok());
  EXPECT_EQ(tmp.read("a.txt"), "new");
}

}  // namespace
}  // namespace kestova
