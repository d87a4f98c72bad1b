// Runs inside WebKit's web process, which the shell does not otherwise reach: gives the heap's
// free pages back to the system while the page settles after loading. Starting the page
// allocates and frees a great deal (the scripts read and compiled, the note's first drawing);
// the C library keeps what was freed for later use, about 5 MB that the page at rest never
// asks for again (measured 8 s after start). The shell does the same in its own process.
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/freed_heap.h"

namespace kestova {
namespace {

// After its load event the page loads the open note's editor and draws its diagrams, which
// takes from under a second to several on a busy machine: the freed heap goes back every 2 s for
// the first 10 s after the load.
constexpr guint kEverySeconds = 2;
constexpr guint kTimes = 5;

void document_loaded(WebKitWebPage*, gpointer) {
  static bool scheduled = false;
  if (scheduled) return;
  scheduled = true;
  gtk::release_freed_heap_every(kEverySeconds, kTimes);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(document_loaded), nullptr);
}

}  // namespace
}  // namespace kestova

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(kestova::page_created), nullptr);
}
