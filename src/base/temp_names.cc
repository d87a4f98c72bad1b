#include "base/temp_names.h"

#include <cctype>
#include <cstddef>

namespace kestova {

bool is_atomic_write_temp_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kUuidSize = 36;
  if (name.size() < 1 + 1 + kMark.size() + kUuidSize || name.front() != '.') return false;
  if (name.substr(name.size() - kUuidSize - kMark.size(), kMark.size()) != kMark) return false;
  const std::string_view uuid = name.substr(name.size() - kUuidSize);
  for (size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kestova
