// CloudKit change notifications: at set-up (normal launch mode, container available) the sync
// engine's polling worker registers the notification handler and makes sure the container holds the
// program's subscriptions, reporting the outcome as one sync debug line. A notification then asks
// for a coalesced background sync pass 5 seconds later. Push only adds to the polling and retry
// passes: when it cannot be set up, nothing else changes.
#pragma once

#include <memory>

#include "base/app_handle.h"
#include "library/library_context.h"
#include "library/watch_state.h"
#include "sync/sync_engine.h"

namespace kestova {

// Stores the application (with its managed LibraryContext and WatchState) for the notification
// callback, installs the application as the bridge's delegate for the main thread, and hands
// the subscription set-up to `engine`'s polling worker without waiting for it. Called once by
// the set-up hook; main thread.
void start_cloudkit_push_subscriptions(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<LibraryContext>& library,
                                       const std::shared_ptr<WatchState>& watch_state,
                                       const SyncEngine& engine);

// The subscription set-up: registration, then the subscription check, then one debug line.
// Blocking; exposed so tests can run it on their own thread.
void run_cloudkit_subscription_setup(const std::shared_ptr<AppHandle>& app);

// The callback the bridge calls on the main thread for a remote change: in the normal launch
// mode, writes "iCloud change notification received; scheduling a coalesced download." and asks
// for a background sync pass in 5 seconds; otherwise does nothing. Also nothing before
// start_cloudkit_push_subscriptions stored the application.
extern "C" void on_cloudkit_remote_notification(void);

// Undoes start_cloudkit_push_subscriptions at the application's end: forgets the stored
// application, so that a notification still on its way does nothing, and stops watching the
// container (cloudkit::stop_remote_notifications), waiting for the watcher's thread. Harmless
// when nothing was started. Main thread, or any thread in tests.
void stop_cloudkit_push_subscriptions();

}  // namespace kestova
