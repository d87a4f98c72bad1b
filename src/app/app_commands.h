// The commands the application layer answers itself: the note window, the window and
// application icon, the menu language and the screenshot. The set-up hook registers them with
// the dispatch (ManagedState::app_commands), so the command table below never reaches up here.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace kestova {

// The application's own command rows. Constant; safe from any thread.
std::span<const Command> app_commands();

}  // namespace kestova
