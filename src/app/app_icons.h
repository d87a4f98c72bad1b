// The three application icons, 1024 × 1024 RGBA PNG images carried in the executable
// (src/app/icons). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestova {

// The PNG bytes of the icon "classic", "gray" or "dots" (matched exactly), or nothing.
std::optional<std::string> app_icon_png(std::string_view id);

}  // namespace kestova
