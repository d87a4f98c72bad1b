/*
 * Checks which references a portability inspection reports for a notes root, namely those that
 * resolve outside it. Each test writes notes into a temporary root that set-up has registered,
 * then compares the whole report, or its error, as text. The cases cover link syntax, note size,
 * symlinks, the root argument and encoding.
 */
#include "sync/portability.h"

#include <gtest/gtest.h>

#include "library/note_file_io.h"
#include "library/roots.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

class PortabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    // Has to succeed before any inspection, since a folder that is not a configured root gets an
    // error instead of a report.
    ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
    library_.data_dir = data_;
  }

  // The report as "note-relative-to-root: source" lines, or the error in brackets.
  std::string inspect(const std::string& workspace_path) {
    auto report = inspect_workspace_portability(library_, workspace_path);
    if (!report.ok()) return "[" + report.message() + "]";
    // Whatever spelling of the path was passed in, a trailing slash or a symlink included, the
    // report names the configured root itself.
    EXPECT_EQ(report->workspace_path, root_);
    std::string out;
    for (const auto& reference : report->external_references) {
      if (!out.empty()) out += '\n';
      out += reference.note_path.lexically_relative(root_).native() + ": " + reference.source;
    }
    return out;
  }

  testing::TempDir tmp_;
  fs::path data_, root_;
  LibraryContext library_;
};

TEST_F(PortabilityTest, ListsReferencesThatLeaveTheRoot) {
  tmp_.write("Root/images/a.png", "png");
  // References that stay inside, web and mail links and bare anchors are left out. The repeated
  // ../other/a.png is listed once. %2Fetc%2Fz.png counts as outside because it decodes to
  // /etc/z.png, yet it is reported as written.
  tmp_.write("Root/note.md",
             "![in](images/a.png) ![up](../other/a.png) ![abs](/etc/x.png)\n"
             "![scheme](FILE:///tmp/y.png) [web](https://example.com/a.png) [mail](mailto:a@b.c)\n"
             "[anchor](#part) [same](note.md#part) [out](../out.md#part)\n"
             "![spaced](my%20pic.png) ![escaped](%2Fetc%2Fz.png) ![again](../other/a.png)\n"
             "<img src=\"../html.png\"> <a href=\"\\\\server\\share\">x</a>\n");
  // References resolve from the note's own folder: from Sub, ../images/a.png is still inside the
  // root, while ../../other/a.png leaves it.
  tmp_.write("Root/Sub/NOTE.MD", "![x](../../other/a.png) ![y](../images/a.png)");
  tmp_.write("Root/skip.markdown", "![x](/etc/skipped.png)");
  // Sorted by note path, then by source in byte order, which puts % before the dot, the slash, F
  // and the backslash.
  EXPECT_EQ(inspect(root_.native()),
            "Sub/NOTE.MD: ../../other/a.png\n"
            "note.md: %2Fetc%2Fz.png\n"
            "note.md: ../html.png\n"
            "note.md: ../other/a.png\n"
            "note.md: ../out.md#part\n"
            "note.md: /etc/x.png\n"
            "note.md: FILE:///tmp/y.png\n"
            "note.md: \\\\server\\share");
}

// A note larger than the editor can hold does not travel at all: it is left out without being
// read (the file is sparse, so its size costs neither disk nor memory), the others are read.
TEST_F(PortabilityTest, LeavesOutANoteLargerThanTheEditorCanHold) {
  const fs::path huge = tmp_.write("Root/huge.md", "![x](/etc/huge.png)\n");
  // One byte over the limit. The reference at the start of the file survives the resize, so
  // reading the note would add a line to the report.
  fs::resize_file(huge, kMaxEditableNoteBytes + 1);
  tmp_.write("Root/small.md", "![x](/etc/small.png)\n");
  EXPECT_EQ(inspect(root_.native()), "small.md: /etc/small.png");
}

TEST_F(PortabilityTest, FollowsNoLinkOutOfTheRoot) {
  tmp_.write("Outside/o.md", "![x](/etc/x.png)");
  tmp_.write("Outside/pic.png", "png");
  fs::create_directory_symlink(tmp_ / "Outside", root_ / "Linked");
  // A target through a link that leaves the root resolves outside it.
  tmp_.write("Root/n.md", "![x](Linked/pic.png) ![y](Linked/missing.png)");
  // Outside/o.md is not reported either, so the walk does not enter the linked folder. The missing
  // target behind the same link is not listed.
  EXPECT_EQ(inspect(root_.native()), "n.md: Linked/pic.png");
}

TEST_F(PortabilityTest, AcceptsOnlyAConfiguredRoot) {
  tmp_.mkdir("Root/Sub");
  fs::create_directory_symlink(root_, tmp_ / "Alias");
  EXPECT_EQ(inspect(root_.native() + "/"), "");
  EXPECT_EQ(inspect((tmp_ / "Alias").native()), "");
  // Lying inside a configured root is not enough; the path has to be the root itself.
  EXPECT_EQ(inspect((root_ / "Sub").native()),
            "[Choose a configured notes root to inspect for sync portability.]");
  EXPECT_EQ(inspect((tmp_ / "missing").native()), "[No such file or directory]");
}

TEST_F(PortabilityTest, ANoteThatIsNotUtf8FailsTheWholeReport) {
  tmp_.write("Root/a.md", "![x](/etc/x.png)");
  // The byte 0xff cannot occur in UTF-8. The reference found in a.md is not returned as a partial
  // result.
  tmp_.write("Root/b.md", "\xff");
  EXPECT_EQ(inspect(root_.native()), "[stream did not contain valid UTF-8]");
}

}  // namespace
}  // namespace kestova
