/*
 * Maps each command name to the arguments it needs and the code that answers it. A row made by
 * in_place has a handler that receives the filled CommandArgs, decodes the request where that is
 * still to be done, calls a function of the layers below and encodes what it returns. A row made
 * by as_task leaves `run` null and carries settings whose work gets an AsyncInput instead.
 * find_command picks the row; the row's argument list decides which pointers are set, so list and
 * handler have to be changed together.
 */
#include "commands/command_table.h"

#include "appcore/telemetry.h"
#include "appcore/update_check.h"
#include "base/launch_mode.h"
#include "commands/async_commands.h"
#include "commands/request_lookup.h"
#include "commands/requests.h"
#include "library/app_state.h"
#include "library/attachments.h"
#include "library/folder_commands.h"
#include "library/folder_tree.h"
#include "library/markdown_import.h"
#include "library/note_access.h"
#include "library/note_conflicts.h"
#include "library/note_deletion.h"
#include "library/note_files.h"
#include "library/note_moves.h"
#include "library/note_search.h"
#include "library/note_summaries.h"
#include "library/note_watchers.h"
#include "library/notes_metadata.h"
#include "library/pikchr.h"
#include "library/root_commands.h"
#include "library/watch_state.h"
#include "sync/portability.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_passes.h"
#include "sync/sync_status.h"
#include "workspaces/folder_inventory.h"
#include "workspaces/remote_workspaces.h"
#include "workspaces/root_linking.h"
#include "workspaces/workspace_import.h"
#include "workspaces/workspace_reset.h"

namespace kestova {
namespace {

using enum Arg;

// The pending-sync slot of the registered WatchState.
const std::shared_ptr<BackgroundSyncSlot>& sync_slot(const CommandArgs& a) {
  // Returns a reference into the WatchState that `a` holds, so it must not outlive `a`. A row that
  // uses it has to declare kWatchState; otherwise watch_state is null here.
  return a.watch_state->background_sync_request;
}

// Short lists are padded with zeros, which is kNone, and take_args skips those. The order decides
// which error is seen: with {kLibrary, kRequest} an unregistered library is reported before an
// absent request. Handlers are plain function pointers, so the outer lambdas cannot capture. Names
// have to be unique, as a second row with the same name would never be found.
const Command kCommands[] = {
    // Notes.
    in_place("list_files", {kLibrary, kRequest},
             [](CommandArgs& a) {
               // The request is moved into the decoder, so nothing after this may read
               // `a.request`. The inner lambda borrows `a` by reference, so it has to be called
               // before the handler returns.
               return with_decoded(
                   request_text(std::move(a.request), "folderPath"),
                   [&](std::string folder) { return answer(list_files(*a.library, folder)); });
             }),
    in_place("search_notes", {kLibrary, kRequest},
             [](CommandArgs& a) -> Answer {
               // The decoded query goes straight into the search, so this row has no branch of its
               // own for a malformed request. The spelled-out return type makes the lambda fit
               // SyncBody whatever type encode_result yields.
               return encode_result(
                   search_notes(*a.library, decode_search_query(std::move(a.request))));
             }),
    in_place("read_file", {kLibrary, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"),
                   [&](std::string file) { return answer(read_file(*a.library, file)); });
             }),
    in_place("is_note_writable", {kLibrary, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"),
                   [&](std::string file) { return answer(note_is_writable(*a.library, file)); });
             }),
    in_place("write_file", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_write_file_request(std::move(a.request)), [&](auto request) {
                     // `a.app` is passed on as the shared pointer, null or not, while the library
                     // and the watch state are dereferenced; that relies on take_args having
                     // refused the call when either was null. All four ArgList slots are taken
                     // here, so a further page value has to travel inside `request`.
                     return answer(write_file(a.app, *a.library, *a.watch_state, request));
                   });
             }),
    in_place("create_note", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "folderPath"), [&](std::string folder) {
                     return answer(create_note(a.app, *a.library, *a.watch_state, folder));
                   });
             }),
    in_place("duplicate_note", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"), [&](std::string file) {
                     return answer(duplicate_note(a.app, *a.library, *a.watch_state, file));
                   });
             }),
    in_place("move_note", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_move_note_request(std::move(a.request)), [&](auto request) {
                     return answer(move_note(a.app, *a.library, *a.watch_state, request));
                   });
             }),
    in_place("rename_note", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_rename_note_request(std::move(a.request)), [&](auto request) {
                     return answer(rename_note(a.app, *a.library, *a.watch_state, request));
                   });
             }),
    in_place("delete_file", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"), [&](std::string file) {
                     return answer(delete_file(a.app, *a.library, *a.watch_state, file));
                   });
             }),
    in_place("delete_empty_file", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"), [&](std::string file) {
                     return answer(delete_empty_file(a.app, *a.library, *a.watch_state, file));
                   });
             }),
    in_place("restore_deleted_note", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"), [&](std::string file) {
                     return answer(restore_deleted_note(a.app, *a.library, *a.watch_state, file));
                   });
             }),
    in_place("import_markdown_files", {kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_import_markdown_request(std::move(a.request)), [&](auto request) {
                     // The handler does not read the watch state, yet declaring it has an effect:
                     // take_args rejects the import when none is registered.
                     return answer(import_markdown_files(*a.library, request, build_markdown_file));
                   });
             }),

    // Folders, roots and the tutorial.
    in_place("get_trees", {kLibrary}, [](CommandArgs& a) { return answer(get_trees(*a.library)); }),
    in_place("add_root", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "folderPath"), [&](std::string folder) {
                     return answer(add_root(a.app, *a.library, *a.watch_state, folder));
                   });
             }),
    in_place("remove_root", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "folderPath"), [&](std::string folder) {
                     return answer(remove_root(a.app, *a.library, *a.watch_state, folder));
                   });
             }),
    in_place("reorder_roots", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_ordered_root_paths(std::move(a.request)), [&](auto ordered) {
                     return answer(reorder_roots(a.app, *a.library, *a.watch_state, ordered));
                   });
             }),
    in_place("create_folder", {kLibrary, kRequest},
             [](CommandArgs& a) {
               // Only the library and the request are declared, so this works with no watch state
               // registered, unlike the rename, move and delete rows below.
               return with_decoded(
                   decode_create_folder_request(std::move(a.request)),
                   [&](auto request) { return answer(create_folder(*a.library, request)); });
             }),
    in_place("rename_folder", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_rename_folder_request(std::move(a.request)), [&](auto request) {
                     return answer(rename_folder(a.app, *a.library, *a.watch_state, request));
                   });
             }),
    in_place("move_folder", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   decode_move_folder_request(std::move(a.request)), [&](auto request) {
                     return answer(move_folder(a.app, *a.library, *a.watch_state, request));
                   });
             }),
    in_place("delete_folder", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "folderPath"), [&](std::string folder) {
                     return answer(delete_folder(a.app, *a.library, *a.watch_state, folder));
                   });
             }),
    in_place(
        "restore_tutorial", {kApp, kLibrary, kWatchState},
        [](CommandArgs& a) { return answer(restore_tutorial(a.app, *a.library, *a.watch_state)); }),

    // Metadata, diagrams and attachments.
    in_place("get_metadata", {kLibrary},
             [](CommandArgs& a) { return answer(get_metadata(*a.library)); }),
    in_place(
        "save_metadata", {kApp, kLibrary, kWatchState, kRequest},
        [](CommandArgs& a) {
          return with_decoded(request_member(std::move(a.request), "metadata"), [&](json metadata) {
            // The inner lambda owns the JSON value, so it can move it on into save_metadata
            // without copying the tree. Only the pending-sync slot is passed, not the whole watch
            // state.
            return answer(save_metadata(a.app, *a.library, sync_slot(a), std::move(metadata)));
          });
        }),
    in_place("render_pikchr", {kSource, kDarkMode},
             [](CommandArgs& a) { return answer(render_pikchr(a.source, a.dark_mode)); }),
    in_place("copy_image_to_note_folder", {kApp, kLibrary, kWatchState, kAttachmentCopyRequest},
             [](CommandArgs& a) {
               // take_args has already decoded the request into `a.attachment_copy`, so there is
               // no with_decoded step. `a.request` stays null in such a row and cannot be used to
               // reach the page's value.
               return answer(
                   copy_image_to_note_folder(a.app, *a.library, sync_slot(a), a.attachment_copy));
             }),
    in_place("copy_attachment_to_note_folder",
             {kApp, kLibrary, kWatchState, kAttachmentCopyRequest},
             [](CommandArgs& a) {
               return answer(copy_attachment_to_note_folder(a.app, *a.library, sync_slot(a),
                                                            a.attachment_copy));
             }),
    in_place("save_image_to_note_folder", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               // This row declares kRequest and decodes here, after the arguments are taken, so a
               // decoding error does not get the "invalid args" prefix that take_args gives to the
               // kAttachmentRequest rows.
               return with_decoded(
                   decode_save_image_request(std::move(a.request)), [&](ImageSaveRequest request) {
                     return answer(
                         save_image_to_note_folder(a.app, *a.library, sync_slot(a), request));
                   });
             }),
    in_place("delete_image_file", {kApp, kLibrary, kWatchState, kAttachmentRequest},
             [](CommandArgs& a) {
               // A request of {"notePath": "a.md"} does not get this far: take_args fails it with
               // "invalid args `request` for command `delete_image_file`: missing field `source`".
               return answer(delete_image_file(a.app, *a.library, sync_slot(a), a.attachment));
             }),
    in_place("delete_attachment_file", {kApp, kLibrary, kWatchState, kAttachmentRequest},
             [](CommandArgs& a) {
               return answer(delete_attachment_file(a.app, *a.library, sync_slot(a), a.attachment));
             }),
    in_place(
        "resolve_attachment_path", {kLibrary, kAttachmentRequest},
        [](CommandArgs& a) { return answer(resolve_attachment_path(*a.library, a.attachment)); }),
    in_place(
        "get_attachment_file_info", {kLibrary, kAttachmentRequest},
        [](CommandArgs& a) { return answer(get_attachment_file_info(*a.library, a.attachment)); }),
    in_place("start_external_image_drag", {kWindow, kLibrary, kAttachmentRequest},
             [](CommandArgs& a) {
               // The one row that uses the window. take_args copies it without a null check, so
               // the caller has to supply one for this command.
               return answer(start_external_image_drag(*a.window, *a.library, a.attachment));
             }),

    // Application shell.
    in_place("get_launch_mode", {kLibrary},
             [](CommandArgs& a) -> Answer {
               return encode_result(std::string(launch_mode_name(a.library->launch_mode)));
             }),
    in_place(
        "get_app_state", {kLibrary},
        [](CommandArgs& a) -> Answer { return encode_result(get_app_state(a.library->data_dir)); }),
    in_place("save_app_state", {kLibrary, kRequest},
             [](CommandArgs& a) {
               // The app-state and telemetry rows declare kLibrary for its data_dir alone. The
               // shape of the `state` member is not checked in this row.
               return with_decoded(request_member(std::move(a.request), "state"), [&](json state) {
                 return answer(save_app_state(a.library->data_dir, state));
               });
             }),
    in_place("check_for_updates", {}, [](CommandArgs&) { return answer(check_for_updates()); }),
    in_place("get_telemetry_preferences", {kLibrary},
             [](CommandArgs& a) -> Answer {
               return encode_result(get_telemetry_preferences(a.library->data_dir));
             }),
    in_place("set_telemetry_enabled", {kLibrary, kRequest},
             [](CommandArgs& a) {
               // The request is read in place, not moved, and the decoder's result goes straight
               // in as the setting, so this row has no separate branch for a bad request.
               return answer(
                   set_telemetry_enabled(a.library->data_dir, decode_telemetry_enabled(a.request)));
             }),
    in_place("record_activity_ping", {kLibrary},
             [](CommandArgs& a) { return answer(record_activity_ping(a.library->data_dir)); }),
    in_place("send_telemetry_debug_ping", {kLibrary},
             [](CommandArgs& a) { return answer(send_telemetry_debug_ping(a.library->data_dir)); }),

    // Sync engine.
    in_place("get_sync_status", {kLibrary},
             [](CommandArgs& a) { return answer(get_sync_status(*a.sync_engine, *a.library)); }),
    in_place("get_note_conflict", {kLibrary, kRequest},
             [](CommandArgs& a) {
               return with_decoded(
                   request_text(std::move(a.request), "filePath"),
                   [&](std::string file) { return answer(get_note_conflict(*a.library, file)); });
             }),
    in_place("save_sync_debug_log", {kRequest},
             [](CommandArgs& a) {
               // No library is declared, so the call is not refused when none is registered.
               return answer(save_sync_debug_log(decode_debug_log_request(std::move(a.request))));
             }),
    in_place("inspect_workspace_portability", {kLibrary, kRequest},
             [](CommandArgs& a) {
               return with_decoded(request_text(std::move(a.request), "workspacePath"),
                                   [&](std::string root) {
                                     return answer(inspect_workspace_portability(*a.library, root));
                                   });
             }),
    as_task(
        "sync_now", {kApp, kLibrary},
        {"Manual iCloud sync", "iCloud sync task ended unexpectedly: ", true, nullptr,
         [](AsyncInput& in) {
           // The settings are positional: log label, join failure, debug_line, request key, work,
           // after-hook. This is the only row with debug_line true, so a failed manual sync also
           // goes out as a sync debug line. It has no request key because it declares no request.
           // The join text ends in ": " since the pool's description follows it. `in.app` is
           // dereferenced, so kApp has to stay declared.
           return answer(run_manual_sync(*in.app, *in.sync_engine, in.library));
         },
         nullptr}),

    // iCloud provider.
    in_place("add_root_to_icloud", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(request_text(std::move(a.request), "folderPath"),
                                   [&](std::string folder) {
                                     // The engine has no entry in the argument list; it is set
                                     // along with the library. The row runs in place, so the
                                     // calling thread waits until this returns.
                                     return answer(add_root_to_icloud(a.app, *a.sync_engine,
                                                                      *a.library, *a.watch_state,
                                                                      folder));
                                   });
             }),
    in_place("remove_root_from_icloud", {kApp, kLibrary, kWatchState, kRequest},
             [](CommandArgs& a) {
               return with_decoded(request_text(std::move(a.request), "folderPath"),
                                   [&](std::string folder) {
                                     return answer(remove_root_from_icloud(a.app, *a.sync_engine,
                                                                           *a.library,
                                                                           *a.watch_state, folder));
                                   });
             }),
    // Its downloads wait on iCloud for a long time, so it runs as a task; its work logs its own
    // failures.
    as_task("map_remote_workspaces", {kApp, kLibrary, kWatchState, kRequest},
            {nullptr, "Import remote iCloud folders task ended unexpectedly: ", false, "basePath",
             [](AsyncInput& in) {
               // `in.key` is the string under "basePath": a request of {"basePath": "/notes"}
               // makes it "/notes" before the work starts. `in` holds shared pointers, so the app,
               // the engine and the watch state stay alive while the work runs on the pool.
               return answer(map_remote_workspaces(in.app, *in.sync_engine, in.library,
                                                   *in.watch_state, in.key));
             },
             nullptr}),
    as_task(
        "get_remote_workspaces", {kLibrary},
        {"Read iCloud workspaces", "Read iCloud workspaces task ended unexpectedly: ", false,
         nullptr,
         [](AsyncInput& in) { return answer(list_remote_workspaces(*in.sync_engine, in.library)); },
         nullptr}),
    as_task(
        "reset_icloud_workspace", {kLibrary, kRequest},
        {"Reset iCloud workspace", "iCloud reset task ended unexpectedly: ", false, "workspaceId",
         [](AsyncInput& in) {
           // kRequest is declared although the work uses only `in.key`, because the "workspaceId"
           // string is read out of the request.
           return answer(reset_workspace_in_icloud(*in.sync_engine, in.library, in.key));
         },
         nullptr}),
    as_task(
        "get_icloud_folder_inventory", {kLibrary, kRequest},
        {"Read iCloud folder inventory", "iCloud inventory task ended unexpectedly: ", false,
         "folderPath",
         [](AsyncInput& in) {
           return answer(icloud_folder_inventory(*in.sync_engine, in.library, in.key));
         },
         nullptr}),
    // Its work logs its own failures, so the task logs none; the new root must be watched
    // before the trees are answered.
    as_task("map_remote_workspace", {kApp, kLibrary, kWatchState, kRequest},
            {nullptr, "Import remote iCloud folder task ended unexpectedly: ", false, nullptr,
             [](AsyncInput& in) {
               // A request key names a single member and this work needs two, so it reads both
               // itself. "workspaceId" comes first, so a request lacking both is rejected for that
               // one. Since this happens inside the work, a bad request counts as failed work and
               // the after-hook is not run.
               auto workspace = take_request_string(in.request, "workspaceId");
               if (!workspace.ok()) return Answer(workspace.error());
               auto base = take_request_string(in.request, "basePath");
               if (!base.ok()) return Answer(base.error());
               return answer(map_remote_workspace_blocking(in.app, *in.sync_engine, in.library,
                                                           *workspace, *base));
             },
             [](const CommandArgs& a, const LibraryContext& library) {
               // kWatchState is declared for this hook, as the work above does not use it.
               // Dropping it from the list would leave a null pointer to dereference here.
               return sync_note_watchers(a.app, library, *a.watch_state);
             }}),
};

}  // namespace

const IcloudFailureLog kIcloudFailureLog = {log_icloud_error, emit_sync_debug};

// The length comes from the array, so a new row needs no other change to be found. The rows live
// as long as the program, so pointers to them stay valid.
std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name, std::span<const Command> registered) {
  // The table is searched first, so a registered row cannot replace one of its names: a registered
  // "read_file" would never be reached. With the default empty span only the table is scanned.
  for (std::span<const Command> rows : {command_table(), registered}) {
    for (const Command& command : rows) {
      // The pointer refers to the row itself, not to a copy, so for a registered command it is
      // good only while the storage behind `registered` lives and is not moved.
      if (command.name == name) return &command;
    }
  }
  return nullptr;
}

}  // namespace kestova
