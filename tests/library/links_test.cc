/*
 * Checks how links, image sources and attachments are collected from note text, and how a single
 * reference is classified, decoded and encoded. Most tests run tables of inputs, printing the
 * input when a row fails. Two tests guard the implementation itself: one compares the link
 * collector with a plain run of the full pattern, the other ends a process while a thread is still
 * searching.
 */
#include "library/links.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestova {
namespace {

// Wrapping each item in brackets keeps the boundaries visible when a target contains spaces, and
// tells an empty list, "", from a list holding one empty item, "[]".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "[" + i + "]";
  return out;
}

TEST(Links, CollectsTargetsAndSources) {
  struct Case {
    const char* note;
    const char* links;
    const char* images;
  };
  // In the first row the second link is not found: a link needs a character before its "[", and
  // the ")" there already belongs to the first match. A space or a line start between them is
  // enough, as the next two rows show. The last row fixes the order: Markdown links come first,
  // then HTML sources, even where the HTML stands earlier in the note.
  const Case cases[] = {
      {"[a](x/one.pdf)[b](x/two.pdf)", "[x/one.pdf]", ""},
      {"[a](x/one.pdf) [b](x/two.pdf)", "[x/one.pdf][x/two.pdf]", ""},
      {"first\n[a](one.pdf)\n[b](two.pdf)", "[one.pdf][two.pdf]", ""},
      {"![](<my image.png>) [x](<a b.pdf>)", "[a b.pdf]", "[my image.png]"},
      {"![alt](img/pic.png 'Title')", "", "[img/pic.png]"},
      {"[x](a\\)b.pdf)", "[a\\)b.pdf]", ""},
      // Brackets escaped in the text, as the app writes a description it was given.
      {R"(![Fig \[1\]](fig.png "Fig \[1]") [a \] b](doc.pdf))", "[doc.pdf]", "[fig.png]"},
      {"<IMG SRC='img/pic.png'>", "", "[img/pic.png]"},
      {"<img alt=x src=img/pic.png>", "", "[img/pic.png]"},
      {"<img src=\"img/pic.png\">", "", "[img/pic.png]"},
      {"<img src=\"<x>\"> <img src=<y>>", "", "[<x>][<y]"},
      {"<a href=files/doc.pdf>d</a> <abbr href=x>", "[files/doc.pdf]", ""},
      {"<audio src=\"a.mp3\"></audio><source src='b.ogg'>[l](c.pdf)", "[c.pdf][a.mp3][b.ogg]", ""},
  };
  // Each note goes through both collectors, so a row also shows that a link is not reported as an
  // image, nor an image as a link.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(collect_link_targets(c.note)), c.links) << c.note;
    EXPECT_EQ(joined(collect_image_sources(c.note)), c.images) << c.note;
  }
  // A lone "(" is not a valid regular expression, so this argument must lead to an empty list and
  // not to an exception.
  EXPECT_TRUE(collect_html_attribute_values("<a href=x>", "(", "href").empty());
}

TEST(Links, LocalReferences) {
  // A bare "photo.png" has the same shape as the host name "docs.test", so neither is local. In
  // the table of local references below, a folder, a leading "./", an underscore or a space is
  // what sets a file name apart.
  const char* not_local[] = {"http://x",
                             "HTTPS://x",
                             "mailto:someone",
                             "see (https://x",
                             "a https://x",
                             "docs.test",
                             "docs.test/page",
                             "photo.png",
                             "#intro",
                             "data:image/png;base64,xx",
                             "blob:x",
                             "notes-image://asset?note=a&src=b",
                             "Notes-Attachment:a.pdf",
                             "  www.example.com:80"};
  for (const char* t : not_local) EXPECT_FALSE(is_local_reference(t)) << t;
  // The empty string counts as local, and the drive letter in "C:\\pics\\a.png" is not taken for a
  // URL scheme.
  const char* local[] = {"images/photo.png",
                         "./photo.png",
                         "../shared/a.pdf",
                         "photo_1.png",
                         "my photo.png",
                         "C:\\pics\\a.png",
                         "",
                         "a\\)b.pdf"};
  for (const char* t : local) EXPECT_TRUE(is_local_reference(t)) << t;
}

TEST(Links, ExtensionsAndDecoding) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The query and fragment go before the extension is looked for: "notes#part.md" leaves "notes",
  // which has none. Escapes are decoded first, so "a%2Eb" is read as "a.b". A dot in a folder name
  // does not count.
  const Case extensions[] = {{"Song.MP3?t=10", ".mp3"},
                             {"a%2Eb", ".b"},
                             {"dir.old/file", ""},
                             {"archive.tar.gz", ".gz"},
                             {"images\\Photo.JPG", ".jpg"},
                             {"notes#part.md", ""},
                             {".gitignore", ".gitignore"},
                             {"file.", "."},
                             {"dir/", ""}};
  for (const auto& c : extensions) EXPECT_EQ(reference_extension(c.input), c.expected) << c.input;

  // Decoding makes a single pass: in "%2541" the "%25" becomes "%", and the resulting "%41" is not
  // decoded to "A". Incomplete or non-hex escapes stay as they are, and a byte that is not UTF-8
  // becomes the replacement character U+FFFD.
  const Case decoded[] = {
      {"a%20b", "a b"}, {"%e2%82%ac", "\xE2\x82\xAC"}, {"100%", "100%"}, {"%4", "%4"},
      {"%zz1", "%zz1"}, {"%FF", "\xEF\xBF\xBD"},       {"a+b", "a+b"},   {"%2541", "%41"},
      {"x%41", "xA"}};
  for (const auto& c : decoded) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;

  // Empty and "." parts are dropped, but a leading "./" is kept, so "./a//./b/" becomes "./a/b". A
  // part that is not UTF-8 is left out entirely.
  const Case encoded[] = {{"images/My Photo (1).png", "images/My%20Photo%20(1).png"},
                          {"./a//./b/", "./a/b"},
                          {"../x/caf\xC3\xA9.pdf", "../x/caf%C3%A9.pdf"},
                          {"a/\xFF/b", "a/b"}};
  for (const auto& c : encoded) EXPECT_EQ(encode_link_path(c.input), c.expected) << c.input;
}

TEST(Links, CountsPreviewsAndLocalSources) {
  // img/a.png appears twice but is listed once. img/pic.png is an ordinary link to an image file:
  // the previews omit it, while the local sources include it. The link to a note and the one to a
  // heading appear in neither list.
  const char* note =
      "![](img/a.png) ![](img/a.png) [s](media/song.MP3) [d](files/doc.pdf) "
      "[n](notes/other.md) [p](img/pic.png) [w](#top)";
  EXPECT_EQ(count_attachments(note), (AttachmentCounts{2, 1, 1}));
  EXPECT_EQ(collect_attachment_previews(note),
            (std::vector<AttachmentPreview>{{"img/a.png", "image", ".png"},
                                            {"media/song.MP3", "file", ".mp3"},
                                            {"files/doc.pdf", "file", ".pdf"}}));
  EXPECT_EQ(joined(collect_local_attachment_sources(note)),
            "[img/a.png][media/song.MP3][files/doc.pdf][img/pic.png]");

  // A blank target still counts as an attachment, and its space is kept untrimmed in the preview.
  EXPECT_EQ(count_attachments("<a href=\" \">x</a>"), (AttachmentCounts{0, 0, 1}));
  EXPECT_EQ(collect_attachment_previews("<a href=\" \">x</a>"),
            (std::vector<AttachmentPreview>{{" ", "file", ""}}));
  // A label with an extension names the type of a target without one.
  EXPECT_EQ(collect_attachment_previews("x [Quarterly report.pdf](files/7f3a)"),
            (std::vector<AttachmentPreview>{{"files/7f3a", "file", ".pdf"}}));
  // One target used as image and as link is listed once, as an image.
  EXPECT_EQ(collect_attachment_previews("![](media/x.bin) [l](media/x.bin)"),
            (std::vector<AttachmentPreview>{{"media/x.bin", "image", ".bin"}}));
  // Comparing the dumped text pins the key order too, which is not alphabetical.
  EXPECT_EQ(to_json(AttachmentCounts{1, 2, 3}).dump(), R"({"images":1,"audio":2,"other":3})");

  // The combined summary must give the same answers as the two separate functions, so a change to
  // one path has to be matched in the other.
  const NoteAttachments both = summarize_attachments(note);
  EXPECT_EQ(both.counts, count_attachments(note));
  EXPECT_EQ(both.previews, collect_attachment_previews(note));
}

// Link targets are found by jumping from "[" to "["; they must be exactly the matches of the
// pattern tried at every position.
TEST(Links, LinkTargetsMatchAPlainScanOfThePattern) {
  // The leading group consumes one character that is neither "!" nor a backslash, which rules out
  // images and escaped brackets. Group 1 is the target, and an optional title may follow it.
  const Regex link(
      R"re((?:^|[^!\\])\[(?:\\.|[^\]\\])+]\((<[^>]+>|(?:\\.|[^)\s])+)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\))re");
  // These notes put multi-byte characters, invalid UTF-8, nested brackets and a dangling "["
  // around links, where jumping between brackets could most easily part from the pattern.
  const char* notes[] = {
      "[a](x/one.pdf)[b](x/two.pdf) [c](x/three.pdf)",
      "!\xE2\x82\xAC[a](x.pdf) \xE2\x82\xAC[b](y.pdf) \xF0\x9F\x98\x80[c](z.pdf)",
      "![i](a.png)[l](b.pdf) ![[x](c.pdf)] [[y](d.pdf)] [z](<e f.pdf> \"t\")",
      "\n[start](s.pdf)\n\n[[[]]]([a](b)) [u](a\\)b.pdf)[",
      "\xFF[bad](utf.pdf) \x80\x80[x](y.pdf)",
      "[a \\] b](c.pdf) [\\[d](e.pdf) [f\\](g.pdf)",
  };
  for (const char* note : notes) {
    std::vector<std::string> expected;
    // Group 1 still carries the angle brackets of a target such as "<e f.pdf>", so they are
    // stripped before the comparison.
    for (const auto& m : link.find_all(note)) expected.push_back(strip_angle_brackets(*m.group(1)));
    EXPECT_EQ(joined(collect_link_targets(note)), joined(expected)) << note;
  }
}

// A worker thread may still be reading a note's links when the process ends (a listing or a sync
// pass at quit): the fixed patterns it searches with must outlive the exit, or it searches with a
// freed pattern.
TEST(LinksDeathTest, ASearchStillRunningWhenTheProcessEndsKeepsItsPatterns) {
  // This style runs the test binary afresh for the child process instead of only forking it, which
  // suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A sanitiser that meets the freed pattern can hang in its report: fail instead.
        ::alarm(30);
        std::string note;
        for (int i = 0; i < 200; ++i) note += "[a](x" + std::to_string(i) + ".png) ![b](y.png) ";
        std::atomic<bool> searching{false};
        std::thread([&] {
          // The loop has no end and the thread is detached, so a search can still be running while
          // std::exit destroys the static objects.
          for (;;) {
            (void)collect_link_targets(note);
            // Set after one complete pass, so the patterns have been built and used before the
            // exit begins. The thread's references to note and searching stay valid, because
            // std::exit does not unwind the stack that holds them.
            searching = true;
          }
        }).detach();
        while (!searching) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestova
