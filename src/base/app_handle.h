// The one way the core reaches the desktop. Everything below src/shell is written against this
// interface and never includes a GTK, GLib or WebKit header; the shell implements it, and tests
// use a fake that records what was emitted (tests/support/recording_app.h).
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestova {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers the event with its JSON payload to the page of every open window, in the order of
  // the calls. Returns at once; delivery happens on the main thread.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Runs `job` on the main thread, after the current main-thread work. Returns at once.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
};

}  // namespace kestova
