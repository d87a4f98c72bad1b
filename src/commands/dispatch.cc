#include "commands/dispatch.h"

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "commands/async_commands.h"
#include "commands/blocking_pool.h"
#include "commands/command_args.h"
#include "commands/command_table.h"

namespace kestova {
namespace {

constexpr size_t kBlockingThreads = 32;

// Never destroyed: at exit, work that still waits on iCloud must not hold the process open.
BlockingPool& process_blocking_pool() {
  static BlockingPool* pool = new BlockingPool(kBlockingThreads);
  return *pool;
}

// The commands whose cost grows with what they read or write (a whole note, a diagram, an
// import, a search), and every command that changes notes or folders, so that a page's calls
// on one note keep their order: they run on the pool one after another, in the order the
// calls came, and the main loop stays free meanwhile. The others need the main thread (windows,
// menus) or are too small to be worth the hop.
bool runs_in_order_off_the_main_thread(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "list_files",
      "search_notes",
      "read_file",
      "is_note_writable",
      "write_file",
      "create_note",
      "duplicate_note",
      "move_note",
      "rename_note",
      "delete_file",
      "delete_empty_file",
      "restore_deleted_note",
      "import_markdown_files",
      "get_trees",
      "add_root",
      "remove_root",
      "reorder_roots",
      "create_folder",
      "rename_folder",
      "move_folder",
      "delete_folder",
      "restore_tutorial",
      "get_metadata",
      "save_metadata",
      "render_pikchr",
      "copy_image_to_note_folder",
      "copy_attachment_to_note_folder",
      "save_image_to_note_folder",
      "delete_image_file",
      "delete_attachment_file",
      "get_note_conflict",
  };
  for (std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

Answer run_body(const Command& command, CommandArgs& args, const std::string& name) {
  try {
    return command.run(args);
  } catch (const std::exception& e) {
    // A body that throws is a fault; the call is still answered and the next one served.
    return fail("Command " + name + " failed unexpectedly: " + e.what());
  } catch (...) {
    return fail("Command " + name + " failed unexpectedly.");
  }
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
  auto args = std::make_shared<CommandArgs>();
  Status taken = fail("");
  try {
    taken = take_args(command->name, command->args, call, state, *args);
  } catch (const std::exception& e) {
    taken = fail("Command " + call.name + " failed unexpectedly: " + e.what());
  }
  if (!taken.ok()) {
    deliver_answer(*responder, fail(taken.message()));
    return true;
  }
  if (!runs_in_order_off_the_main_thread(command->name)) {
    deliver_answer(*responder, run_body(*command, *args, call.name));
    return true;
  }
  pool.submit_in_order({[command, args, responder, name = call.name](BlockingPool::TaskId) {
                          deliver_answer(*responder, run_body(*command, *args, name));
                        },
                        [responder, name = call.name](BlockingPool::TaskId) {
                          deliver_answer(*responder, fail("Command " + name + " was cancelled."));
                        }});
  return true;
}

}  // namespace kestova
