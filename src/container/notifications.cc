#include "container/notifications.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/threads.h"
#include "container/cloudkit_bridge.h"
#include "container/cloudkit_error.h"
#include "container/container.h"
#include "container/container_files.h"
#include "container/record_store.h"
#include "container/server_connection.h"
#include "container/server_store.h"

namespace kestova::cloudkit {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A burst has ended when the wake-up file stays quiet this long (or after the longest wait).
constexpr milliseconds kBurstQuiet{500};
// A server's notifications come without the file system's churn: a shorter quiet suffices.
constexpr milliseconds kServerBurstQuiet{250};
constexpr milliseconds kBurstLongest{3000};
constexpr milliseconds kPollInterval{1000};
constexpr milliseconds kRetryAfterFailure{1000};

// Watches one container's feed on its own thread until stopped. The thread is its own rather
// than a pool's or the scheduler's: it spends its whole life blocked in poll() on the folder's
// inotify descriptor or the server's notification connection, which would take a pooled thread
// away for good and must never hold up the scheduler's timers; and this layer sees only `base`.
class FeedWatcher {
 public:
  // The watcher, watching; nothing when no thread could be started for it.
  static std::unique_ptr<FeedWatcher> start(ContainerLocation container,
                                            std::shared_ptr<CloudKitApplicationDelegate> delegate,
                                            bool polling) {
    std::unique_ptr<FeedWatcher> watcher(
        new FeedWatcher(std::move(container), std::move(delegate), polling));
    auto thread = try_start_thread([self = watcher.get()] { self->run(); });
    if (!thread) return nullptr;
    watcher->thread_ = std::move(*thread);
    return watcher;
  }
  ~FeedWatcher() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(stop_fd_);
  }
  FeedWatcher(const FeedWatcher&) = delete;
  FeedWatcher& operator=(const FeedWatcher&) = delete;

  int64_t position() const { return position_.load(); }
  // Ready once the watcher listens and knows where the feed stood: a change made after that is
  // announced.
  std::shared_future<void> listening() const { return listening_; }

 private:
  FeedWatcher(ContainerLocation container, std::shared_ptr<CloudKitApplicationDelegate> delegate,
              bool polling)
      : container_(std::move(container)), delegate_(std::move(delegate)), polling_(polling) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  void run();
  void read_feed_head();
  bool check_feed();  // false when the feed could not be read
  // Starts hearing of writes: the folder's inotify watch, or the server connection that listens
  // to the role's channel. False when it could not (the watcher polls then).
  bool open_source();
  void close_source();
  bool has_source() const { return inotify_fd_ >= 0 || listener_ != nullptr; }
  // Waits for the source or the stop; true when the watcher should stop. `lost` is set when the
  // folder's watch went away (the folder was removed or moved) or the server connection broke.
  bool wait(int timeout_ms, bool& woke, bool& lost);

  ContainerLocation container_;
  int inotify_fd_ = -1;
  std::unique_ptr<ServerConnection> listener_;
  std::shared_ptr<CloudKitApplicationDelegate> delegate_;
  bool polling_;
  int stop_fd_ = -1;
  std::atomic<int64_t> position_{-1};
  std::promise<void> listening_promise_;
  std::shared_future<void> listening_ = listening_promise_.get_future().share();
  std::jthread thread_;  // started last
};

void FeedWatcher::read_feed_head() {
  const Deadline deadline;
  auto session = open_store(container_, deadline);
  if (!session.ok()) return;
  if (auto head = (*session)->feed_head(); head.ok()) position_ = *head;
}

bool FeedWatcher::check_feed() {
  const Deadline deadline;
  auto opened = open_store(container_, deadline);
  if (!opened.ok()) return false;
  StoreSession& session = **opened;
  auto head = session.feed_head();
  if (!head.ok()) return false;
  if (position_.load() < 0) {
    // The head could not be read at registration: announce only what comes after this.
    position_ = *head;
    return true;
  }
  // A feed shorter than what was read belongs to a database that replaced the old one: all of
  // it is new.
  if (*head < position_.load()) position_ = 0;
  auto entries = session.feed_since(position_.load());
  if (!entries.ok()) return false;
  auto subscriptions = session.subscriptions();
  if (!subscriptions.ok()) return false;
  std::optional<std::string> matched;
  for (const auto& entry : *entries) {
    if (matched || entry.writer == writer_instance_id()) continue;
    for (const auto& subscription : *subscriptions) {
      if (subscription.id.starts_with(kNotificationFilterPrefix) &&
          subscription.record_type == entry.record_type &&
          (subscription.options & entry.change) != 0) {
        matched = subscription.id;
        break;
      }
    }
  }
  if (!entries->empty()) position_ = entries->back().seq;
  if (matched) {
    RemoteNotification notification{NotificationType::kQuery, *matched};
    delegate_->run_on_main_thread([notification] { deliver_remote_notification(notification); });
  }
  return true;
}

bool FeedWatcher::open_source() {
  if (container_.is_server()) {
    auto address = read_server_address(container_.server_uri);
    if (!address.ok()) return false;
    const Deadline deadline;
    auto connected = ServerConnection::connect(*address, deadline);
    if (!connected.ok()) return false;
    ServerConnection& connection = **connected;
    auto channel = connection.exec_script(std::string("SELECT ") + kServerChannelSql, deadline);
    if (!channel.ok() || channel->rows() == 0) return false;
    if (!connection.exec_script("LISTEN " + connection.identifier(channel->text(0, 0)), deadline)
             .ok()) {
      return false;
    }
    listener_ = std::move(*connected);
    return true;
  }
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0 && ::inotify_add_watch(inotify_fd_, container_.folder.c_str(),
                                              IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ::close(inotify_fd_);
    inotify_fd_ = -1;
  }
  return inotify_fd_ >= 0;
}

void FeedWatcher::close_source() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  listener_.reset();
}

bool FeedWatcher::wait(int timeout_ms, bool& woke, bool& lost) {
  if (listener_) {
    const SocketWait ready = wait_for_socket(listener_->raw(), POLLIN, timeout_ms, stop_fd_);
    if (ready == SocketWait::kStoppedOrFailed) {
      pollfd stop{stop_fd_, POLLIN, 0};
      if (::poll(&stop, 1, 0) > 0) return true;
      lost = true;
      return false;
    }
    if (ready == SocketWait::kReady) {
      if (!listener_->still_connected(&woke)) lost = true;
    }
    return false;
  }
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  const int ready = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) return true;
  if (ready > 0 && inotify_fd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(inotify_fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_IGNORED) != 0) lost = true;
        if ((event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->len > 0 && std::string_view(event->name) == kWakeFile)) {
          woke = true;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  return false;
}

void FeedWatcher::run() {
  // The source comes before the head is read, so that a change made in between still wakes the
  // watcher rather than falling into the gap.
  if (!polling_) open_source();
  // Read here, not on the registering (main) thread: opening the store may wait for a lock.
  read_feed_head();
  listening_promise_.set_value();
  const milliseconds quiet = container_.is_server() ? kServerBurstQuiet : kBurstQuiet;
  bool retry = false;
  for (;;) {
    const bool polling = !has_source();
    const int timeout = polling ? static_cast<int>(kPollInterval.count())
                        : retry ? static_cast<int>(kRetryAfterFailure.count())
                                : -1;
    bool woke = false;
    bool lost = false;
    if (wait(timeout, woke, lost)) break;
    if (woke) {
      // Let the burst finish, so that it is announced once: wait until the wake-ups have been
      // quiet for a while (other files of the folder may change meanwhile), or for the longest.
      const auto longest = steady_clock::now() + kBurstLongest;
      auto quiet_until = steady_clock::now() + quiet;
      bool stop = false;
      while (!lost) {
        const auto now = steady_clock::now();
        const auto until = std::min(quiet_until, longest);
        if (now >= until) break;
        bool again = false;
        const auto left = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
        if ((stop = wait(static_cast<int>(left), again, lost))) break;
        if (again) quiet_until = steady_clock::now() + quiet;
      }
      if (stop) break;
    }
    if (lost) {
      // Without its folder the watch is gone for good: poll until the container is back. A
      // server connection is made again at the next poll.
      close_source();
    }
    if (polling && !polling_ && container_.is_server() && open_source()) {
      // Listening again: whatever was written meanwhile is read below.
      woke = true;
    }
    if (!woke && !polling && !retry && !lost) continue;
    retry = !check_feed();
  }
  close_source();
}

using Installed = Result<std::optional<std::shared_future<void>>>;

// A registration made off the main thread, waiting for the main thread to install the handler.
// Answered once: by the installation, or by stop_remote_notifications when the main thread may
// never run it.
struct PendingInstall {
  std::promise<Installed> answer;
  bool answered = false;  // guarded by the hub's mutex
};

struct Hub {
  std::mutex mutex;
  // Guarded by mutex.
  std::shared_ptr<CloudKitApplicationDelegate> delegate;
  bool handler_installed = false;
  bool force_polling = false;
  std::unique_ptr<FeedWatcher> watcher;
  std::vector<std::shared_ptr<PendingInstall>> pending;
  // Read without the lock on the main thread.
  std::atomic<void (*)()> callback{nullptr};
};

Hub& hub() {
  // Never destroyed: a notification posted to the main thread may be delivered while the process
  // exits. What it holds is let go by stop_remote_notifications.
  static auto* instance = new Hub;
  return *instance;
}

// Gives a waiting registration its answer unless it already has one. REQUIRES: the hub's mutex.
void answer_pending(Hub& h, PendingInstall& pending, Installed installed) {
  if (pending.answered) return;
  pending.answered = true;
  pending.answer.set_value(std::move(installed));
  std::erase_if(h.pending, [&](const auto& p) { return p.get() == &pending; });
}

// The installation step; main thread. Answers the watcher's readiness when there is a watcher,
// or why the handler could not be installed.
Installed install_remote_notification_handler(void (*callback)()) {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  if (!h.delegate) {
    return fail("The macOS application delegate is unavailable for CloudKit notifications.");
  }
  auto folder = container_location();
  if (!h.handler_installed) {
    if (!folder) {
      return fail(
          "The macOS application delegate could not register the CloudKit notification handler.");
    }
    h.handler_installed = true;
  }
  h.callback = callback;
  // Asking for remote notifications starts watching the container's feed.
  if (!h.watcher && folder) {
    h.watcher = FeedWatcher::start(*folder, h.delegate, h.force_polling);
    if (!h.watcher) {
      return fail(
          "The CloudKit notification handler could not start watching the container: no thread "
          "could be started for it.");
    }
  }
  if (!h.watcher) return std::optional<std::shared_future<void>>();
  return std::optional<std::shared_future<void>>(h.watcher->listening());
}

}  // namespace

void set_cloudkit_application_delegate(std::shared_ptr<CloudKitApplicationDelegate> delegate) {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  h.delegate = std::move(delegate);
}

void deliver_remote_notification(const RemoteNotification& notification) {
  if (notification.notification_type != NotificationType::kQuery ||
      !notification.subscription_id.starts_with(kNotificationFilterPrefix)) {
    return;
  }
  if (auto callback = hub().callback.load()) callback();
}

void stop_remote_notifications() {
  Hub& h = hub();
  std::unique_ptr<FeedWatcher> watcher;
  {
    std::lock_guard lock(h.mutex);
    while (!h.pending.empty()) {
      answer_pending(h, *h.pending.front(),
                     fail("The CloudKit notification handler was not registered: the application "
                          "is ending."));
    }
    watcher = std::move(h.watcher);
    h.delegate.reset();
    h.callback = nullptr;
  }
  // Joined outside the lock: a read of the container under way finishes first, which may take
  // a while, and the hub stays usable meanwhile.
  watcher.reset();
}

void test_reset_notifications() {
  stop_remote_notifications();
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  h.handler_installed = false;
  h.force_polling = false;
}

void test_force_notification_polling(bool polling) {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  h.force_polling = polling;
}

int64_t test_notification_feed_position() {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  return h.watcher ? h.watcher->position() : -1;
}

}  // namespace kestova::cloudkit

using namespace kestova::cloudkit;  // NOLINT: the C entry points below only forward

extern "C" {

uint8_t notes_cloudkit_register_for_remote_notifications(void (*callback)(void), char* message,
                                                         size_t message_size) {
  if (callback == nullptr) {
    copy_message_to_buffer(std::string("CloudKit remote-notification callback is missing."),
                           message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  Hub& h = hub();
  std::shared_ptr<CloudKitApplicationDelegate> delegate;
  std::shared_ptr<PendingInstall> pending;
  {
    std::lock_guard lock(h.mutex);
    delegate = h.delegate;
    // Listed under the same lock as the delegate is read, so that a stop after this point
    // answers the registration even when the main thread never runs the installation.
    if (delegate && !delegate->is_main_thread()) {
      pending = std::make_shared<PendingInstall>();
      h.pending.push_back(pending);
    }
  }
  if (!pending) {
    const Installed installed = install_remote_notification_handler(callback);
    if (!installed.ok()) {
      copy_message_to_buffer(installed.message(), message, message_size);
      return NOTES_CLOUDKIT_FAILED;
    }
    return NOTES_CLOUDKIT_DONE;
  }
  auto done = pending->answer.get_future();
  delegate->run_on_main_thread([pending, callback] {
    Installed installed = install_remote_notification_handler(callback);
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    answer_pending(h, *pending, std::move(installed));
  });
  const Installed installed = done.get();
  if (!installed.ok()) {
    copy_message_to_buffer(installed.message(), message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  // Off the main thread the caller may wait until the watcher listens, so that "registered"
  // means a change from now on is announced (the main thread must not wait on the database).
  if (*installed) (*installed)->wait_for(operation_deadline());
  return NOTES_CLOUDKIT_DONE;
}

uint8_t notes_cloudkit_ensure_subscriptions(const char* container_identifier, char* message,
                                            size_t message_size) {
  constexpr char kCheckTimeout[] =
      "CloudKit did not respond within 30 seconds while checking sync subscriptions.";
  constexpr char kCreateTimeout[] =
      "CloudKit did not respond within 30 seconds while creating sync subscriptions.";
  if (container_identifier == nullptr || *container_identifier == '\0') {
    copy_message_to_buffer(
        std::string("CloudKit received an empty container identifier for subscriptions."), message,
        message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  const auto answer = [&](const StoreError& failure, const char* timeout_text) {
    return report_store_error(failure, timeout_text, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  };
  auto folder = container_location();
  if (!folder) {
    return answer({false, container_unreachable(std::string(kContainerVariable) + " is not set.")},
                  kCheckTimeout);
  }

  const Deadline fetch_deadline;
  if (auto fault = apply_test_faults(*folder, "fetchSubscriptions", fetch_deadline); !fault.ok()) {
    return answer(fault.error(), kCheckTimeout);
  }
  auto opened = open_store(*folder, fetch_deadline);
  if (!opened.ok()) return answer(opened.error(), kCheckTimeout);
  StoreSession& session = **opened;
  auto present = session.subscription_ids(fetch_deadline);
  if (!present.ok()) return answer(present.error(), kCheckTimeout);

  std::vector<SubscriptionEntry> missing;
  for (const char* type : kSubscribedRecordTypes) {
    std::string id = std::string(kSubscriptionPrefix) + type;
    if (!present->contains(id)) {
      missing.push_back({std::move(id), type, kRecordCreated | kRecordUpdated | kRecordDeleted});
    }
  }
  if (missing.empty()) return NOTES_CLOUDKIT_DONE;

  const Deadline save_deadline;
  StoreStatus saved = apply_test_faults(*folder, "saveSubscriptions", save_deadline);
  if (saved.ok()) saved = session.begin_write(save_deadline);
  if (saved.ok()) saved = session.add_subscriptions(missing);
  if (saved.ok()) saved = session.commit();
  if (!saved.ok()) return answer(saved.error(), kCreateTimeout);
  return NOTES_CLOUDKIT_DONE;
}

}  // extern "C"
