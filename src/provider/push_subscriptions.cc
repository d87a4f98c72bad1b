/*
 * Connects CloudKit's remote change notifications to the background sync. Starting stores the
 * application objects in one mutex-guarded slot, installs the main-thread delegate and queues the
 * blocking set-up on the engine's polling worker. The notification callback copies the slot and
 * schedules a delayed pass from that copy, and stopping empties the slot before it ends the
 * watching.
 */
#include "provider/push_subscriptions.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "container/cloudkit_bridge.h"
#include "container/notifications.h"
#include "provider/cloudkit_provider.h"
#include "sync/background_sync.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace kestova {
namespace {

// What the notification callback needs, since a C callback receives no context.
struct NotificationApp {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<LibraryContext> library;
  std::shared_ptr<WatchState> watch_state;
};

struct NotificationSlot {
  std::mutex mutex;
  std::optional<NotificationApp> value;  // guarded by mutex
};

NotificationSlot& cloudkit_notification_app() {
  static auto* slot = new NotificationSlot;  // outlives every thread that reads it
  return *slot;
}

// The application as the bridge's way onto the main thread.
class AppDelegate final : public cloudkit::CloudKitApplicationDelegate {
 public:
  explicit AppDelegate(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
  bool is_main_thread() const override { return app_->is_main_thread(); }
  void run_on_main_thread(std::function<void()> job) override {
    app_->run_on_main_thread(std::move(job));
  }

 private:
  std::shared_ptr<AppHandle> app_;
};

// The length is bounded by the buffer, so text that fills it without a terminator is not read past
// its end, and invalid UTF-8 is replaced before it reaches the log line.
std::string buffer_text(const std::vector<char>& buffer) {
  return lossy_utf8(std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
}

}  // namespace

void run_cloudkit_subscription_setup(const std::shared_ptr<AppHandle>& app) {
  std::vector<char> buffer(4096, '\0');
  if (notes_cloudkit_register_for_remote_notifications(
          &on_cloudkit_remote_notification, buffer.data(), buffer.size()) != NOTES_CLOUDKIT_DONE) {
    emit_sync_debug(*app,
                    "CloudKit push notifications are unavailable; using recovery sync only: " +
                        buffer_text(buffer));
    return;
  }
  // Clears the registration's text, so a failure of the next call that writes no message is not
  // logged with the earlier one.
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (notes_cloudkit_ensure_subscriptions(kCloudKitContainerIdentifier, buffer.data(),
                                          buffer.size()) != NOTES_CLOUDKIT_DONE) {
    emit_sync_debug(*app,
                    "CloudKit push subscriptions could not be installed; using recovery sync "
                    "only: " +
                        buffer_text(buffer));
    return;
  }
  emit_sync_debug(*app,
                  "CloudKit push subscriptions are active; remote changes no longer use frequent "
                  "polling.");
}

void start_cloudkit_push_subscriptions(const std::shared_ptr<AppHandle>& app,
                                       const std::shared_ptr<LibraryContext>& library,
                                       const std::shared_ptr<WatchState>& watch_state,
                                       const SyncEngine& engine) {
  {
    // Filled before the set-up is queued, so a notification that arrives as soon as the handler is
    // registered already finds the application.
    NotificationSlot& slot = cloudkit_notification_app();
    std::lock_guard lock(slot.mutex);
    slot.value = NotificationApp{app, library, watch_state};
  }
  cloudkit::set_cloudkit_application_delegate(std::make_shared<AppDelegate>(app));
  // Push stands in for polling, so its set-up, which blocks on the container, runs on the
  // polling worker (after what that worker already has queued), before the first polling check
  // is due.
  engine.run_on_worker(SyncEngine::Worker::kPolling,
                       [app] { run_cloudkit_subscription_setup(app); });
}

void stop_cloudkit_push_subscriptions() {
  {
    // Emptied first, so a callback that starts while the watching is being stopped finds nothing.
    // The lock is released before the wait below, so a callback that needs the slot is not held up
    // by it.
    NotificationSlot& slot = cloudkit_notification_app();
    std::lock_guard lock(slot.mutex);
    slot.value.reset();
  }
  cloudkit::stop_remote_notifications();
}

extern "C" void on_cloudkit_remote_notification(void) {
  // Copied under the lock and used outside it: a stop running at the same time can empty the slot
  // while this copy keeps the objects alive, and scheduling never holds the mutex.
  std::optional<NotificationApp> held;
  {
    NotificationSlot& slot = cloudkit_notification_app();
    std::lock_guard lock(slot.mutex);
    held = slot.value;
  }
  if (!held) return;
  if (!held->library->launch_mode.is_normal()) return;
  emit_sync_debug(*held->app,
                  "iCloud change notification received; scheduling a coalesced download.");
  held->library->sync->schedule_background_sync_after(
      *held->library, held->app, held->watch_state->background_sync_request, false,
      std::chrono::seconds(5), "Local change queued; waiting 5 seconds for more changes.");
}

}  // namespace kestova
