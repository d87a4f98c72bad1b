// An AppHandle for tests: records every emitted event and every desktop operation, and runs
// main-thread jobs at once on the calling thread (there is no event loop in a headless test).
// Windows are RecordingWindows, created with add_window or by open_window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"

namespace kestova::testing {

class RecordingWindow : public WindowHandle {
 public:
  RecordingWindow(std::string label, AppHandle* owner) : label_(std::move(label)), owner_(owner) {}

  std::string label() const override { return label_; }
  // Not owning: the RecordingApp outlives its windows in every test.
  std::shared_ptr<AppHandle> app() override { return {std::shared_ptr<AppHandle>(), owner_}; }
  Status set_size(double width, double height) override {
    sizes.emplace_back(width, height);
    return Status::Ok();
  }
  Status activate() override {
    ++activations;
    return Status::Ok();
  }
  Status evaluate_script(const std::string& script) override {
    scripts.push_back(script);
    return Status::Ok();
  }
  Status set_icon(const std::string& png) override {
    if (!icon_error.empty()) return fail(icon_error);
    icon = png;
    return Status::Ok();
  }
  Status start_file_drag(const std::filesystem::path& file) override {
    dragged.push_back(file);
    return Status::Ok();
  }
  void snapshot_png(std::function<void(Result<std::string>)> done) override {
    ++snapshots;
    if (!snapshot_error.empty()) {
      done(fail(snapshot_error));
    } else {
      done(snapshot);
    }
  }

  std::vector<std::pair<double, double>> sizes;
  int activations = 0;
  std::vector<std::string> scripts;
  std::string icon;
  std::string icon_error;  // when set, set_icon fails with it
  std::vector<std::filesystem::path> dragged;
  std::string snapshot;        // the PNG bytes snapshot_png answers with, at once
  std::string snapshot_error;  // when set, snapshot_png answers with it instead
  int snapshots = 0;

 private:
  std::string label_;
  AppHandle* owner_;
};

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
    }
    if (on_emit) on_emit(event);
  }
  void run_on_main_thread(std::function<void()> job) override {
    if (drop_main_thread_jobs) return;
    const bool caller_on_main_thread = on_main_thread;
    if (jobs_run_on_main_thread) on_main_thread = true;
    job();
    on_main_thread = caller_on_main_thread;
  }
  bool is_main_thread() const override { return on_main_thread; }
  void exit(int code) override { exit_codes.push_back(code); }

  std::shared_ptr<WindowHandle> find_window(const std::string& label) override {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  Status open_window(const WindowOptions& options) override {
    if (windows.contains(options.label)) return fail("label taken: " + options.label);
    opened_windows.push_back(options);
    add_window(options.label);
    return Status::Ok();
  }
  Status open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return Status::Ok();
  }
  Status set_default_window_icon(const std::string& png) override {
    if (png.empty()) return fail("no image");
    default_icon = png;
    return Status::Ok();
  }
  void show_about_panel(const AboutPanel& about) override { about_panels.push_back(about); }
  void enable_spell_checking() override { ++spell_checking_requests; }
  Status edit_menu_bar(const std::function<Status(MenuBar*)>& edit) override {
    return edit(menu_bar ? &*menu_bar : nullptr);
  }

  std::shared_ptr<RecordingWindow> add_window(const std::string& label) {
    auto window = std::make_shared<RecordingWindow>(label, this);
    windows[label] = window;
    return window;
  }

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

  // Called after each event is recorded, on the emitting thread: a test answers an event here
  // as the page would, at the moment it arrives.
  std::function<void(const std::string& event)> on_emit;

  // Desktop state and what was asked of it.
  bool on_main_thread = true;
  bool drop_main_thread_jobs = false;  // jobs are dropped unrun, as by a shell that has ended
  // Jobs see is_main_thread() true while they run, whatever the caller's thread.
  bool jobs_run_on_main_thread = false;
  std::map<std::string, std::shared_ptr<RecordingWindow>> windows;
  std::vector<WindowOptions> opened_windows;
  std::vector<std::string> opened_urls;
  int spell_checking_requests = 0;
  std::vector<AboutPanel> about_panels;
  std::vector<int> exit_codes;
  std::string default_icon;
  std::optional<MenuBar> menu_bar = default_menu_bar("Kestova");

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kestova::testing
