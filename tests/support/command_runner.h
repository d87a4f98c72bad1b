// Runs commands headless, as the shell would: a fresh temporary data folder, LibraryContext opened
// for it as start-up opens it (with the unconfigured iCloud provider), a RecordingApp for the
// events, and a responder that records the one answer. invoke() waits for the answer, also for the
// asynchronous commands, whose work runs on the runner's own pool.
//
//   CommandRunner run;
//   EXPECT_EQ(run.invoke("get_launch_mode").text(), "resolve \"normal\"");
//
// Any test suite may use it (link kestova_command_runner). One thread at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/launch_mode.h"
#include "base/scheduler.h"
#include "commands/blocking_pool.h"
#include "commands/dispatch.h"
#include "download/record_mirror.h"
#include "library/library_context.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova::testing {

// The answer of one call as the page would see it.
struct CallAnswer {
  bool resolved = false;
  std::string value;  // the JSON text resolved with, or the rejection text
  int answers = 0;    // how often the responder was used (exactly 1 is right)

  // "resolve {json}" or "reject {text}", for one-line comparisons.
  std::string text() const { return (resolved ? "resolve " : "reject ") + value; }
};

// A Responder that records its answers; wait() blocks until the first one arrives (a call left
// unanswered for a minute gives "(no answer)" rather than hanging the suite).
class RecordingResponder : public Responder {
 public:
  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(std::string message) override { record(false, std::move(message)); }

  CallAnswer wait();
  CallAnswer peek();

 private:
  void record(bool resolved, std::string value);

  std::mutex mutex_;
  std::condition_variable answered_;
  CallAnswer answer_;
};

class CommandRunner {
 public:
  using Answer = CallAnswer;

  // A data folder under a fresh temporary folder, for the launch mode. The sync engine's download
  // keeps its workspace records in `mirrors` when given (tests look at them), else in its own.
  // The engine's background work (delayed and retried passes) runs on `scheduler` when given:
  // one with a manual clock holds it back, so that only the test's own calls run passes.
  explicit CommandRunner(LaunchMode mode = {}, std::shared_ptr<RecordMirrors> mirrors = nullptr,
                         std::shared_ptr<Scheduler> scheduler = nullptr);
  ~CommandRunner();

  // Calls the command with the arguments object. An unknown name is answered as the shell
  // answers it: rejected with "Command {name} not found".
  Answer invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The same call carrying raw bytes instead of a JSON arguments object.
  Answer invoke_with_bytes(const std::string& name);
  // With the managed state as it is now (tests may take out `library` or `watch_state`).
  Answer invoke_call(CommandCall call);

  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& data_dir() const { return library_->data_dir; }
  RecordingApp& app() { return *app_; }
  std::shared_ptr<AppHandle> app_handle() const { return app_; }
  LibraryContext& library() { return *library_; }
  ManagedState& state() { return state_; }

 private:
  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  // The calling window of every call, as the shell always has one.
  std::shared_ptr<WindowHandle> main_window_ = app_->add_window("main");
  std::shared_ptr<LibraryContext> library_;
  ManagedState state_;
  std::unique_ptr<BlockingPool> pool_;
};

}  // namespace kestova::testing
