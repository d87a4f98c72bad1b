// Runs inside WebKit's web process, which the shell does not otherwise reach: gives the heap's
// free pages back to the system once the page has settled after loading. Starting the page
// allocates and frees a great deal (the scripts read and compiled, the note's first drawing);
// the C library keeps what was freed for later use, about 5 MB that the page at rest never
// asks for again (measured 8 s after start). The shell does the same in its own process.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// The page loads the open note's editor after its load event; a few seconds later it is at rest.
constexpr guint kAfterLoadSeconds = 4;

void document_loaded(WebKitWebPage*, gpointer) {
  static bool scheduled = false;
  if (scheduled) return;
  scheduled = true;
  g_timeout_add_seconds(
      kAfterLoadSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
