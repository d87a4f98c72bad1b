#include "shell/gtk/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kestova::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id{};

using Job = std::function<void()>;

// GLib hands a job to the main loop under locks of its own that the thread sanitiser cannot see:
// the hand-over is told to it, so that what the posting thread wrote before is not reported as
// racing with the job.
Job* hand_over(Job job) {
  auto* owned = new Job(std::move(job));
#if defined(__SANITIZE_THREAD__)
  __tsan_release(owned);
#endif
  return owned;
}

Job& take_over(gpointer data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
  return *static_cast<Job*>(data);
}

gboolean run_once(gpointer data) {
  take_over(data)();
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete &take_over(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void post_to_main(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, hand_over(std::move(job)), release);
}

void post_to_main_after(unsigned ms, std::function<void()> job) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, hand_over(std::move(job)), release);
}

}  // namespace kestova::gtk
