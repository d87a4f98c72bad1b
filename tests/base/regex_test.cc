/*
 * Exercises pattern matching on short texts: named and numbered groups, anchors, Unicode classes,
 * replacement, and input that is broken in the pattern or the text.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

// Brackets keep an empty match, "[]", apart from a group that took no part, "[-]".
std::string all(const Regex& re, std::string_view text, size_t group = 0) {
  std::string out;
  for (const auto& m : re.find_all(text))
    out += "[" + std::string(m.group(group).value_or("-")) + "]";
  return out;
}

TEST(Regex, SyntaxTheLinkRulesNeed) {
  const Regex named("(?i)(?P<prefix>\\bsrc\\s*=\\s*)(?:\"(?P<double>[^\"]+)\"|(?P<bare>[^\\s>]+))");
  ASSERT_TRUE(named.ok()) << named.error();
  const auto m = named.find("<IMG SRC = \"a b.png\">");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("prefix").value(), "SRC = ");
  EXPECT_EQ(m->group("double").value(), "a b.png");
  EXPECT_FALSE(m->group("bare").has_value());
  // Groups count by opening parenthesis: prefix is 1, double 2, bare 3. Bare is unset here, so the
  // lookup falls through to 2.
  EXPECT_EQ(m->first_nonempty({3, 2}).value(), "a b.png");

  // "$" matches only at the very end, not before a final line break.
  EXPECT_FALSE(Regex("a$").is_match("a\n"));
  EXPECT_TRUE(Regex("^a").is_match("a\nb"));
  EXPECT_FALSE(Regex("^b").is_match("a\nb"));
  // Unicode-aware white space and case folding.
  EXPECT_TRUE(Regex("^\\s$").is_match("\xE2\x80\x83"));  // em space
  EXPECT_TRUE(Regex("(?i)^\xC3\xA9$").is_match("\xC3\x89"));
}

TEST(Regex, NonOverlappingLeftmostFirst) {
  EXPECT_EQ(all(Regex("a|ab"), "abab"), "[a][a]");
  // The first match consumes "[a]", so no character is left before "[b]" to satisfy the prefix;
  // the space lets "[c]" match.
  EXPECT_EQ(all(Regex("(?:^|[^!])\\[(\\w)\\]"), "[a][b] [c]", 1), "[a][c]");
  EXPECT_EQ(all(Regex("x*"), "\xC3\xA9x"), "[][x][]");  // empty matches step a whole character
}

TEST(Regex, ReplaceAllAndBrokenInput) {
  EXPECT_EQ(Regex("o").replace_all("foo bo", [](const auto&) { return "0"; }), "f00 b0");
  // The literal is split because a hex escape swallows every hex digit after it, and b is one.
  EXPECT_EQ(all(Regex("b"),
                "a\xFF"
                "b\xC3"),
            "[b]");
  const Regex broken("(unclosed");
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.is_match("unclosed"));
}

}  // namespace
}  // namespace kestova
