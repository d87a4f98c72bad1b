// Change notifications between processes that share a container, and the subscriptions that
// decide which changes are announced.
//
// A process asks for notifications with notes_cloudkit_register_for_remote_notifications. Its
// handler then watches the container: every committed write rewrites the container's wake-up
// file (inotify tells the watcher; where inotify cannot watch the folder, the watcher polls the
// feed every second instead). After a burst of writes has gone quiet, the watcher reads the
// change feed; when another process changed a record whose type has one of the program's
// subscriptions (identifier beginning "kestova-sync-", the change among its options), one remote
// notification is posted to the main thread, where deliver_remote_notification hands it to the
// stored callback. A process is never told of its own writes.
//
// The main thread is reached through the application delegate that the application installs
// (set_cloudkit_application_delegate); without one, registration is refused.
//
// Threads: the registration and the subscription check may be called from any thread; the
// callback and deliver_remote_notification run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestova::cloudkit {

// The record types the program saves, in the order their subscriptions are made.
inline constexpr const char* kSubscribedRecordTypes[] = {
    "Workspace",          "Folder", "Note", "Asset", "FolderMetadata", "NoteMetadata",
    "MetadataDefinitions"};
inline constexpr char kSubscriptionPrefix[] = "kestova-sync-v1-";
inline constexpr char kNotificationFilterPrefix[] = "kestova-sync-";

// How the bridge reaches the application's main thread.
class CloudKitApplicationDelegate {
 public:
  virtual ~CloudKitApplicationDelegate() = default;
  virtual bool is_main_thread() const = 0;
  // Runs `job` on the main thread later; returns at once.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
};

// Installs (or, with nullptr, removes) the delegate. Any thread.
void set_cloudkit_application_delegate(std::shared_ptr<CloudKitApplicationDelegate> delegate);

// The kind of a remote notification, with the numbers the service gives them. Only query
// notifications (a record matching a subscription changed) are ever acted on.
enum class NotificationType : int {
  kQuery = 1,
  kRecordZone = 2,
  kReadNotification = 3,
  kDatabase = 4,
};

// One notification as it reaches the application.
struct RemoteNotification {
  NotificationType notification_type = NotificationType::kQuery;
  std::string subscription_id;
};

// Calls the stored callback when the notification is a query notification of one of the
// program's subscriptions; ignores anything else. Main thread.
void deliver_remote_notification(const RemoteNotification& notification);

// Stops watching the container: a registration still waiting for the main thread fails at
// once, the watcher's thread is woken and joined (a read of the container under way finishes
// first), and the delegate and the callback are forgotten, so that a notification already posted
// to the main thread does nothing and a later registration is refused until a delegate is
// installed again. For the application's end, while its main loop may no longer run. Any
// thread but the watcher's; returns when the thread has ended.
void stop_remote_notifications();

// Test hooks.
// stop_remote_notifications, and forgets the installed handler and the forced polling too.
void test_reset_notifications();
// Makes the next watcher poll the feed instead of using inotify.
void test_force_notification_polling(bool polling);
// The newest feed entry the watcher has read (-1 before its first read).
int64_t test_notification_feed_position();

}  // namespace kestova::cloudkit
