// The commands the page may call, each a name, the arguments it declares (in the order they are
// taken) and its body. Most run in place on the calling thread; those that talk to iCloud for a
// long time run as tasks on the blocking pool (async_commands.h), described by a TaskSettings.
// The table holds the commands of the layers below the application; the application registers
// its own rows at set-up (ManagedState::app_commands), so nothing here reaches up to it.
//
// Bodies take typed arguments; a command's handler is the one line that unpacks CommandArgs,
// calls the body and encodes its answer. The table is constant; safe from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"
#include "commands/command_args.h"
#include "commands/results.h"
#include "library/library_context.h"

namespace kestova {

// What the blocking work of an asynchronous command receives.
struct AsyncInput {
  std::shared_ptr<AppHandle> app;  // when the command declares `app`
  LibraryContext library;          // the work's own copy (it shares every store and lock)
  std::shared_ptr<SyncEngine> sync_engine;  // the engine installed in `library`
  std::shared_ptr<WatchState> watch_state;  // when the command declares `watchState`
  std::string key;                 // the value of TaskSettings::request_key, when there is one
  json request;                    // when the command declares `request`
};

using SyncBody = Answer (*)(CommandArgs& args);
using AsyncBody = Answer (*)(AsyncInput& input);
// Runs after successful work, before the answer; its failure replaces the answer. `args` no
// longer holds the request, which was handed to the work.
using AfterWork = Status (*)(const CommandArgs& args, const LibraryContext& library);

struct TaskSettings {
  const char* log_label = nullptr;     // failures of the work are logged under it; nullptr: not
  const char* join_failure = nullptr;  // precedes the pool's description of a work that threw
  bool debug_line = false;             // failures also go out as the sync debug line "ERROR: {}"
  const char* request_key = nullptr;   // read with request_string before the work starts
  AsyncBody work = nullptr;
  AfterWork after = nullptr;
};

struct Command {
  std::string_view name;
  ArgList args;
  SyncBody run = nullptr;  // nullptr: asynchronous, see `async`
  TaskSettings async;
};

// A row that runs in place on the calling thread.
constexpr Command in_place(std::string_view name, ArgList args, SyncBody run) {
  return Command{name, args, run, TaskSettings{}};
}

// A row whose work runs as a task on the blocking pool.
constexpr Command as_task(std::string_view name, ArgList args, TaskSettings task) {
  return Command{name, args, nullptr, task};
}

// Every command of the table, in its order.
std::span<const Command> command_table();

// The command named exactly `name` (bytes compared, case-sensitive) in the table, else among
// `registered`, or nullptr.
const Command* find_command(std::string_view name, std::span<const Command> registered = {});

}  // namespace kestova
