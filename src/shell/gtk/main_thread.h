// The one way onto the main thread: a closure handed to the default main context, which owns it
// and frees it whether or not it ran. Safe from any thread.
#pragma once

#include <functional>

namespace kestova::gtk {

// Records the calling thread as the main thread; called once by run_shell.
void mark_main_thread();
bool is_main_thread();

// Runs `job` on the main thread after the work already queued there. Never runs it in place.
void post_to_main(std::function<void()> job);

// Runs `job` on the main thread `ms` milliseconds from now, or later when the loop is busy.
void post_to_main_after(unsigned ms, std::function<void()> job);

}  // namespace kestova::gtk
