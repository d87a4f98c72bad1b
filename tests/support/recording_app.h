// An AppHandle for tests: records every emitted event, and runs main-thread jobs at once on the
// calling thread (there is no event loop in a headless test).
#pragma once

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

}  // namespace kestova::testing
