/*
 * Sends commands through the dispatcher against a library opened in a temporary folder and hands
 * back their answers. An answer may come from a pool thread, so the responder keeps it under a
 * mutex and wakes the waiting test. Calls on one runner share its state.
 */
#include "support/command_runner.h"

#include <chrono>

#include <gtest/gtest.h>

#include "download/mapped_download.h"
#include "library/watch_state.h"
#include "provider/unconfigured_provider.h"
#include "sync/open_library.h"

namespace kestova::testing {
CallAnswer RecordingResponder::wait() {
  std::unique_lock lock(mutex_);
  // The condition also covers an answer that came before the wait began, and wake-ups without one.
  if (!answered_.wait_for(lock, std::chrono::minutes(1), [this] { return answer_.answers > 0; })) {
    return {false, "(no answer)", 0};
  }
  return answer_;
}

CallAnswer RecordingResponder::peek() {
  std::lock_guard lock(mutex_);
  return answer_;
}

void RecordingResponder::record(bool resolved, std::string value) {
  std::lock_guard lock(mutex_);
  // The first answer stands; later ones only raise the count, which gives a double answer away.
  if (answer_.answers++ == 0) {
    answer_.resolved = resolved;
    answer_.value = std::move(value);
  }
  answered_.notify_all();
}

CommandRunner::CommandRunner(LaunchMode mode, std::shared_ptr<RecordMirrors> mirrors,
                             std::shared_ptr<Scheduler> scheduler)
    : pool_(std::make_unique<BlockingPool>(4)) {
  // As the set-up hook builds it, with the provider this process would choose.
  SyncEngineOptions options;
  options.download = mapped_workspace_download(std::move(mirrors));
  options.scheduler = std::move(scheduler);
  auto opened =
      open_library(dir_ / "data", std::move(mode), choose_sync_provider(), std::move(options));
  // The test is marked as failed but goes on with an empty context, so that library() and
  // data_dir() still have an object to refer to.
  if (!opened.ok()) ADD_FAILURE() << "open_library: " << opened.message();
  library_ = std::make_shared<LibraryContext>(opened.ok() ? opened->library : LibraryContext{});
  state_.library = library_;
  if (opened.ok()) state_.sync_engine = opened->engine;
  state_.watch_state = std::make_shared<WatchState>();
}

// The pool goes first, while the state and library its work may use still exist.
CommandRunner::~CommandRunner() { pool_.reset(); }

CommandRunner::Answer CommandRunner::invoke(const std::string& name, const nlohmann::json& args) {
  return invoke_call({name, args, app_, main_window_});
}

CommandRunner::Answer CommandRunner::invoke_with_bytes(const std::string& name) {
  return invoke_call({name, std::nullopt, app_, main_window_});
}

CommandRunner::Answer CommandRunner::invoke_call(CommandCall call) {
  // Copied before the call is moved away, as the message below needs it.
  const std::string name = call.name;
  auto responder = std::make_shared<RecordingResponder>();
  if (!dispatch_invoke(std::move(call), responder, state_, *pool_)) {
    Answer shell_answer{false, "Command " + name + " not found", responder->peek().answers};
    return shell_answer;
  }
  Answer answer = responder->wait();
  return answer;
}

}  // namespace kestova::testing
