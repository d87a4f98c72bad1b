// How the process was started. Read from the command line once (app/launch_options.h) and then
// kept, unchanged, in LibraryContext for every subsystem that behaves differently per mode.
#pragma once

#include <filesystem>

namespace kestova {

struct LaunchMode {
  enum class Kind { kNormal, kDemo, kDemoZhCn, kScreenshot };
  Kind kind = Kind::kNormal;
  std::filesystem::path note_path;    // kScreenshot: canonical path of an existing Markdown note
  std::filesystem::path output_path;  // kScreenshot: absolute (not canonical) path of the PNG

  bool is_normal() const { return kind == Kind::kNormal; }
  bool operator==(const LaunchMode&) const = default;
};

// "normal", "demo", "demo-zh-CN" or "screenshot": what the page is told.
inline const char* launch_mode_name(const LaunchMode& mode) {
  switch (mode.kind) {
    case LaunchMode::Kind::kNormal:
      return "normal";
    case LaunchMode::Kind::kDemo:
      return "demo";
    case LaunchMode::Kind::kDemoZhCn:
      return "demo-zh-CN";
    case LaunchMode::Kind::kScreenshot:
      return "screenshot";
  }
  return "normal";
}

}  // namespace kestova
