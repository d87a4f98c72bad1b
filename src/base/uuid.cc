#include "base/uuid.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>

namespace kestova {

namespace {

// Fills `bytes` from the kernel's random source.
void fill_random(uint8_t* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source is an invariant of the platform; identifiers made from
      // anything weaker could collide across computers.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
}

std::string uuid_text(uint8_t* b) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = kHex[b[i] >> 4];
    out[at++] = kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  uint8_t b[16];
  fill_random(b, sizeof b);
  return uuid_text(b);
}

std::string UuidSource::next() {
  if (used_ == sizeof pool_) {
    fill_random(pool_, sizeof pool_);
    used_ = 0;
  }
  uint8_t* b = pool_ + used_;
  used_ += 16;
  std::string out = uuid_text(b);
  // Drawn bytes are not left behind in memory that lives on.
  std::memset(b, 0, 16);
  return out;
}

}  // namespace kestova
