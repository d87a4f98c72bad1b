// Time-outs, failures and damage: what each bridge function answers when the container is slow,
// locked, offline, gone or damaged, with the test hooks that make it so.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "icloud/container_fixture.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kChangeTimeout[] =
    "CloudKit did not respond within 30 seconds. The change remains queued.";

using FaultTest = ContainerTest;

TEST_F(FaultTest, TimeOutsOfEachOperationKeepTheTexts) {
  set_deadline_ms(1000);  // short, yet long enough for a loaded machine's real operations
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0);
  const fs::path source = tmp_.write("a.bin", "bytes");
  tmp_.write("query.json", "earlier");
  struct Case {
    const char* operation;
    std::function<Answer()> call;
    Answer answer;
  } cases[] = {
      // A look-up without an answer is an error (1), for assets too; a save without one is 2.
      {"fetch", [] { return upsert("Note", "n", "{\"v\":2}"); }, {1, kChangeTimeout}},
      {"fetch", [&] { return upsert_asset("a", "{}", source.string()); }, {1, kChangeTimeout}},
      {"save", [] { return upsert("Note", "new", "{}"); }, {2, kChangeTimeout}},
      {"save",
       [&] { return upsert_asset("a", "{}", source.string()); },
       {2, "CloudKit did not respond within 30 seconds. The asset remains queued."}},
      {"delete",
       [] { return remove(R"(["n"])"); },
       {2, "CloudKit did not respond within 30 seconds while deleting workspace records."}},
      {"fetchSubscriptions",
       [] { return ensure_subscriptions(); },
       {2, "CloudKit did not respond within 30 seconds while checking sync subscriptions."}},
      {"saveSubscriptions",
       [] { return ensure_subscriptions(); },
       {2, "CloudKit did not respond within 30 seconds while creating sync subscriptions."}},
  };
  for (const auto& c : cases) {
    write_faults({{"timeouts", {c.operation}}});
    EXPECT_EQ(c.call(), c.answer) << c.operation;
  }
  // A query that does not finish writes nothing; an earlier file stays.
  write_faults({{"timeouts", {"query"}}});
  std::vector<char> buffer(4096, '\0');
  const std::string out = (tmp_ / "query.json").string();
  EXPECT_EQ(
      notes_cloudkit_query(kContainerId, "Note", "", out.c_str(), buffer.data(), buffer.size()), 2);
  EXPECT_STREQ(buffer.data(), "CloudKit did not respond within 30 seconds.");
  EXPECT_EQ(tmp_.read(out), "earlier");

  // Latency beyond the deadline is a time-out too; below it, just slower.
  write_faults({{"latencyMs", 2000}});
  EXPECT_EQ(upsert("Note", "slow", "{}"), (Answer{1, kChangeTimeout}));
  write_faults({{"latencyMs", 20}});
  EXPECT_EQ(upsert("Note", "slow", "{}").code, 0);

  // Nothing that timed out was saved or deleted.
  fs::remove(container_ / cloudkit::kTestFaultFile);
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["payloadJson"], "{}");
  EXPECT_EQ(records[1]["recordName"], "slow");
  EXPECT_TRUE(query("Asset").code == 0);
}

TEST_F(FaultTest, OfflineAndCountedErrorsGiveErrorLines) {
  write_faults({{"offline", true}});
  const std::string offline =
      "The CloudKit container is offline.; CKErrorDomain error 4; The container's test fault "
      "file marks it offline.";
  EXPECT_EQ(upsert("Note", "n", "{}"), (Answer{1, offline}));
  EXPECT_EQ(remove(R"(["n"])"), (Answer{1, offline}));
  EXPECT_EQ(query("Note"), (Answer{1, offline}));
  EXPECT_EQ(ensure_subscriptions(), (Answer{1, offline}));

  // The next two saves fail with a fixed error; the look-ups and the third save do not.
  write_faults({{"errors",
                 {{"count", 2},
                  {"operations", {"save"}},
                  {"description", "Rate limited"},
                  {"code", 7},
                  {"retryAfterSeconds", 3}}}});
  const Answer limited{1, "Rate limited; CKErrorDomain error 7; retry after 3 seconds"};
  EXPECT_EQ(upsert("Note", "n", "{}"), limited);
  EXPECT_EQ(query("Note").code, 0);
  EXPECT_EQ(upsert("Note", "n", "{}"), limited);
  EXPECT_EQ(upsert("Note", "n", "{}").code, 0);
}

TEST_F(FaultTest, ALockHeldPastTheBusyTimeoutIsATimeOut) {
  // Generous enough that a loaded machine running the sanitised build still answers within it:
  // the point is only which of the two limits answers first.
  constexpr auto kDeadline = std::chrono::milliseconds(3000);
  set_deadline_ms(kDeadline.count());
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((container_ / "container.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(upsert("Note", "n", "{\"v\":2}"), (Answer{1, kChangeTimeout}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline)
      << "the busy timeout lies below the deadline";
  EXPECT_EQ(
      remove(R"(["n"])"),
      (Answer{2, "CloudKit did not respond within 30 seconds while deleting workspace records."}));
  // Readers are not blocked by a writer.
  json records;
  EXPECT_EQ(query("Note", "", &records).code, 0);
  EXPECT_EQ(records.size(), 1u);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(
      upsert("Note", "n", "{\"v\":2}", records[0]["recordChangeTag"].get<std::string>().c_str())
          .code,
      0);
}

TEST_F(FaultTest, ADamagedDatabaseAnswersAnErrorAndIsKept) {
  const std::string garbage(8192, '\x5a');
  tmp_.write(container_ / "container.sqlite3", garbage);
  const auto damaged = [](const Answer& answer) {
    return answer.code == 1 && answer.message.starts_with(
                                   "The CloudKit container's database is damaged.; "
                                   "CKErrorDomain error 15; ");
  };
  EXPECT_PRED1(damaged, upsert("Note", "n", "{}"));
  EXPECT_PRED1(damaged, remove(R"(["n"])"));
  EXPECT_PRED1(damaged, query("Note"));
  EXPECT_PRED1(damaged, ensure_subscriptions());
  EXPECT_EQ(run_helper("query Note " + shell_word((tmp_ / "q.json").string())).at(0).substr(0, 2),
            "1 ")
      << "another process gets the same answer";
  EXPECT_EQ(tmp_.read(container_ / "container.sqlite3"), garbage) << "never overwritten";
  EXPECT_FALSE(fs::exists(tmp_ / "q.json"));
}

TEST_F(FaultTest, AContainerFolderThatWentAwayIsNotMadeAgain) {
  fs::remove_all(container_);
  const Answer answer = upsert("Note", "n", "{}");
  EXPECT_EQ(answer.code, 1);
  EXPECT_TRUE(answer.message.starts_with(
      "The CloudKit container cannot be reached.; CKErrorDomain error 4; "))
      << answer.message;
  EXPECT_EQ(query("Note").code, 1);
  EXPECT_FALSE(fs::exists(container_)) << "an empty container would read as everything deleted";

  ::unsetenv(cloudkit::kContainerVariable);
  EXPECT_EQ(upsert("Note", "n", "{}"),
            (Answer{1,
                    "The CloudKit container cannot be reached.; CKErrorDomain error 4; "
                    "KESTOVA_CLOUDKIT_CONTAINER is not set."}));
}

}  // namespace
}  // namespace kestova::testing
