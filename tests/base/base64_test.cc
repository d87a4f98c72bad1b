#include "base/base64.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Base64, DecodesTheStandardAlphabetWithOrWithoutPadding) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAE=", std::string("\0\x01", 2)},
      {"Zm9v\n", std::nullopt},  // white space is not skipped
      {"Zm-v", std::nullopt},    // the URL alphabet is not this one
      {"Z", std::nullopt},       // one character past a whole group
      {"Zm9vY", std::nullopt},
      {"Zg=", std::nullopt},  // padding that does not complete a group
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Zh==", std::nullopt},      // leftover bits that are not zero
      {"====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace kestova
