/*
 * Runs commands whose work happens on a BlockingPool and checks the answer the page gets and what
 * is logged on the way. Most tests copy a row of the command table, swap its blocking work for a
 * lambda and hand it to start_async_command with a responder that records the answer. Log and
 * debug reports go through two plain functions into one global list behind a mutex. Argument
 * failures are tested through CommandRunner instead, with the table's rows as they are.
 */
#include "commands/async_commands.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/command_runner.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CallAnswer;
using testing::CommandRunner;
using testing::RecordingResponder;

// What the tasks reported, as "log {label}: {text}" and "debug {message}".
std::mutex reports_mutex;
std::vector<std::string> reports;

void record_log(const LibraryContext&, const std::string& label, const std::string& text) {
  std::lock_guard lock(reports_mutex);
  reports.push_back("log " + label + ": " + text);
}
void record_debug(AppHandle&, const std::string& message) {
  std::lock_guard lock(reports_mutex);
  reports.push_back("debug " + message);
}

class AsyncCommands : public ::testing::Test {
 protected:
  // The list is global and outlives each fixture, so every test starts by emptying it.
  AsyncCommands() { reports.clear(); }

  // The table's command with its blocking work (and watcher refresh) replaced.
  static Command with_work(const char* name, AsyncBody work, AfterWork after = nullptr) {
    // This is a copy, so the table's own row stays unchanged for other tests. The name must be in
    // the table, since the result is dereferenced at once.
    Command command = *find_command(name);
    command.async.work = work;
    // When no replacement is given, the row keeps the after step it has in the table.
    if (after) command.async.after = after;
    return command;
  }

  CallAnswer run(const Command& command, const json& args) {
    auto responder = std::make_shared<RecordingResponder>();
    start_async_command(command, {std::string(command.name), args, runner_.app_handle(), nullptr},
                        responder, runner_.state(), pool_, {record_log, record_debug});
    return responder->wait();
  }

  // Tests call this right after run() returns, so they rely on a task making its reports before it
  // gives its answer.
  std::vector<std::string> reported() {
    std::lock_guard lock(reports_mutex);
    return reports;
  }

  // Members are destroyed in reverse order: the pool goes away first, while the state its tasks
  // use still exists.
  CommandRunner runner_;
  BlockingPool pool_{2};
};

TEST_F(AsyncCommands, ArgumentAndKeyFailuresAreAnsweredWithoutWork) {
  CommandRunner& r = runner_;
  EXPECT_EQ(r.invoke("reset_icloud_workspace", {{"request", json::object()}}).text(),
            "reject Missing workspaceId request value.");
  // A folderPath of the wrong type is reported just like a missing one.
  EXPECT_EQ(r.invoke("get_icloud_folder_inventory", {{"request", {{"folderPath", 3}}}}).text(),
            "reject Missing folderPath request value.");
  EXPECT_EQ(r.invoke("reset_icloud_workspace").text(),
            "reject invalid args `request` for command `reset_icloud_workspace`: command "
            "reset_icloud_workspace missing required key request");
  // sync_now is called without arguments from the page, so what stops it here is the library state
  // that no longer exists.
  r.state().library.reset();
  EXPECT_EQ(r.invoke("sync_now").text(),
            "reject state not managed for field `paths` on command `sync_now`. You must call "
            "`.manage()` before using this command");
}

TEST_F(AsyncCommands, WorkGetsTheKeyOrTheWholeRequest) {
  // This command has a request key, so its work finds the value in in.key, here w1 taken from the
  // nested args object. encode_result writes the string as JSON, hence the quotes inside the
  // answer.
  const Command reset = with_work("reset_icloud_workspace", [](AsyncInput& in) -> Answer {
    return encode_result(in.key + " in " + in.library.data_dir.filename().string());
  });
  EXPECT_EQ(run(reset, {{"request", {{"args", {{"workspaceId", "w1"}}}}}}).text(),
            "resolve \"w1 in data\"");

  const Command map = with_work(
      "map_remote_workspace", [](AsyncInput& in) -> Answer { return compact_json(in.request); },
      [](const CommandArgs&, const LibraryContext&) { return Status::Ok(); });
  // The work echoes the request it was given. The members come back sorted by key, because
  // nlohmann::json keeps objects in key order by default.
  EXPECT_EQ(run(map, {{"request", {{"workspaceId", "w"}, {"basePath", "/b"}}}}).text(),
            R"(resolve {"basePath":"/b","workspaceId":"w"})");
  EXPECT_TRUE(reported().empty());
}

TEST_F(AsyncCommands, WorkThatThrowsIsAJoinFailureAndNotLogged) {
  // An exception becomes a rejection made of the command's task name, the task number and the
  // exception's text. The number is 1 because each test has a new pool.
  const Command inventory = with_work("get_icloud_folder_inventory", [](AsyncInput&) -> Answer {
    throw std::runtime_error("boom");
  });
  const CallAnswer answer = run(inventory, {{"request", {{"folderPath", "/r"}}}});
  EXPECT_EQ(answer.text(),
            "reject iCloud inventory task ended unexpectedly: task 1 panicked with message "
            "\"boom\"");
  EXPECT_EQ(answer.answers, 1);
  EXPECT_TRUE(reported().empty());
}

TEST_F(AsyncCommands, FailedWorkIsLoggedUnderTheCommandsLabel) {
  const auto fails = [](AsyncInput&) -> Answer { return fail("Could not start iCloud sync."); };
  EXPECT_EQ(run(with_work("sync_now", fails), {}).text(), "reject Could not start iCloud sync.");
  // Failed manual syncs are reported twice, once to the log and once as a debug message; the
  // workspace read further down only reaches the log.
  EXPECT_EQ(reported(), (std::vector<std::string>{
                            "log Manual iCloud sync: Could not start iCloud sync.",
                            "debug ERROR: Could not start iCloud sync.",
                        }));

  reports.clear();
  EXPECT_EQ(run(with_work("get_remote_workspaces", fails), {}).text(),
            "reject Could not start iCloud sync.");
  EXPECT_EQ(reported(),
            std::vector<std::string>{"log Read iCloud workspaces: Could not start iCloud sync."});

  // The import logs its own failures; the task adds nothing.
  reports.clear();
  const Command map = with_work("map_remote_workspace", [](AsyncInput&) -> Answer {
    return fail("/b/Notes already exists. Choose a different destination.");
  });
  EXPECT_EQ(run(map, {{"request", json::object()}}).text(),
            "reject /b/Notes already exists. Choose a different destination.");
  EXPECT_TRUE(reported().empty());
}

TEST_F(AsyncCommands, ImportAnswersOnlyOnceTheNewRootIsWatched) {
  const auto trees = [](AsyncInput&) -> Answer { return std::string("[]"); };
  // The work succeeds, but the failure of the after step replaces its result, so the page never
  // sees the trees.
  EXPECT_EQ(run(with_work("map_remote_workspace", trees,
                          [](const CommandArgs&, const LibraryContext&) -> Status {
                            return fail("Could not update note watchers.");
                          }),
                {{"request", json::object()}})
                .text(),
            "reject Could not update note watchers.");
  // Here the table's own after step runs and succeeds, and the same trees come through.
  EXPECT_EQ(run(with_work("map_remote_workspace", trees), {{"request", json::object()}}).text(),
            "resolve []");
}

// Answers with the rejection and lets the blocked work go on.
std::promise<void> work_started;
// The blocked work is a lambda without captures, so it reaches both promises as globals.
std::promise<void> release_work;
class ReleasingResponder : public RecordingResponder {
 public:
  // The rejection is recorded before the release, so it is already in place when the blocked work
  // goes on. A promise can be set only once, so a second rejection would throw.
  void reject(std::string message) override {
    RecordingResponder::reject(std::move(message));
    release_work.set_value();
  }
};

TEST_F(AsyncCommands, TaskThatNeverStartsIsAnsweredAsCancelled) {
  // Fresh promises let the test run more than once in one process, as with gtest's repeat option.
  work_started = {};
  release_work = {};
  // With a single thread the second task has to wait while the first one blocks. The pointer lets
  // the test choose when the pool is destroyed.
  auto pool = std::make_unique<BlockingPool>(1);
  const Command blocked = with_work("get_remote_workspaces", [](AsyncInput&) -> Answer {
    work_started.set_value();
    release_work.get_future().wait();
    return std::string("[]");
  });
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<ReleasingResponder>();
  start_async_command(blocked, {"get_remote_workspaces", json::object(), nullptr, nullptr}, first,
                      runner_.state(), *pool, {});
  start_async_command(blocked, {"get_remote_workspaces", json::object(), nullptr, nullptr}, second,
                      runner_.state(), *pool, {});
  // The first task must be running before the pool goes away; if it were still waiting, it would
  // be cancelled too and could not answer with its list.
  work_started.get_future().wait();
  // The destructor has to answer the waiting task before it waits for the running one; the other
  // way round, this line would never return.
  pool.reset();  // cancels the waiting task, whose answer releases the running one
  EXPECT_EQ(second->wait().text(),
            "reject Read iCloud workspaces task ended unexpectedly: task 2 was cancelled");
  EXPECT_EQ(first->wait().text(), "resolve []");
}

}  // namespace
}  // namespace kestova
