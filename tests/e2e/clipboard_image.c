/* A second X client for the end-to-end pastes: puts the picture of the file named on the command
 * line on the clipboard, prints "ready" once it owns the clipboard, and serves it until it is
 * ended. It shows no window, so the application keeps the keyboard focus. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  GError* error = NULL;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(argv[1], &error);
  if (picture == NULL) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
  g_object_unref(picture);
  printf("ready\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
