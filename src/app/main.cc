// The entry point: reads the command line, builds the application context on a thread of its
// own, and runs the shell with the application's hooks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/asset_schemes.h"
#include "app/data_folder.h"
#include "app/launch_options.h"
#include "app/menu.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "commands/dispatch.h"
#include "shell/gtk/shell.h"

namespace kestova {

// Generated from the built page (web/dist) by tools/embed_web_assets.
const AssetTable& embedded_web_assets();

namespace {

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto mode = parse_launch_options(args);
  if (!mode.ok()) {
    std::fprintf(stderr, "Kestova: %s\n", mode.message().c_str());
    return 2;
  }

  // One process per data folder: a later start raises the running one's window and ends.
  std::unique_ptr<InstanceClaim> claim;
  auto app_data = application_data_folder();
  auto data_dir = app_data.ok() ? data_folder_for_mode(*app_data, *mode) : app_data;
  if (data_dir.ok()) {
    auto claimed = claim_instance(*data_dir);
    if (!claimed.ok()) {
      // Without the lock the application still runs, as it did before there was one.
      std::fprintf(stderr, "Kestova: the data folder could not be locked: %s\n",
                   claimed.message().c_str());
    } else if (!*claimed) {
      if (mode->kind == LaunchMode::Kind::kScreenshot) {
        std::fprintf(stderr, "Kestova: a screenshot is already being taken from %s\n",
                     data_dir->c_str());
        return 1;
      }
      if (Status raised = ask_to_raise(*data_dir, std::chrono::seconds(10)); !raised.ok()) {
        std::fprintf(stderr, "Kestova: %s\n", raised.message().c_str());
        return 1;
      }
      std::printf("Kestova is already running on %s; its window was brought to the front.\n",
                  data_dir->c_str());
      return 0;
    } else {
      claim = std::move(*claimed);
    }
  }

  ShellHooks hooks;
  hooks.on_menu_event = handle_menu_event;
  hooks.uri_schemes = {{"notes-image", serve_notes_image},
                       {"notes-attachment", serve_notes_attachment}};
  hooks.setup = [mode = *mode, claim = claim.get()](std::shared_ptr<AppHandle> app,
                                                    ManagedState& state) {
    if (claim != nullptr) {
      Status listening = claim->listen([weak = std::weak_ptr<AppHandle>(app)] {
        auto app = weak.lock();
        if (!app) return;
        app->run_on_main_thread([weak] {
          auto app = weak.lock();
          auto window = app ? app->find_window(kMainWindowLabel) : nullptr;
          if (window) (void)window->activate();
        });
      });
      if (!listening.ok()) {
        std::fprintf(stderr, "Kestova: a second start will not find this one: %s\n",
                     listening.message().c_str());
      }
    }
    return setup_app(app, mode, state);
  };
  hooks.teardown = teardown_app;
  // Driven by WebDriver (end-to-end tests), every command the page sends is printed, so that a
  // journey can count what one user action costs the back end.
  hooks.dispatch = [report = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr](
                       CommandCall call, std::shared_ptr<Responder> responder,
                       const ManagedState& state) {
    if (report) std::printf("kestova: command %s\n", call.name.c_str());
    return dispatch_invoke(std::move(call), std::move(responder), state);
  };
  return run_shell(generated_context_on_its_own_thread(embedded_web_assets()), std::move(hooks));
}

}  // namespace
}  // namespace kestova

int main(int argc, char** argv) {
  // Whoever reads the output through a pipe (tests, benchmarks) sees each line as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kestova::set_process_name();
  return kestova::run(argc, argv);
}
