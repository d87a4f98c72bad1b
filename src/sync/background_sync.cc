#include "sync/background_sync.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "base/paths.h"
#include "library/identity_store.h"
#include "library/own_writes.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_passes.h"

namespace kestova {

namespace {

using Instant = Scheduler::Clock::time_point;
using std::chrono::seconds;

constexpr seconds kFirstPollingCheck{5};
constexpr seconds kPollingTick{1};
constexpr seconds kFirstRecheck{15};
constexpr seconds kSecondRecheck{60};

// Numbers the requests of the process.
std::atomic<uint64_t> next_request_serial{1};

// Takes the request out of the slot when it is still the one made at `at` with `serial`.
std::optional<bool> take_request(BackgroundSyncSlot& slot, Instant at, uint64_t serial) {
  std::lock_guard lock(slot.mutex);
  if (!slot.request || slot.request->requested_at != at || slot.request->serial != serial) {
    return std::nullopt;
  }
  const bool scan = slot.request->scan_local_folders;
  slot.request.reset();
  return scan;
}

// Queued work's hold on the engine: the engine's own weak reference, so that work waiting in
// its scheduler or workers never keeps it alive. The context comes from the engine when the work
// runs.
class WeakSync {
 public:
  explicit WeakSync(SyncEngine& engine) : engine_(engine.weak_from_this()) {}

  struct Held {
    std::shared_ptr<SyncEngine> engine;
    LibraryContext library;
  };
  // The engine and its context again, or nothing once the engine is gone.
  std::optional<Held> lock() const {
    auto engine = engine_.lock();
    if (!engine) return std::nullopt;
    LibraryContext library = engine->library();
    return Held{std::move(engine), std::move(library)};
  }

 private:
  std::weak_ptr<SyncEngine> engine_;
};

void on_request_due(const WeakSync& weak, const std::shared_ptr<AppHandle>& app,
                    const std::shared_ptr<BackgroundSyncSlot>& slot, Instant at, uint64_t serial) {
  const auto scan = take_request(*slot, at, serial);
  if (!scan) return;  // a newer request took its place; its own check runs the pass
  const auto held = weak.lock();
  if (!held) return;
  auto pass = [weak, app, slot, scan = *scan] {
    if (const auto held = weak.lock()) {
      run_background_sync_pass(app, *held->engine, held->library, slot, scan);
    }
  };
  held->engine->run_on_worker(SyncEngine::Worker::kDelayedPasses, std::move(pass));
}

void recheck_folder(const WeakSync& weak, const std::shared_ptr<AppHandle>& app,
                    const std::shared_ptr<BackgroundSyncSlot>& slot, const fs::path& folder) {
  const auto held = weak.lock();
  if (!held) return;
  SyncEngine& engine = *held->engine;
  const LibraryContext& library = held->library;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  if (is_watch_event_suppressed(library, folder, engine.scheduler().now())) return;
  const auto workspace = synced_workspace_id_for_path(library, folder);
  if (!workspace.ok() || !*workspace) return;
  emit_sync_debug(*app, "Rechecking copied folder " + path_text(folder) + " for remaining files.");
  schedule_background_sync_after(engine, app, slot, true, kLocalChangeDelay, kLocalChangeQueued);
}

// The polling loop's own state. Only one of its jobs exists at a time (a tick on the scheduler
// or a check on the polling worker), each posting the next, so it needs no lock.
struct PollingLoop {
  WeakSync sync;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<BackgroundSyncSlot> slot;
  bool first_check = true;
  Instant started;
};

void post_polling_tick(Scheduler& scheduler, const std::shared_ptr<PollingLoop>& loop);

void on_polling_tick(const std::shared_ptr<PollingLoop>& loop) {
  const auto held = loop->sync.lock();
  if (!held) return;  // the engine is gone, and the loop with it
  SyncEngine& engine = *held->engine;
  const auto elapsed =
      std::chrono::duration_cast<seconds>(engine.scheduler().now() - loop->started);
  const seconds due =
      loop->first_check ? kFirstPollingCheck : icloud_upload_retry_delay(held->library);
  if (elapsed < due) {
    post_polling_tick(engine.scheduler(), loop);
    return;
  }
  engine.run_on_worker(SyncEngine::Worker::kPolling, [loop] {
    const auto held = loop->sync.lock();
    if (!held) return;
    run_polling_check(*loop->app, *held->engine, held->library, *loop->slot, loop->first_check);
    loop->first_check = false;
    Scheduler& scheduler = held->engine->scheduler();
    loop->started = scheduler.now();
    post_polling_tick(scheduler, loop);
  });
}

void post_polling_tick(Scheduler& scheduler, const std::shared_ptr<PollingLoop>& loop) {
  scheduler.post_after(kPollingTick, [loop] { on_polling_tick(loop); });
}

}  // namespace

std::chrono::seconds retry_delay_from_app_state(const json& app_state) {
  constexpr seconds kDefault{60};
  if (!app_state.is_object()) return kDefault;
  const auto it = app_state.find("icloudRetryDelaySeconds");
  if (it == app_state.end() || !it->is_number_integer()) return kDefault;
  if (it->is_number_unsigned()) {
    return seconds(std::clamp<uint64_t>(it->get<uint64_t>(), 15, 900));
  }
  const int64_t value = it->get<int64_t>();
  if (value < 0) return kDefault;
  return seconds(std::clamp<int64_t>(value, 15, 900));
}

std::chrono::seconds icloud_upload_retry_delay(const LibraryContext& library) {
  return retry_delay_from_app_state(read_app_json(library.data_dir, kAppStateFile, json::object()));
}

void schedule_background_sync_after(SyncEngine& engine, std::shared_ptr<AppHandle> app,
                                    std::shared_ptr<BackgroundSyncSlot> slot,
                                    bool scan_local_folders, std::chrono::milliseconds delay,
                                    const std::string& message) {
  Scheduler& scheduler = engine.scheduler();
  const Instant now = scheduler.now();
  const uint64_t serial = next_request_serial++;
  {
    std::lock_guard lock(slot->mutex);
    const bool waiting_scan = slot->request && slot->request->scan_local_folders;
    slot->request = BackgroundSyncRequest{now, scan_local_folders || waiting_scan, serial};
  }
  emit_sync_debug(*app, message);
  scheduler.post_at(now + delay, [weak = WeakSync(engine), app, slot, now, serial] {
    on_request_due(weak, app, slot, now, serial);
  });
}

void schedule_workspace_import_rechecks(SyncEngine& engine, std::shared_ptr<AppHandle> app,
                                        std::shared_ptr<BackgroundSyncSlot> slot,
                                        const std::filesystem::path& folder) {
  Scheduler& scheduler = engine.scheduler();
  const Instant start = scheduler.now();
  auto recheck = [weak = WeakSync(engine), app, slot, folder] {
    recheck_folder(weak, app, slot, folder);
  };
  scheduler.post_at(start + kFirstRecheck, recheck);
  scheduler.post_at(start + kSecondRecheck, recheck);
}

void start_background_sync_polling(std::shared_ptr<AppHandle> app, SyncEngine& engine,
                                   std::shared_ptr<BackgroundSyncSlot> slot) {
  Scheduler& scheduler = engine.scheduler();
  auto loop = std::make_shared<PollingLoop>(
      PollingLoop{WeakSync(engine), app, std::move(slot), true, scheduler.now()});
  post_polling_tick(scheduler, loop);
}

}  // namespace kestova
