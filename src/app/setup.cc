/*
 * Brings the application up and winds it down. Set-up settles the data folder, opens the library
 * in it and prepares the workspace of the launch mode; only then does it fill the managed state,
 * which the watchers and background work started next rely on. The menu comes last. Steps wrapped
 * in log_and_go_on merely print a failure, while the others return it and end set-up. Teardown
 * works from the same state and copes with one that was never filled.
 */
#include "app/setup.h"

#include <cstdio>

#include <sys/prctl.h>

#include "app/app_commands.h"
#include "app/app_config.h"
#include "app/data_folder.h"
#include "app/menu.h"
#include "app/note_window.h"
#include "app/screenshot.h"
#include "app/setup_steps.h"
#include "base/json_file.h"
#include "base/kept_files.h"
#include "base/paths.h"
#include "library/roots.h"
#include "sync/sync_engine.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

// The tutorial workspace and the watchers are conveniences: the application must start without
// them.
// True when a status query on the path succeeds, dangling symbolic links included.
bool something_at(const fs::path& path) {
  // Links are not followed, so a dangling link under a legacy file's name counts as taken and
  // nothing is copied over it.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void log_and_go_on(const char* step, const Status& status) {
  if (!status.ok()) {
    std::fprintf(stderr, "Kestova: %s failed: %s\n", step, status.message().c_str());
  }
}

}  // namespace

// PR_SET_NAME names the calling thread, so this has to run on the main thread to change the name
// of the process. Linux keeps at most 15 bytes of it.
void set_process_name() { prctl(PR_SET_NAME, kProductName, 0, 0, 0); }

fs::path legacy_data_folder(const fs::path& data_dir) {
  // For example, "/home/u/share/app" gives "/home/u/share/Kestova".
  return path_parent(data_dir).value_or(fs::path()) / kProductName;
}

void migrate_legacy_app_data(const LibraryContext& library, const fs::path& legacy) {
  // This file is also the first one copied below, so once a migration has brought it over, later
  // starts return here.
  if (something_at(library.data_dir / "folder-roots.json")) return;  // kept as it is
  std::error_code ec;
  if (legacy.empty() || !fs::is_directory(legacy, ec)) return;
  fs::create_directories(library.data_dir, ec);
  if (ec) return;
  for (const char* name : kLegacyDataFiles) {
    const fs::path from = legacy / name;
    const fs::path to = library.data_dir / name;
    if (!fs::is_regular_file(from, ec) || something_at(to)) continue;  // never overwrite
    // The error code is not looked at, so one failed copy does not keep the remaining files from
    // being tried.
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
}

Status activate_main_window(AppHandle& app, WindowHandle& window) {
  if (!app.is_main_thread()) return fail("Native window activation must run on the main thread.");
  return window.activate();
}

Status setup_app(const std::shared_ptr<AppHandle>& app, const LaunchMode& mode,
                 ManagedState& state) {
  set_process_name();
  // Tell the page about every damaged state file that is set aside, including those set aside
  // before this listener existed; the event is held until the page listens for it.
  set_kept_file_listener([weak = std::weak_ptr<AppHandle>(app)](const KeptFile& kept) {
    if (auto app = weak.lock()) {
      app->emit_or_hold(kStateFileKeptEvent, {{"file", kept.file.filename().native()},
                                              {"keptAs", kept.kept_as.native()}});
    }
  });
  auto app_data = application_data_folder();
  if (!app_data.ok()) return app_data.status();
  auto data_dir = data_folder_for_mode(*app_data, mode);
  if (!data_dir.ok()) return data_dir.status();
  auto opened = setup_steps::open_library(*data_dir, mode);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<LibraryContext> library = opened->library;

  switch (mode.kind) {
    case LaunchMode::Kind::kNormal: {
      // Migration comes before the tutorial steps because it never overwrites: a file of the same
      // name written by them first would keep the older one out.
      migrate_legacy_app_data(*library, legacy_data_folder(library->data_dir));
      log_and_go_on("Removing deleted tutorial notes",
                    setup_steps::purge_deleted_tutorial_notes(*library));
      log_and_go_on("Rebuilding the tutorial", setup_steps::create_tutorial_workspace(*library));
      // Unlike the two steps above, a failed write here ends set-up, with the file's path put
      // before the error text.
      if (auto written = write_app_json(library->data_dir, "tutorial-dismissed.json", false);
          !written.ok()) {
        return fail((library->data_dir / "tutorial-dismissed.json").native() + ": " +
                    written.message());
      }
      break;
    }
    case LaunchMode::Kind::kDemo:
      if (auto seeded = setup_steps::seed_demo_workspace(*library); !seeded.ok()) return seeded;
      break;
    case LaunchMode::Kind::kDemoZhCn:
      if (auto seeded = setup_steps::seed_demo_zh_cn_workspace(*library); !seeded.ok()) {
        return seeded;
      }
      break;
    case LaunchMode::Kind::kScreenshot:
      if (auto seeded = setup_steps::seed_screenshot_workspace(*library, mode.note_path);
          !seeded.ok()) {
        return seeded;
      }
      break;
  }

  remove_interrupted_save_leftovers(library->data_dir);

  // The state is filled only after the workspace is ready, so a failure above leaves it untouched
  // and commands never receive a half-prepared library.
  state.library = library;
  state.sync_engine = opened->sync_engine;
  state.app_commands = app_commands();
  state.watch_state = setup_steps::new_watch_state();
  log_and_go_on("Starting the file watchers",
                setup_steps::sync_note_watchers(app, library, state.watch_state));
  if (mode.is_normal() && setup_steps::notes_cloudkit_is_available()) {
    setup_steps::start_cloudkit_push_subscriptions(app, library, state.watch_state,
                                                   *opened->sync_engine);
  }
  // Polling starts in every launch mode, unlike the push subscriptions above, which need a normal
  // start and iCloud.
  setup_steps::start_background_sync_polling(app, *opened->sync_engine, *state.watch_state);

  if (mode.kind == LaunchMode::Kind::kScreenshot) {
    auto main_window = app->find_window(kMainWindowLabel);
    if (!main_window) return fail("Main window is unavailable for screenshot mode.");
    // The width equals kScreenshotWidth, so a snapshot at scale 1 needs no resampling; at scale 2
    // it is 2200 pixels wide and gets halved.
    if (auto sized = main_window->set_size(1100.0, 709.0); !sized.ok()) return sized;
    if (auto activated = activate_main_window(*app, *main_window); !activated.ok()) {
      return activated;
    }
    // The countdown starts only once the window is sized and active, so the page has the full
    // limit from here.
    limit_screenshot_wait(app, *library, library->sync->scheduler(), kScreenshotPageLimit);
  }
  if (auto menu = build_native_menu(*app); !menu.ok()) return menu;
  apply_tahoe_traffic_light_inset(*app);
  return Status::Ok();
}

void teardown_app(ManagedState& state) {
  setup_steps::stop_cloudkit_push_subscriptions();
  // The engine is null when set-up ended before filling the state. A false answer from close is
  // only reported, and quitting goes on.
  if (state.sync_engine && !state.sync_engine->close(kQuitSyncWait)) {
    std::fprintf(stderr, "Kestova: a sync pass was still running when the app quit.\n");
  }
}

}  // namespace kestova
