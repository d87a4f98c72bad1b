#include "commands/dispatch.h"

#include <exception>
#include <utility>

#include "commands/async_commands.h"
#include "commands/blocking_pool.h"
#include "commands/command_table.h"

namespace kestova {
namespace {

constexpr size_t kBlockingThreads = 32;

// Never destroyed: at exit, work that still waits on iCloud must not hold the process open.
BlockingPool& process_blocking_pool() {
  static BlockingPool* pool = new BlockingPool(kBlockingThreads);
  return *pool;
}

}  // namespace

bool dispatch_invoke(CommandCall call, std::shared_ptr<Responder> responder,
                     const ManagedState& state) {
  return dispatch_invoke(std::move(call), std::move(responder), state, process_blocking_pool());
}

bool dispatch_invoke(CommandCall call, std::shared_ptr<Responder> responder,
                     const ManagedState& state, BlockingPool& pool) {
  const Command* command = find_command(call.name, state.app_commands);
  if (!command) return false;
  if (!command->run) {
    start_async_command(*command, std::move(call), std::move(responder), state, pool,
                        kIcloudFailureLog);
    return true;
  }
  Answer answer = fail("");
  try {
    CommandArgs args;
    const Status taken = take_args(command->name, command->args, call, state, args);
    answer = taken.ok() ? command->run(args) : Answer(fail(taken.message()));
  } catch (const std::exception& e) {
    // A body that throws is a fault; the call is still answered and the next one served.
    answer = fail("Command " + call.name + " failed unexpectedly: " + e.what());
  } catch (...) {
    answer = fail("Command " + call.name + " failed unexpectedly.");
  }
  deliver_answer(*responder, std::move(answer));
  return true;
}

}  // namespace kestova
