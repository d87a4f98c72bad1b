/*
 * Builds the table of commands that the application layer answers. Each row pairs a command name
 * with the arguments it needs and a lambda that calls the matching function and turns its result
 * into an answer. The two rows that take a request first decode one named text field from it.
 */
#include "app/app_commands.h"

#include "app/menu.h"
#include "app/note_window.h"
#include "app/screenshot.h"
#include "commands/requests.h"

namespace kestova {
namespace {

using enum Arg;

const Command kAppCommands[] = {
    in_place("set_native_menu_locale", {kApp, kLocale},
             [](CommandArgs& a) { return answer(set_native_menu_locale(*a.app, a.locale)); }),
    in_place("set_app_icon", {kWindow, kRequest},
             [](CommandArgs& a) -> Answer {
               // The window pointer can be null, so it is tested before the inner lambda
               // dereferences it; a null pointer gives this error and the request stays unread.
               if (!a.window) return fail("The window is closed.");
               return with_decoded(
                   request_text(std::move(a.request), "appIcon"),
                   [&](std::string icon) { return answer(set_app_icon(*a.window, icon)); });
             }),
    in_place("open_note_window", {kApp, kLibrary, kRequest},
             [](CommandArgs& a) {
               return with_decoded(request_text(std::move(a.request), "filePath"),
                                   [&](std::string file) {
                                     return answer(open_note_window(*a.app, *a.library, file));
                                   });
             }),
    in_place("enable_spell_checking", {kApp},
             [](CommandArgs& a) {
               a.app->enable_spell_checking();
               return answer(Status::Ok());
             }),
    in_place("capture_screenshot", {kApp, kLibrary},
             [](CommandArgs& a) { return answer(capture_screenshot(a.app, *a.library)); }),
};

}  // namespace

std::span<const Command> app_commands() { return kAppCommands; }

}  // namespace kestova
