// Identifiers: random (version 4) UUIDs in lowercase text form. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestova {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with lowercase hex digits and y in 8..b.
std::string new_uuid_v4();

// The same identifiers for a caller that makes many in a row: the random source is read once
// per 256 of them instead of once each. One source serves one thread.
class UuidSource {
 public:
  std::string next();

 private:
  uint8_t pool_[4096];
  size_t used_ = sizeof pool_;
};

}  // namespace kestova
