#include "base/paths.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Paths, ContainmentIsByComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool contained;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", true},     {"/a/bc", "/a/b", false},
      {"/a/b/", "/a/b", true},  {"/a//b/c", "/a/b/", true}, {"/a/./b", "/a/b", true},
      {"/a", "/a/b", false},    {"a/b", "/a", false},       {"/a/b/../c", "/a/b", true},
      {"/", "/", true},         {"/x", "/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_starts_with(c.path, c.prefix), c.contained) << c.path << " in " << c.prefix;
  }
  EXPECT_TRUE(paths_equal("/a/b/", "/a//b"));
  EXPECT_FALSE(paths_equal("/a/b", "/a/b/c"));
}

TEST(Paths, StripPrefixLeavesTheRest) {
  EXPECT_EQ(path_strip_prefix("/r/x/y.md", "/r/").value(), fs::path("x/y.md"));
  EXPECT_EQ(path_strip_prefix("/r", "/r").value(), fs::path());
  EXPECT_FALSE(path_strip_prefix("/rx/y", "/r").has_value());
}

TEST(Paths, ParentAndExtension) {
  EXPECT_EQ(path_parent("/a/b/").value(), fs::path("/a"));
  EXPECT_EQ(path_parent("/a").value(), fs::path("/"));
  EXPECT_FALSE(path_parent("/").has_value());

  struct Case {
    const char* path;
    const char* extension;  // nullptr: none
  };
  const Case cases[] = {{"/n/a.b.md", "md"},   {"/n/.md", nullptr}, {"/n/a.", ""},
                        {"/n/plain", nullptr}, {"/n/..", nullptr},  {"x.PNG/", "PNG"}};
  for (const auto& c : cases) {
    const auto ext = path_extension(c.path);
    if (c.extension == nullptr) {
      EXPECT_FALSE(ext.has_value()) << c.path;
    } else {
      EXPECT_EQ(ext.value_or("<none>"), c.extension) << c.path;
    }
  }
  EXPECT_TRUE(is_markdown_path("/n/README.MD"));
  EXPECT_FALSE(is_markdown_path("/n/notes.mdx"));
}

// A name that is not UTF-8 gets a text that leads back to it, and that no real name has: the
// escape characters themselves are escaped when a real name holds them.
TEST(Paths, TextOfAPathLeadsBackToItWhateverItsBytes) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"/n/\xE4\xB8\xAD.md", "/n/\xE4\xB8\xAD.md"},
      {"/n/caf\xE9.md", "/n/caf\xF4\x8F\xBF\xA9.md"},
      {"/n/bad\xFFname.md", "/n/bad\xF4\x8F\xBF\xBFname.md"},
      {"/n/\x80\xE2\x82", "/n/\xF4\x8F\xBE\x80\xF4\x8F\xBF\xA2\xF4\x8F\xBE\x82"},
      // U+10FFFF, valid UTF-8, held by a real name: escaped byte by byte.
      {"/n/\xF4\x8F\xBF\xBF.md",
       "/n/\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBF\xF4\x8F\xBE\xBF.md"},
      {"/n/\xF4\x8F\xBD\xBF.md", "/n/\xF4\x8F\xBD\xBF.md"},  // U+10FF7F is not an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_text(fs::path(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(path_from_text(c.text).native(), c.bytes) << c.bytes;
  }
  // Every byte after every byte round-trips, and each text is well-formed UTF-8.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string bytes{'x', static_cast<char>(a), static_cast<char>(b), 'y'};
      const std::string text = path_text(fs::path(bytes));
      ASSERT_TRUE(is_valid_utf8(text)) << a << " " << b;
      ASSERT_EQ(path_from_text(text).native(), bytes) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace kestova
