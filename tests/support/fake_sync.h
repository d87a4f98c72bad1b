// A SyncServices for library tests: records every note and folder handed to it, in order, and
// counts the batch calls, so a test can tell what a command captured and how many times it
// wrote. A path listed in `failing` answers "capture failed". It also records the sync requests
// and folder rechecks asked of it (without running anything), and owns the scheduler: by default
// one whose clock moves only in TEST_advance. Nothing else is stored.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "library/library_context.h"
#include "library/sync_services.h"

namespace kestova::testing {

class FakeSync final : public SyncServices {
 public:
  struct SyncRequest {
    bool scan_local_folders;
    std::chrono::milliseconds delay;
    std::string message;
  };

  // With `real_clock`, the scheduler has its own thread and the steady clock.
  explicit FakeSync(bool real_clock = false)
      : scheduler_(real_clock ? std::make_unique<Scheduler>()
                              : std::make_unique<Scheduler>(Scheduler::TestManualClock{})) {}

  Scheduler& scheduler() const override { return *scheduler_; }

  struct Captured {
    std::string id;
    std::optional<std::string> workspace_id;
    std::string folder_id;  // notes only
    std::filesystem::path path;
    std::string content;  // notes only
  };

  // What note_capture_epoch answers; nothing (the default) keeps every note captured.
  std::optional<uint64_t> epoch;
  std::optional<uint64_t> note_capture_epoch() const override { return epoch; }

  std::vector<Status> record_note_changes(const LibraryContext&,
                                          std::span<const NoteChange> changes,
                                          const PreparedNoteChanges*) override {
    std::lock_guard lock(mutex_);
    ++note_batches;
    std::vector<Status> out;
    for (const auto& c : changes) {
      // A note outside every workspace comes without its text.
      const std::string content =
          c.text_json.empty() ? std::string() : json::parse(c.text_json).get<std::string>();
      notes.push_back({c.note_id, c.workspace_id, c.folder_id, c.note_path, content});
      out.push_back(answer(c.note_path));
    }
    return out;
  }

  std::vector<Status> record_folder_changes(const LibraryContext&,
                                            std::span<const FolderChange> changes) override {
    std::lock_guard lock(mutex_);
    ++folder_batches;
    std::vector<Status> out;
    for (const auto& c : changes) {
      folders.push_back({c.folder_id, c.workspace_id, "", c.folder_path, ""});
      out.push_back(answer(c.folder_path));
    }
    return out;
  }

  Status record_asset_change(const LibraryContext&, const std::string&,
                             const std::optional<std::string>&,
                             const std::filesystem::path&) override {
    return {};
  }
  Status record_metadata_changes(const LibraryContext&, const json&) override { return {}; }
  void schedule_background_sync_after(const LibraryContext&, std::shared_ptr<AppHandle>,
                                      std::shared_ptr<BackgroundSyncSlot>, bool scan_local_folders,
                                      std::chrono::milliseconds delay,
                                      const std::string& message) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({scan_local_folders, delay, message});
  }
  void schedule_workspace_import_rechecks(const LibraryContext&, std::shared_ptr<AppHandle>,
                                          std::shared_ptr<BackgroundSyncSlot>,
                                          const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    rechecks_.push_back(folder);
  }

  // Copies, safe while other threads ask for more.
  std::vector<SyncRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::filesystem::path> rechecks() const {
    std::lock_guard lock(mutex_);
    return rechecks_;
  }

  std::set<std::filesystem::path> failing;
  std::vector<Captured> notes;
  std::vector<Captured> folders;
  int note_batches = 0;
  int folder_batches = 0;

 private:
  Status answer(const std::filesystem::path& path) const {
    if (failing.contains(path)) return fail("capture failed");
    return {};
  }

  const std::unique_ptr<Scheduler> scheduler_;
  mutable std::mutex mutex_;
  std::vector<SyncRequest> requests_;            // guarded by mutex_
  std::vector<std::filesystem::path> rechecks_;  // guarded by mutex_
};

}  // namespace kestova::testing
