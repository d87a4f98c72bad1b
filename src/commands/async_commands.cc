/*
 * Turns a command call into a pool job that ends by answering the call's responder.
 * start_async_command packs what the task needs into two closures, of which the pool calls one:
 * run goes through run_task, which takes the arguments, does the work and makes the reports, while
 * cancelled builds an error. Both hand their Answer to deliver_answer, so run_task only returns
 * one and never touches the responder.
 */
#include "commands/async_commands.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "commands/request_lookup.h"

namespace kestova {
namespace {

std::string task_name(BlockingPool::TaskId id) { return "task " + std::to_string(id); }

Answer run_task(const Command& command, CommandCall& call, const ManagedState& state,
                const IcloudFailureLog& log, BlockingPool::TaskId id) {
  const TaskSettings& task = command.async;
  CommandArgs args;
  // Rejected arguments return here, before the work starts and without a report to the log.
  const Status taken = take_args(command.name, command.args, call, state, args);
  if (!taken.ok()) return fail(taken.message());

  // Every asynchronous command declares the library; the work gets one copy, the task keeps one
  // for its report.
  const LibraryContext task_library = args.library ? *args.library : LibraryContext{};
  std::string key;
  if (task.request_key) {
    auto found = request_string(args.request, task.request_key);
    if (!found.ok()) return found.error();
    key = std::move(*found);
  }
  // The request goes to the work; `after` below no longer sees it.
  AsyncInput input{args.app,         task_library,   args.sync_engine,
                   args.watch_state, std::move(key), std::move(args.request)};

  // Still empty after the try block only when the work threw; a failure the work returns is an
  // Answer too, and takes the reporting path further down.
  std::optional<Answer> outcome;
  std::string description;
  try {
    outcome = task.work(input);
  } catch (const std::exception& e) {
    description = task_name(id) + " panicked with message \"" + e.what() + "\"";
  } catch (...) {
    description = task_name(id) + " panicked";
  }
  if (!outcome) return fail(task.join_failure + description);

  if (!outcome->ok()) {
    const std::string& text = outcome->message();
    if (task.log_label && log.log_error) log.log_error(task_library, task.log_label, text);
    if (task.debug_line && log.emit_debug && args.app) log.emit_debug(*args.app, "ERROR: " + text);
    return std::move(*outcome);
  }
  // Runs only after successful work, and its failure replaces the work's answer with an error.
  if (task.after) {
    const Status after = task.after(args, task_library);
    if (!after.ok()) return fail(after.message());
  }
  return std::move(*outcome);
}

}  // namespace

void start_async_command(const Command& command, CommandCall call,
                         std::shared_ptr<Responder> responder, const ManagedState& state,
                         BlockingPool& pool, const IcloudFailureLog& log) {
  // std::function needs copyable captures; the call itself is moved only once.
  auto owned_call = std::make_shared<CommandCall>(std::move(call));
  BlockingPool::Job job;
  // Command, state and log are captured by value, because this function returns before the job
  // runs and its reference parameters may be gone by then.
  job.run = [command, owned_call, responder, state, log](BlockingPool::TaskId id) {
    // A placeholder that both the try block and the handlers overwrite. These handlers catch what
    // run_task throws outside the work itself, such as from a report or the `after` step, so the
    // caller still gets an answer.
    Answer answer = fail("");
    try {
      answer = run_task(command, *owned_call, state, log, id);
    } catch (const std::exception& e) {
      answer = fail(command.async.join_failure + task_name(id) + " panicked with message \"" +
                    e.what() + "\"");
    } catch (...) {
      answer = fail(command.async.join_failure + task_name(id) + " panicked");
    }
    deliver_answer(*responder, std::move(answer));
  };
  job.cancelled = [command, responder](BlockingPool::TaskId id) {
    deliver_answer(*responder, fail(command.async.join_failure + task_name(id) + " was cancelled"));
  };
  pool.submit(std::move(job));
}

void deliver_answer(Responder& responder, Answer answer) {
  if (answer.ok()) {
    responder.resolve(std::move(*answer));
  } else {
    responder.reject(lossy_utf8(answer.message()));
  }
}

}  // namespace kestova
