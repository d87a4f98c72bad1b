#include "base/paths.h"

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

TEST(Paths, TextReplacesInvalidUtf8) {
  EXPECT_EQ(path_text(fs::path("/n/caf\xE9.md")), "/n/caf\xEF\xBF\xBD.md");
  EXPECT_EQ(path_text(fs::path("/n/\xE4\xB8\xAD.md")), "/n/\xE4\xB8\xAD.md");
}

}  // namespace
}  // namespace kestova
