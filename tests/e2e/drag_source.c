/* A second X client for the end-to-end drops: a window titled "drag-source" whose button drags
 * the files named on the command line (as text/uri-list) when the pointer presses it. */
#include <gtk/gtk.h>

static char** uris;

static void data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                     guint info, guint time, gpointer user_data) {
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(char*, argc);
  for (int i = 1; i < argc; i++) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  GtkWidget* button = gtk_button_new_with_label("drag");
  gtk_widget_set_size_request(button, 200, 100);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(data_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
