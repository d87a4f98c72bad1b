// An AppHandle for tests: records every emitted event, and runs main-thread jobs at once on the
// calling thread (there is no event loop in a headless test).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"

namespace kestova::testing {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  void run_on_main_thread(std::function<void()> job) override { job(); }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events named `name`, in order.
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A WindowHandle for tests: the calling window of a command, labelled "main" unless told
// otherwise; it records the files dragged out of it.
class RecordingWindow : public WindowHandle {
 public:
  explicit RecordingWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status start_file_drag(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    dragged_.push_back(file);
    return Status::Ok();
  }
  std::vector<std::filesystem::path> dragged() const {
    std::lock_guard lock(mutex_);
    return dragged_;
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> dragged_;
};

}  // namespace kestova::testing
