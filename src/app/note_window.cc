/*
 * Opens a note in a window of its own and changes the application icon. Opening resolves and
 * checks the path first, reads the note only to derive a title, and hands the filled options to
 * the shell, whose status becomes the result. The icon change sets two icons through one lambda,
 * run directly on the main thread or sent there while the caller blocks on a future.
 */
#include "app/note_window.h"

#include <filesystem>
#include <future>
#include <memory>

#include "app/app_config.h"
#include "app/app_icons.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/links.h"
#include "library/preview_title.h"
#include "library/roots.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

Status set_application_icon_image(AppHandle& app, const std::string& png) {
  if (!app.set_default_window_icon(png).ok()) return fail("Could not load the app icon.");
  return Status::Ok();
}

}  // namespace

std::string encode_note_url_path(std::string_view text) { return percent_encode(text, "-._~"); }

Status open_note_window(AppHandle& app, const LibraryContext& library,
                        const std::string& file_path) {
  auto resolved = resolve_notes_path(library.data_dir, file_path);
  if (!resolved.ok()) return resolved.status();
  std::error_code ec;
  // The error_code overload answers false when the query fails instead of throwing, so an
  // unreachable path gets the same refusal as a missing one.
  if (!fs::is_regular_file(*resolved, ec) || !is_markdown_path(*resolved)) {
    return fail("Only existing Markdown notes can be opened in a new window.");
  }
  // A fresh UUID per call keeps labels distinct, so opening the same note twice asks for two
  // windows.
  const std::string label = kNoteWindowLabelPrefix + new_uuid_v4();
  auto bytes = read_file_bytes(*resolved);
  const std::string text = bytes.ok() && is_valid_utf8(*bytes) ? *bytes : std::string();
  const std::string name = resolved->filename().string();
  const std::string file_name = is_valid_utf8(name) ? name : "Note.md";

  WindowOptions options;
  options.label = label;
  options.title = preview_title_from_markdown(text, file_name) + " — " + kProductName;
  // Slashes are encoded too, so the path stays one query value: "/n/a b.md" gives
  // "index.html?note=%2Fn%2Fa%20b.md".
  options.url = "index.html?note=" + encode_note_url_path(path_text(*resolved));
  options.width = 900;
  options.height = 700;
  options.min_width = 540;
  options.min_height = 420;
  return app.open_window(options);
}

Status set_app_icon(WindowHandle& window, const std::string& app_icon) {
  const auto png = app_icon_png(app_icon);
  if (!png) return fail("Unknown app icon.");
  // Both icons belong to GTK, so they may only be changed on the main thread: find out which
  // thread this is before touching either.
  const std::shared_ptr<AppHandle> owner = window.app();
  if (!owner) return fail("The app icon update did not complete.");
  AppHandle& app = *owner;
  const auto set_both = [&window](AppHandle& app, const std::string& png) -> Status {
    if (auto set = window.set_icon(png); !set.ok()) return set;
    return set_application_icon_image(app, png);
  };
  // The main thread must not reach the wait below: it would block on a job that only it can run.
  if (app.is_main_thread()) return set_both(app, *png);

  // The caller waits below until the job has run or been dropped, so `window` outlives it.
  auto result = std::make_shared<std::promise<Status>>();
  auto answer = result->get_future();
  app.run_on_main_thread([owner, result, set_both, png = *png] {
    result->set_value(owner->is_main_thread()
                          ? set_both(*owner, png)
                          : Status(fail("The app icon must be updated on the main thread.")));
  });
  result.reset();  // the job holds the only promise: dropped unrun, it breaks the future
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // get() throws when the promise was destroyed without a value, which is how a dropped job
    // reaches the caller as a status.
    return fail("The app icon update did not complete.");
  }
}

void apply_tahoe_traffic_light_inset(AppHandle&) {}

}  // namespace kestova
