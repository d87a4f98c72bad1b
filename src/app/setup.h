// The set-up hook: what runs once, on the main thread, after the main window exists and before
// the event loop. It decides the data folder of the launch mode, builds the library context,
// prepares the mode's workspace, registers the managed state that commands receive, starts the
// watchers and background work, and installs the native menu.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/app_handle.h"
#include "base/launch_mode.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "library/library_context.h"

namespace kestova {

// The files copied from the older data folder at a normal start, in this order.
inline constexpr const char* kLegacyDataFiles[] = {"folder-roots.json", "notes-metadata.json",
                                                   "app-state.json", "telemetry.json"};

// Runs the steps in order and fills `state`. The first failing step ends it with its error text,
// earlier steps not undone; a failure to clean up or rebuild the tutorial workspace or to start
// the watchers is printed to standard error and start-up goes on.
Status setup_app(const std::shared_ptr<AppHandle>& app, const LaunchMode& mode,
                 ManagedState& state);

// The teardown hook: ends what setup_app started that would otherwise outlive the managed
// state, namely the watch of the sync container for change notifications (its thread is joined,
// and a set-up of push still waiting for the main loop is let go), and lets a sync pass still
// running end before the process does: no pass starts any more, a running one stops before its
// next note, and the wait for it lasts kQuitSyncWait at most. Main thread, after the event loop,
// the windows already hidden; harmless when setup_app started none of it.
void teardown_app(ManagedState& state);
inline constexpr std::chrono::milliseconds kQuitSyncWait{3000};

// The older data folder: "Kestova" beside the data folder.
std::filesystem::path legacy_data_folder(const std::filesystem::path& data_dir);

// When the data folder has no folder-roots.json, copies each of kLegacyDataFiles that `legacy`
// holds as a regular file and the data folder lacks. Never overwrites; never reports; a failed
// copy is skipped.
void migrate_legacy_app_data(const LibraryContext& library, const std::filesystem::path& legacy);

// Raises the window and gives it the focus. "Native window activation must run on the main
// thread." anywhere else.
Status activate_main_window(AppHandle& app, WindowHandle& window);

// Names the process "Kestova" (the name shown by process lists).
void set_process_name();

}  // namespace kestova
