/*
 * Checks how a note's title is made from its first line that is not blank, with Markdown marks
 * removed, and how the file name steps in when that line leaves nothing.
 */
#include "library/preview_title.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(PreviewTitle, CleansTheFirstNonBlankLine) {
  struct Case {
    std::string text;
    std::string name;
    std::string title;
  };
  // Only one line is considered: "---" at the top is itself the title, and a line holding just
  // `code` falls back to the file name rather than moving on. Inline code and images vanish with
  // their text, while a link keeps its label.
  const Case cases[] = {
      {"# Hello *world*", "n.md", "Hello world"},
      {"1. First step", "n.md", "First step"},
      {"> Quote", "n.md", "Quote"},
      {"- [ ] task", "n.md", "[ ] task"},
      {"#tag line", "n.md", "tag line"},  // no space after "#": not a heading marker
      {"**Bold** _it_ ~~gone~~ |x|", "n.md", "Bold it gone x"},
      {"---\ntitle: x\n---", "n.md", "---"},
      {"## [Docs](docs/index.md) and more", "n.md", "Docs and more"},
      {"Use `npm ci` here", "n.md", "Use here"},
      {"Text ```js and the rest", "n.md", "Text"},
      {"<b>kept</b> \\ [x", "n.md", "<b kept</b \\ [x"},
      {"\xE3\x80\x80#\xC2\xA0Wide space", "n.md", "Wide space"},  // Unicode white space
      {"1.\xC2\x85Step", "n.md", "Step"},                         // U+0085 is white space too
      {"\xD9\xA3. Arabic-Indic digit", "n.md", "Arabic-Indic digit"},
      // Nothing left: the file name, without one lower-case ".md".
      {"* * *", "Plan.md", "Plan"},
      {"![pic](a.png)", "Plan.md", "Plan"},
      {"`code`", "Plan.md", "Plan"},
      {"```js\nconsole.log(1)\n```", "Plan.MD", "Plan.MD"},
      {"", "notes.md.md", "notes.md"},
      {"", ".md", ""},
      // Blank lines first, and CRLF line ends.
      {"\n\n   \n  Title  \nBody", "n.md", "Title"},
      {"\r\n \t\r\n# Title\r\nBody\r\n", "n.md", "Title"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_title_from_markdown(c.text, c.name), c.title) << c.text;
  }
}

TEST(PreviewTitle, KeepsAtMost64CodePoints) {
  std::string line;
  // Each é takes two bytes, so 64 code points make 128 bytes; a limit counted in bytes would keep
  // only 32 letters.
  for (int i = 0; i < 100; ++i) line += "\xC3\xA9";  // é
  const std::string title = preview_title_from_markdown(line, "n.md");
  EXPECT_EQ(title.size(), 128u);
  EXPECT_EQ(title, line.substr(0, 128));
  // The limit holds for the file name too: 70 letters are cut to 64.
  EXPECT_EQ(preview_title_from_markdown("", std::string(70, 'x') + ".md"), std::string(64, 'x'));
}

}  // namespace
}  // namespace kestova
