/*
 * Checks rewrite_relative_links, which adjusts the relative links in a note's text when the note
 * moves from one folder to another, and the helpers relative_path_from and split_query_fragment.
 * The fixture builds a real folder tree, since the expected results depend on which targets exist
 * on disk. Tables of texts go through down(), which makes one fixed move, and a direct call makes
 * the opposite one.
 */
#include "library/link_rewrite.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

// A note's folder a/ with its files, and a/sub/ to move it into.
class LinkRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These files have to exist for their links to change: images/missing.png is not created, and
    // the link to it is expected to stay as written.
    tmp_.write("a/images/map.png", "png");
    tmp_.write("a/images/my photo.png", "png");
    tmp_.write("a/images/a.png", "png");
    tmp_.write("a/file.pdf", "pdf");
    tmp_.write("a/other.md", "note");
    tmp_.mkdir("a/sub");
    // An existing target that is a folder, so the "[dir](folder)" case cannot pass merely because
    // nothing is there.
    tmp_.mkdir("a/folder");
  }
  // The text as it reads after a move from a/ down into a/sub/.
  std::string down(std::string_view text) {
    return rewrite_relative_links(text, tmp_ / "a", tmp_ / "a/sub");
  }

  TempDir tmp_;
};

TEST_F(LinkRewriteTest, RewritesLinksToLocalFiles) {
  struct Case {
    std::string_view text;
    std::string_view moved;
  };
  // A raw space comes out as %20 even inside angle brackets, which are kept, while a target
  // already holding %20 is not encoded again to %2520. Titles, queries, fragments, quote style and
  // CRLF line ends must come through unchanged.
  const Case cases[] = {
      {"![map](images/map.png)", "![map](../images/map.png)"},
      {"[doc](./file.pdf \"title\")", "[doc](../file.pdf \"title\")"},
      {"![p](<images/my photo.png>)", "![p](<../images/my%20photo.png>)"},
      {"![p](images/my%20photo.png)", "![p](../images/my%20photo.png)"},
      {"![v](images/a.png?v=2) and ![f](images/a.png#top)",
       "![v](../images/a.png?v=2) and ![f](../images/a.png#top)"},
      {R"(<img src='images/a.png'> <img src=images/a.png> <A HREF="file.pdf">)",
       R"(<img src='../images/a.png'> <img src=../images/a.png> <A HREF="../file.pdf">)"},
      {"line one\r\n![map](images/map.png)\r\n", "line one\r\n![map](../images/map.png)\r\n"},
      // Brackets escaped in the text, as the app writes a description it was given.
      {R"(![Fig \[1\]](<images/my photo.png> "Fig \[1]"))",
       R"(![Fig \[1\]](<../images/my%20photo.png> "Fig \[1]"))"},
      {R"([a \] b](file.pdf))", R"([a \] b](../file.pdf))"},
  };
  for (const auto& c : cases) EXPECT_EQ(down(c.text), c.moved) << c.text;
  // And back up again.
  EXPECT_EQ(rewrite_relative_links("![map](../images/map.png)", tmp_ / "a/sub", tmp_ / "a"),
            "![map](images/map.png)");
}

TEST_F(LinkRewriteTest, LeavesEverythingElseAsWritten) {
  // other.md exists in a/, so it is being a note that keeps its link as written, not a missing
  // file. The later rows place a link that would otherwise change inside a code span, an indented
  // block or a fence.
  const std::string_view unchanged[] = {
      "[plan](other.md)",
      "[plan](Other.MD)",
      "[top](#intro)",
      "[web](https://example.test/images/map.png)",
      "![d](data:image/png;base64,AAAA)",
      "[a](notes-attachment://localhost/file.pdf)",
      "[gone](images/missing.png)",
      "[dir](folder)",
      "[abs](/etc/hostname)",
      "`![map](images/map.png)`",
      "[`code` doc](file.pdf)",
      "    ![map](images/map.png)",
      "\t![map](images/map.png)",
      "```\n![map](images/map.png)\n```\n",
      "~~~\n![map](images/map.png)\n~~~\n",
      // A tilde line does not close a backtick fence.
      "```\n~~~\n![map](images/map.png)\n",
  };
  for (const auto text : unchanged) EXPECT_EQ(down(text), text) << text;
}

TEST_F(LinkRewriteTest, CodeStateEndsWithItsFenceOrLine) {
  EXPECT_EQ(down("```\nx\n```\n![map](images/map.png)"), "```\nx\n```\n![map](../images/map.png)");
  // The double backtick is never closed, so the link after it stays as written to the end of that
  // line, and the next line starts afresh.
  EXPECT_EQ(down("``unclosed ![a](images/a.png)\n![map](images/map.png)"),
            "``unclosed ![a](images/a.png)\n![map](../images/map.png)");
  EXPECT_EQ(down("``a`` ![map](images/map.png)"), "``a`` ![map](../images/map.png)");
}

TEST(RelativePath, FromBaseToTarget) {
  EXPECT_EQ(relative_path_from("/r/a/sub", "/r/a/images/x.png"), "../images/x.png");
  EXPECT_EQ(relative_path_from("/r/a", "/r/a/images/x.png"), "images/x.png");
  // Nothing is shared but "/", so both base folders are climbed with ../../ before the whole
  // target path follows.
  EXPECT_EQ(relative_path_from("/data/recently-deleted", "/r/a/x.png"), "../../r/a/x.png");
  EXPECT_EQ(relative_path_from("/r/a", "/r/a"), ".");
  // "a.png" fills indexes 0 to 4, so 5 is the "?", the earlier of the two marks.
  EXPECT_EQ(split_query_fragment("a.png?v#f"), 5u);
  EXPECT_EQ(split_query_fragment("a.png"), std::nullopt);
}

}  // namespace
}  // namespace kestova
