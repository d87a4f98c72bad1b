// SHA-256 digests, for the content hash that travels with every synced attachment. Fed in
// pieces so a large file never has to sit in memory whole. A Sha256 object is used by one thread
// at a time; the free function is pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestova {

class Sha256 {
 public:
  Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lowercase hexadecimal digits. The object must not
  // be fed or finished again afterwards.
  std::string finish_hex();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_;
  size_t buffered_ = 0;  // bytes waiting in buffer_
  uint64_t total_ = 0;   // bytes fed in all
};

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace kestova
