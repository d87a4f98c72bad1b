// Giving the C library's freed heap back to the system, for the shell's process and for its
// module in WebKit's web process (src/shell/web_process). Scheduled from the main thread (a GLib
// main loop).
#pragma once

#include <glib.h>
#include <malloc.h>

namespace kestova::gtk {

// One pass, on a thread of its own: a pass took from under 1 to 34 ms in the web process of a
// busy machine, which the page's main thread should not wait for.
inline void release_freed_heap_now() {
  g_thread_unref(g_thread_new(
      "freed-heap",
      [](gpointer) -> gpointer {
        malloc_trim(0);
        return nullptr;
      },
      nullptr));
}

// Once, `seconds` from now: start-up allocates and frees a great deal, and the C library keeps
// the freed pages for later use, pages that a process at rest never asks for again.
inline void release_freed_heap_in(guint seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        release_freed_heap_now();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// `times` times, every `seconds` from now: for a process whose start-up goes on for a while
// after the moment it can tell, so that what it freed goes back soon whenever it ends.
inline void release_freed_heap_every(guint seconds, guint times) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer left) -> gboolean {
        release_freed_heap_now();
        auto* count = static_cast<guint*>(left);
        if (--*count > 0) return G_SOURCE_CONTINUE;
        delete count;
        return G_SOURCE_REMOVE;
      },
      new guint(times));
}

}  // namespace kestova::gtk
