// The module operations of the bridge that the page uses: file dialogs, reading the clipboard and
// the calling window's geometry (the opener is opener.cc, the menus menus.cc). The capability check
// has already passed when one of them runs (bridge.cc). Main thread; dialogs and clipboard reads
// answer later.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/utf8.h"
#include "shell/capability.h"
#include "shell/gtk/shell_impl.h"

namespace kestova::gtk {

// Implements the commands a page can send to the shell and the table that finds them by name. An
// operation receives the calling window, the page's JSON arguments and a shared Responder, through
// which it resolves with JSON text or rejects with a message. Window operations answer before they
// return; dialogs and clipboard reads move the Responder into a heap object that GTK hands back to
// a callback, and that callback answers and sees to its release. Arguments come from the page, so
// they are read through helpers that turn a missing or mistyped value into a default.
void register_menu_operations(std::map<std::string, ModuleOperation>& operations);
void register_opener_operations(std::map<std::string, ModuleOperation>& operations);

// A missing key, a value of another type and arguments that are no object all give "", so a caller
// cannot tell them from an empty string.
std::string string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return "";
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

// For operations with no result of their own: success is the JSON text null, failure the status's
// message.
void answer(const std::shared_ptr<Responder>& responder, const Status& status) {
  if (status.ok()) {
    responder->resolve("null");
  } else {
    responder->reject(status.message());
  }
}

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Nothing is converted: the number 1 and the string "true" both count as false.
bool bool_arg(const json& args, const char* key) {
  if (!args.is_object()) return false;
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Keeps "absent" apart from 0, which matters for a window position, where 0 is a valid coordinate.
std::optional<double> number_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void resolve_null(const std::shared_ptr<Responder>& responder) { responder->resolve("null"); }

// Invalid UTF-8 in a string is replaced; with the library's default handler dump would throw
// instead, and the page's call would go without this answer.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// --- File dialogs ---

// "png" becomes "*.[pP][nN][gG]": GTK's patterns are case-sensitive, extensions are not.
std::string extension_pattern(const std::string& extension) {
  // Digits and other characters stay as they are: "mp3" becomes "*.[mM][pP]3". The empty result
  // for a wildcard character tells add_filters to leave that extension out.
  std::string pattern = "*.";
  for (const unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      return "";  // not an extension
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Malformed filters and extensions are skipped one by one, so they do not keep the dialog from
// opening.
void add_filters(GtkFileChooser* chooser, const json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& filter : args["filters"]) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, string_arg(filter, "name").c_str());
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const auto& extension : filter["extensions"]) {
        if (!extension.is_string()) continue;
        const std::string pattern = extension_pattern(extension.get<std::string>());
        if (!pattern.empty()) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// The call and its dialog hold each other: this struct has a reference to the dialog, and the
// dialog's "response" connection owns this struct. Without that cycle nothing would keep the
// dialog after show_dialog returns; the response handler breaks it.
struct DialogCall {
  std::shared_ptr<Responder> responder;
  bool multiple = false;
  GRef<GtkFileChooserNative> dialog;  // kept open until its answer
};

// File names are bytes that need not be UTF-8, while the answer is JSON text, hence lossy_utf8.
// The list and its strings are freed by the holder.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  const GSListOfStringsPtr files(gtk_file_chooser_get_filenames(chooser));
  for (GSList* f = files.get(); f != nullptr; f = f->next) {
    paths.push_back(lossy_utf8(static_cast<const char*>(f->data)));
  }
  return paths;
}

// Takes ownership of the call through the signal connection, so the caller must not delete it.
// Returns at once; the answer comes from the handler.
void show_dialog(GRef<GtkFileChooserNative> native, DialogCall* call) {
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(native.get());
  call->dialog = std::move(native);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, DialogCall* c) {
        // Stays null when the user cancels. With multiple set the answer is an array even for one
        // file, ["/docs/a.txt"]; otherwise it is the plain string "/docs/a.txt".
        json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          const auto paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
          if (c->multiple) {
            answer = paths;
          } else if (!paths.empty()) {
            answer = paths.front();
          }
        }
        c->responder->resolve(dump(answer));
        // Moving the reference out breaks the cycle. Dropping it can free the dialog, its
        // connection and c itself, so it must remain the last use of c; the local puts that off to
        // the end of the handler.
        const auto answered = std::move(c->dialog);  // let go once this handler returns
      }),
      call, [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_set_modal(dialog, TRUE);
  gtk_native_dialog_show(dialog);
}

void dialog_open(ShellWindow& window, const json& args, std::shared_ptr<Responder> responder) {
  const bool directory = bool_arg(args, "directory");
  const std::string title = string_arg(args, "title");
  auto native = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window.gtk_window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  const bool multiple = bool_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  add_filters(chooser, args);
  if (const std::string start = string_arg(args, "defaultPath"); !start.empty()) {
    std::error_code ec;
    // A folder is opened, an existing file is preselected, and a path that does not exist is
    // ignored. The error_code overloads report a failure as false instead of throwing.
    if (fs::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (fs::exists(start, ec)) {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    }
  }
  show_dialog(std::move(native), new DialogCall{std::move(responder), multiple, {}});
}

void dialog_save(ShellWindow& window, const json& args, std::shared_ptr<Responder> responder) {
  const std::string title = string_arg(args, "title");
  auto native = GRef<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window.gtk_window(),
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  if (const fs::path start = string_arg(args, "defaultPath"); !start.empty()) {
    std::error_code ec;
    // "/docs/notes.md" opens /docs, if that folder exists, and proposes notes.md; a bare
    // "notes.md" sets the name alone. The file need not exist, so folder and name are set
    // separately, not as one file name.
    if (start.is_absolute() && fs::is_directory(start.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
  }
  show_dialog(std::move(native), new DialogCall{std::move(responder), false, {}});
}

// --- Clipboard (reading only) ---

void clipboard_read_text(ShellWindow&, const json&, std::shared_ptr<Responder> responder) {
  // The callback runs later, and also when there is no text. The Responder crosses the C interface
  // as a heap-allocated shared_ptr, which the unique_ptr inside frees on both branches.
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::shared_ptr<Responder>> r(
            static_cast<std::shared_ptr<Responder>*>(data));
        if (text == nullptr) {
          (*r)->reject("The clipboard holds no text.");
        } else {
          (*r)->resolve(dump(json(lossy_utf8(text))));
        }
      },
      new std::shared_ptr<Responder>(std::move(responder)));
}

struct ImageRead {
  std::shared_ptr<Responder> responder;
  double max_pixels;
};

void clipboard_read_image(ShellWindow&, const json& args, std::shared_ptr<Responder> responder) {
  // Without a limit from the page this is 0, which no real image meets, so the page gets the
  // dimensions with rgba null. It can use that to ask for the size before the data.
  const double max_pixels = std::max(0.0, number_arg(args, "maxPixels").value_or(0));
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
        std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(data));
        if (pixbuf == nullptr) {
          resolve_null(read->responder);
          return;
        }
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        json image{{"width", width}, {"height", height}, {"rgba", nullptr}};
        // Multiplied as double, since int would overflow: 50000 by 50000 is 2.5 billion, above the
        // int maximum of 2147483647.
        const double pixels = static_cast<double>(width) * height;
        if (pixels <= read->max_pixels && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
            gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
          const int channels = gdk_pixbuf_get_n_channels(pixbuf);
          const int stride = gdk_pixbuf_get_rowstride(pixbuf);
          const guchar* pixels_in = gdk_pixbuf_read_pixels(pixbuf);
          std::string rgba(static_cast<std::size_t>(width) * height * 4, '\0');
          for (int y = 0; y < height; ++y) {
            // Source rows may be padded, output rows are not. Five RGB pixels take 15 bytes, but
            // with a stride of 16 the second row starts at byte 16, while in the output it starts
            // at 5 * 4 = 20.
            const guchar* row = pixels_in + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
              const guchar* p = row + static_cast<std::size_t>(x) * channels;
              char* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
              out[0] = static_cast<char>(p[0]);
              out[1] = static_cast<char>(p[1]);
              out[2] = static_cast<char>(p[2]);
              // An image without an alpha channel becomes fully opaque.
              out[3] = static_cast<char>(channels == 4 ? p[3] : 255);
            }
          }
          // JSON cannot carry raw bytes. Base64 adds about a third: one pixel, 4 bytes, becomes 8
          // characters.
          image["rgba"] = take_string(
              g_base64_encode(reinterpret_cast<const guchar*>(rgba.data()), rgba.size()));
        }
        read->responder->resolve(dump(image));
      },
      new ImageRead{std::move(responder), max_pixels});
}

// --- The calling window ---

int scale_of(ShellWindow& window) {
  // The whole-number factor between GTK's logical units and device pixels. The operations below
  // multiply by it before they report positions and sizes.
  return gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window()));
}

json point(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Uses the monitor's own scale, which can differ from the calling window's: 1280 by 800 logical
// units at scale 2 are reported as 2560 by 1600. The model name may be missing and is then null.
json monitor_json(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(lossy_utf8(model)) : json(nullptr)},
          {"position", point(geometry.x * scale, geometry.y * scale)},
          {"size", size(geometry.width * scale, geometry.height * scale)},
          {"workArea",
           {{"position", point(work.x * scale, work.y * scale)},
            {"size", size(work.width * scale, work.height * scale)}}},
          {"scaleFactor", scale}};
}

void window_scale_factor(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  r->resolve(std::to_string(scale_of(window)));
}

void window_outer_position(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  int x = 0, y = 0;
  gtk_window_get_position(window.gtk_window(), &x, &y);
  const int scale = scale_of(window);
  r->resolve(dump(point(x * scale, y * scale)));
}

void window_outer_size(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  GdkRectangle frame{0, 0, 0, 0};
  // The frame extents include the window manager's decorations. Before the window is realized
  // there are none to ask for, so the content size stands in.
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))) {
    gdk_window_get_frame_extents(gdk_window, &frame);
  } else {
    gtk_window_get_size(window.gtk_window(), &frame.width, &frame.height);
  }
  const int scale = scale_of(window);
  r->resolve(dump(size(frame.width * scale, frame.height * scale)));
}

void window_set_size(ShellWindow& window, const json& args, std::shared_ptr<Responder> r) {
  const auto width = number_arg(args, "width");
  const auto height = number_arg(args, "height");
  if (!width || !height || *width < 1 || *height < 1) {
    r->reject("The window size must be two positive numbers.");
    return;
  }
  // The page sizes the window by the outer size that outer_size reports (and the page stores),
  // so the window manager's frame comes off before the content is resized; otherwise a window
  // restored from its stored bounds would grow by its frame at every launch.
  int frame_width = 0, frame_height = 0;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))) {
    GdkRectangle frame{0, 0, 0, 0};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int content_width = 0, content_height = 0;
    gtk_window_get_size(window.gtk_window(), &content_width, &content_height);
    // Content of 800 by 600 within extents of 802 by 637 gives a frame of 2 by 37, so a request
    // for 802 by 637 resizes the content back to 800 by 600. The difference is kept from going
    // negative, which would enlarge the window.
    frame_width = std::max(0, frame.width - content_width);
    frame_height = std::max(0, frame.height - content_height);
  }
  // Rounds to the nearest whole number, 799.6 to 800, and keeps at least 1 when the frame is
  // larger than the requested size.
  gtk_window_resize(window.gtk_window(), std::max(1, static_cast<int>(*width + 0.5) - frame_width),
                    std::max(1, static_cast<int>(*height + 0.5) - frame_height));
  resolve_null(r);
}

void window_set_position(ShellWindow& window, const json& args, std::shared_ptr<Responder> r) {
  const auto x = number_arg(args, "x");
  const auto y = number_arg(args, "y");
  if (!x || !y) {
    r->reject("The window position must be two numbers.");
    return;
  }
  // GTK moves windows in logical units. At scale 2 a physical x of 301 becomes 150.5 and is cut to
  // 150; any other unit, or none, is taken as logical. Negative values pass, as a monitor may lie
  // left of the origin.
  const double divisor = string_arg(args, "unit") == "physical" ? scale_of(window) : 1.0;
  gtk_window_move(window.gtk_window(), static_cast<int>(*x / divisor),
                  static_cast<int>(*y / divisor));
  resolve_null(r);
}

void window_available_monitors(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
  json monitors = json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  r->resolve(dump(monitors));
}

void window_primary_monitor(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  // A display may have no primary monitor, and the page then receives null.
  GdkMonitor* primary =
      gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));
  r->resolve(primary != nullptr ? dump(monitor_json(primary)) : "null");
}

void window_start_dragging(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  // The window manager takes over the drag and needs the button, root position and time of the
  // press that began it. The call resolves once the drag has been requested, not when it ends.
  GdkEvent* press = window.last_button_press();
  if (press == nullptr) {
    r->reject("Dragging the window needs a pointer press.");
    return;
  }
  gtk_window_begin_move_drag(window.gtk_window(), static_cast<int>(press->button.button),
                             static_cast<int>(press->button.x_root),
                             static_cast<int>(press->button.y_root), press->button.time);
  resolve_null(r);
}

void window_set_document_edited(ShellWindow& window, const json& args,
                                std::shared_ptr<Responder> r) {
  window.set_unsaved_edits(bool_arg(args, "edited"));
  resolve_null(r);
}

// Answers first, so the reply does not depend on what the shell then does with the window.
void window_written_for_close(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  resolve_null(r);
  window.shell().page_written_for_close(window);
}

void window_toggle_maximize(ShellWindow& window, const json&, std::shared_ptr<Responder> r) {
  if (gtk_window_is_maximized(window.gtk_window())) {
    gtk_window_unmaximize(window.gtk_window());
  } else {
    gtk_window_maximize(window.gtk_window());
  }
  resolve_null(r);
}

}  // namespace

// The table is built on the first call and never changed afterwards, so the returned reference
// stays valid until the process exits.
const std::map<std::string, ModuleOperation>& module_operations() {
  static const std::map<std::string, ModuleOperation> operations = [] {
    std::map<std::string, ModuleOperation> ops{
        {"plugin:dialog|open", dialog_open},
        {"plugin:dialog|save", dialog_save},
        {"plugin:clipboard-manager|read_text", clipboard_read_text},
        {"plugin:clipboard-manager|read_image", clipboard_read_image},
        {"plugin:window|scale_factor", window_scale_factor},
        {"plugin:window|outer_position", window_outer_position},
        {"plugin:window|outer_size", window_outer_size},
        {"plugin:window|set_size", window_set_size},
        {"plugin:window|set_position", window_set_position},
        {"plugin:window|available_monitors", window_available_monitors},
        {"plugin:window|primary_monitor", window_primary_monitor},
        {"plugin:window|start_dragging", window_start_dragging},
        {"plugin:window|internal_toggle_maximize", window_toggle_maximize},
        {"plugin:window|set_document_edited", window_set_document_edited},
        {"plugin:window|written_for_close", window_written_for_close},
    };
    // Runs after the entries above are in place and assigns by key, so a name used twice would
    // replace the earlier operation without notice.
    register_menu_operations(ops);
    register_opener_operations(ops);
    return ops;
  }();
  return operations;
}

}  // namespace kestova::gtk
