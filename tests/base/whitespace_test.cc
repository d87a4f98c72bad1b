#include "base/whitespace.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Whitespace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  Ideas \t", "Ideas"},
      {"\xE3\x80\x80Idee\xC2\xA0", "Idee"},        // ideographic and no-break space
      {"\xE2\x80\x83x\xE2\x80\xA8\xC2\x85", "x"},  // em space, line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is no white space
      {"\xC0\xA0x", "\xC0\xA0x"},                  // an overlong space is no character
      {"x\xA0", "x\xA0"},                          // a stray continuation byte neither
      {" \n\r ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.text), c.trimmed) << c.text;
  EXPECT_EQ(trim_start_whitespace("  a  "), "a  ");
}

}  // namespace
}  // namespace kestova
