#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string input, expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x9A\x97", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x9A\x97"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xFF\xFE", r + r},
      {"x\xE2\x82", "x" + r},  // truncated three-byte sequence at the end
      {"\xE2\x82"
       "A",
       r + "A"},                            // truncated sequence before ASCII
      {"\xED\xA0\x80", r + r + r},          // a surrogate is no character
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    // Inside long runs of ASCII, which are checked many bytes at a time, at every alignment.
    for (size_t before = 0; before < 40; ++before) {
      const std::string padded = std::string(before, 'a') + c.input + std::string(37, 'z');
      EXPECT_EQ(is_valid_utf8(padded), c.input == c.expected) << before << " " << c.input;
    }
  }
}

TEST(Utf8Test, WholeLinesEndWhereALimitedReadKeepsWholeLinesAndCharacters) {
  const struct {
    std::string bytes;
    size_t end;
  } cases[] = {
      {"", 0},
      {"one\ntwo", 4},
      {"one\ntwo\n", 8},
      {"no feed", 7},
      {"caf\xC3\xA9", 5},    // a whole last character
      {"caf\xC3", 3},        // cut inside it
      {"x\xF0\x9F\x9A", 1},  // a four-byte character cut after three
      {"x\xF0\x9F\x9A\x97", 5},
      {"\xE4\xB8\xAD\n\xE4\xB8", 4},  // a line feed comes first
  };
  for (const auto& c : cases) EXPECT_EQ(whole_lines_end(c.bytes), c.end) << c.bytes;
}

}  // namespace
}  // namespace kestova
