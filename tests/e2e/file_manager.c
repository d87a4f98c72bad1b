/* A stand-in file manager for the end-to-end reveals: owns org.freedesktop.FileManager1 on the
 * session bus, prints "ready" once it does, then one line "ShowItems <uri>" for every item it is
 * asked to show. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* Both methods take an array of strings and one string, which lets a single handler unpack either
   call. */
static const char interface_xml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

/* Prints the name of the method called, so a ShowFolders call gives "ShowFolders" lines in the
   same form. */
static void method_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  GVariantIter* uris;
  const gchar* startup_id;
  const gchar* uri;
  /* The iterator is newly allocated and must be freed below; the startup id is borrowed from the
     parameters and must not be. */
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  while (g_variant_iter_loop(uris, "&s", &uri)) printf("%s %s\n", method, uri);
  /* Output to a pipe is held back in a buffer, so without the flush a waiting reader would not see
     the lines. */
  fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {.method_call = method_call};

/* Runs before the name is requested, so the object is already there when a client first finds the
   name. */
static void bus_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, NULL);
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void name_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}

/* Also called when the bus cannot be reached or another process holds the name, so the program
   ends instead of waiting in the queue. */
static void name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  fprintf(stderr, "file_manager: could not own %s\n", name);
  exit(1);
}

int main(void) {
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 bus_acquired, name_acquired, name_lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
