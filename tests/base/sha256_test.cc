/*
 * Compares digests with known values, then checks that an incremental hash agrees with the
 * one-shot function around the block boundaries.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Sha256, MatchesPublishedDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.substr(0, 60);
  }
}

// Padding crosses a block boundary at 56 bytes; feeding in odd pieces must not matter.
TEST(Sha256, PiecewiseFeedingEqualsOneShot) {
  // Padding adds at least 9 bytes, a marker and an 8-byte length: 55 + 9 fills one 64-byte block,
  // while 56 needs a second. 119 and 120 repeat this one block later.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string input;
    for (size_t i = 0; i < length; ++i) input.push_back(static_cast<char>(i * 7));
    Sha256 hash;
    // 13 does not divide 64, so pieces straddle blocks; substr shortens the last one.
    for (size_t i = 0; i < length; i += 13) hash.update(std::string_view(input).substr(i, 13));
    EXPECT_EQ(hash.finish_hex(), sha256_hex(input)) << length;
  }
}

}  // namespace
}  // namespace kestova
