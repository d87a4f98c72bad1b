#include "app/app_commands.h"

#include "app/menu.h"
#include "app/note_window.h"
#include "app/screenshot.h"

namespace kestova {
namespace {

using enum Arg;

const Command kAppCommands[] = {
    in_place("set_native_menu_locale", {kApp, kLocale},
             [](CommandArgs& a) { return answer(set_native_menu_locale(*a.app, a.locale)); }),
    in_place("set_app_icon", {kWindow, kRequest},
             [](CommandArgs& a) -> Answer {
               if (!a.window) return fail("The window is closed.");
               return answer(set_app_icon(*a.window, a.request));
             }),
    in_place("open_note_window", {kApp, kPaths, kRequest},
             [](CommandArgs& a) { return answer(open_note_window(*a.app, *a.paths, a.request)); }),
    in_place("capture_screenshot", {kApp, kPaths},
             [](CommandArgs& a) { return answer(capture_screenshot(a.app, *a.paths)); }),
};

}  // namespace

std::span<const Command> app_commands() { return kAppCommands; }

}  // namespace kestova
