// The task around the blocking work of an asynchronous command. The task runs on the blocking
// pool: it takes the arguments (rejecting as a synchronous command would), reads the request
// key the command needs ("Missing {} request value."), runs the work with its own copy of
// LibraryContext, and answers once:
// - the work threw: "{join failure}task {id} panicked with message \"{what}\"" (nothing logged);
// - the work failed: its text; logged under the command's label, and for the manual sync also
//   sent as the sync debug line "ERROR: {text}";
// - the work succeeded: its answer, after the command's AfterWork step when it has one.
// A task cancelled before it started (the pool went away) answers
// "{join failure}task {id} was cancelled".
#pragma once

#include <memory>
#include <string>

#include "commands/blocking_pool.h"
#include "commands/command_table.h"
#include "commands/dispatch.h"

namespace kestova {

// Where failed iCloud work is reported. Either member may be empty: that report is not made.
struct IcloudFailureLog {
  // Appends "{label}: {text}" to the data folder's iCloud debug log; best effort.
  void (*log_error)(const LibraryContext& library, const std::string& label,
                    const std::string& text) = nullptr;
  // Sends one sync debug line to the page; best effort.
  void (*emit_debug)(AppHandle& app, const std::string& message) = nullptr;
};

// The reports the dispatch uses.
extern const IcloudFailureLog kIcloudFailureLog;

// Submits the task of `command` (REQUIRES: command.run == nullptr) to `pool` and returns at
// once; the responder is answered later from a pool thread.
void start_async_command(const Command& command, CommandCall call,
                         std::shared_ptr<Responder> responder, const ManagedState& state,
                         BlockingPool& pool, const IcloudFailureLog& log);

// Hands an answer to the responder: the JSON text resolves the call, an error text (with
// ill-formed UTF-8 replaced) rejects it.
void deliver_answer(Responder& responder, Answer answer);

}  // namespace kestova
