// The baseline of the start-up and idle-memory benchmarks (bench/startup.mjs,
// bench/idle-memory.mjs): a bare WebKitGTK window the size of the application's, showing a
// static page of text, with WebKit's defaults. Like the application under
// KESTOVA_REPORT_FIRST_PAINT, it prints "kestova: first paint at N ms" (the wall clock) two
// animation frames after the page's document was parsed, so that both are timed alike.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Bare page</title>
<style>body { font: 14px sans-serif; margin: 24px; } p { max-width: 60em; }</style></head>
<body><h1>A static page</h1>
<p>Some text, a list and a table, drawn once and left at rest: the memory a WebKitGTK window
costs before an application puts anything of its own into it.</p>
<ul><li>one</li><li>two</li><li>three</li></ul>
<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>
</body></html>)";

constexpr const char* kReport = R"(
document.addEventListener('DOMContentLoaded', () =>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.painted.postMessage(''))), { once: true });
)";

void painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("kestova: first paint at %lld ms\n", static_cast<long long>(g_get_real_time() / 1000));
  std::fflush(stdout);
}

// The same renderer as the application chooses (choose_renderer in src/shell/gtk/shell.cc):
// without a GPU render node WebKit's DMABUF renderer is off, unless the caller set it.
void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  choose_renderer();
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(kReport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1155, 709);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
