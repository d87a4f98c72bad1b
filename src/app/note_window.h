// Windows beyond the main one: a note opened in a window of its own, the application icon, and
// the window chrome. Commands call these on the main thread with the page's request object.
#pragma once

#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json_file.h"
#include "base/result.h"
#include "library/library_context.h"

namespace kestova {

inline constexpr char kNoteWindowLabelPrefix[] = "note-";

// Percent-encodes every byte but ASCII letters, digits and "-", ".", "_", "~", with two
// upper-case hexadecimal digits: "/a b/é.md" becomes "%2Fa%20b%2F%C3%A9.md".
std::string encode_note_url_path(std::string_view text);

// Opens the note `file_path` (resolved inside the configured folders) in a new window labelled
// "note-" and a new UUID, titled "{preview title} — Kestova", showing
// "index.html?note={encoded path}", 900 × 700 with a minimum of 540 × 420. Errors: the path
// errors as they are; "Only existing Markdown notes can be opened in a new window." for
// anything but an existing .md file; the shell's error when the window cannot be made. An
// unreadable note is no error: its title falls back to the file name.
Status open_note_window(AppHandle& app, const LibraryContext& library,
                        const std::string& file_path);

// Sets the icon `app_icon` ("classic", "gray" or "dots") on the calling window and as the
// application icon. Errors: "Unknown app icon."; the shell's error for the
// window icon (then nothing changed); "Could not load the app icon." (then only the window icon
// changed); off the main thread also "The app icon must be updated on the main thread." and
// "The app icon update did not complete." (also when the window has no application). Blocks a
// caller off the main thread until the main thread has run the change, so it must never be called
// from work the main thread waits for.
Status set_app_icon(WindowHandle& window, const std::string& app_icon);

// Moves the main window's title-bar buttons on the one desktop that needs it. The window manager
// draws the buttons here, so this never changes anything.
void apply_tahoe_traffic_light_inset(AppHandle& app);

}  // namespace kestova
