// A workspace for the sync pass and scheduling tests: one root linked to the workspace "W", an
// engine whose scheduler runs on a manual clock and whose passes run inside the scheduler's jobs
// (so each test drives time by hand and sees a pass finish within advance()), a recording
// AppHandle, a scripted remote side (provider and download) and the debug lines as text.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/identity_store.h"
#include "library/roots.h"
#include "support/recording_app.h"
#include "sync/sync_engine.h"
#include "sync/sync_fixture.h"
#include "sync/sync_log.h"

namespace kestova::testing {

using namespace std::chrono_literals;

// What the remote side does, as the test scripts it. By default it is configured, every
// download succeeds and every ready change uploads.
struct ScriptedRemote {
  bool configured = true;
  // Entity ids whose upload fails with "refused {id}" (the row stays queued).
  std::vector<std::string> refuse;
  // Called at the start of each download; its failure fails the download.
  std::function<Status()> on_download;
  int downloads = 0;
};

class ScriptedProvider final : public SyncProvider {
 public:
  explicit ScriptedProvider(std::shared_ptr<ScriptedRemote> remote) : remote_(std::move(remote)) {}

  const char* provider_name() const override { return "cloudkit"; }
  bool is_configured() const override { return remote_->configured; }
  Result<UploadSummary> synchronize(SyncRepository& store, std::chrono::milliseconds retry_delay,
                                    const SyncProgress& progress) const override {
    auto ready = store.upload_ready_changes_after(retry_delay);
    if (!ready.ok()) return ready.error();
    UploadSummary summary;
    uint64_t done = 0;
    for (const auto& change : *ready) {
      if (std::find(remote_->refuse.begin(), remote_->refuse.end(), change.entity_id) !=
          remote_->refuse.end()) {
        summary.failures.push_back("refused " + change.entity_id);
        if (Status s = store.mark_upload_failed(change, "refused"); !s.ok())
          return fail(s.message());
      } else {
        if (Status s = store.mark_uploaded(change, "tag"); !s.ok()) return fail(s.message());
        ++summary.uploaded;
      }
      progress(++done, ready->size());
    }
    return summary;
  }
  Result<std::vector<CloudRecord>> fetch_records(const std::filesystem::path&, const std::string&,
                                                 const std::optional<std::string>&) const override {
    return std::vector<CloudRecord>{};
  }
  Status delete_records(const std::vector<std::string>&) const override { return {}; }

 private:
  std::shared_ptr<ScriptedRemote> remote_;
};

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
    SyncEngineOptions options;
    options.scheduler = scheduler_;
    options.TEST_passes_on_scheduler_thread = true;
    options.download = [remote = remote_](SyncEngine&, const LibraryContext&,
                                          AppHandle*) -> Status {
      ++remote->downloads;
      return remote->on_download ? remote->on_download() : Status();
    };
    auto opened = open_library(data_, LaunchMode{}, std::make_unique<ScriptedProvider>(remote_),
                               std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.message();
    library_ = opened->library;
    engine_ = opened->engine;
    ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  }

  SyncRepository& repo() { return engine_->repository(); }
  void advance(std::chrono::milliseconds by) { scheduler_->TEST_advance(by); }

  // Queues a change of a folder entity of "W" named `id`, recorded outside the root so that
  // snapshots leave it alone.
  void queue(const std::string& id, const json& payload = json::object()) {
    ASSERT_TRUE(
        repo().record_entity_change("folder", id, "W", tmp_ / "elsewhere" / id, payload).ok());
  }
  void set_retry_delay(const json& seconds) {
    ASSERT_TRUE(
        write_app_json(data_, "app-state.json", {{"icloudRetryDelaySeconds", seconds}}).ok());
  }

  // The debug lines since the last call, without their time, one per line.
  std::string debug() { return take(kSyncDebugEvent, true); }
  std::string activity() { return take(kSyncActivityEvent, false); }
  std::string progress() { return take(kSyncProgressEvent, false); }
  // Every event since the last call, as "name: text" lines, times dropped from debug lines.
  std::string events() {
    std::string out;
    for (const auto& e : app_->events()) {
      if (!out.empty()) out += '\n';
      std::string text = e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump();
      if (e.name == kSyncDebugEvent) text = text.substr(11);
      out += e.name + ": " + text;
    }
    app_->clear();
    return out;
  }
  std::string log_file() {
    std::error_code ec;
    if (!std::filesystem::exists(data_ / kICloudDebugLogFile, ec)) return "";
    return tmp_.read(data_ / kICloudDebugLogFile);
  }

  TempDir tmp_;
  std::filesystem::path data_, root_;
  std::shared_ptr<Scheduler> scheduler_ = std::make_shared<Scheduler>(Scheduler::TestManualClock{});
  std::shared_ptr<ScriptedRemote> remote_ = std::make_shared<ScriptedRemote>();
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<BackgroundSyncSlot> slot_ = std::make_shared<BackgroundSyncSlot>();
  LibraryContext library_;
  std::shared_ptr<SyncEngine> engine_;

 private:
  // The payloads of one event since the last take, debug lines without "[HH:MM:SS] ".
  std::string take(const char* event, bool strip_time) {
    std::string out;
    std::vector<RecordingApp::Event> rest;
    for (const auto& e : app_->events()) {
      if (e.name != event) {
        rest.push_back(e);
        continue;
      }
      std::string text = e.payload.get<std::string>();
      if (strip_time) text = text.substr(11);
      if (!out.empty()) out += '\n';
      out += text;
    }
    app_->clear();
    for (const auto& e : rest) app_->emit(e.name, e.payload);
    return out;
  }
};

}  // namespace kestova::testing
