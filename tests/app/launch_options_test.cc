/*
 * Feeds argument lists to parse_launch_options and checks the resulting mode or the exact error
 * text. The fixture lays out real files in a temporary folder, because the parser looks at the
 * disk: the note must exist, and so must the folder of the output. Many cases break more than one
 * rule at once and so fix the order in which the rules are checked. Separate tests cover relative
 * paths and symbolic links, which need a changed working directory or extra links.
 */
#include "app/launch_options.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

// The mode's name, or the error text in brackets.
std::string parse(const std::vector<std::string>& args) {
  const auto mode = parse_launch_options(args);
  return mode.ok() ? launch_mode_name(*mode) : "[" + mode.message() + "]";
}

// Each entry stands for one rule on paths: an upper-case extension, a name that is nothing but an
// extension, a wrong extension, a folder named like a note, and an output file that is already
// there. shot.png is named but not created, so it serves as a free output path.
class LaunchOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    note_ = tmp_.write("note.md", "# Note\n").native();
    tmp_.write("README.MD", "x");
    tmp_.write(".md", "x");
    tmp_.write("note.txt", "x");
    tmp_.mkdir("dir.md");
    tmp_.write("existing.png", "png");
    out_ = (tmp_ / "shot.png").native();
  }
  TempDir tmp_;
  std::string note_, out_;
};

TEST_F(LaunchOptionsTest, ModesAndErrors) {
  const std::string t = tmp_.path().native();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The order of the checks shows in the mixed cases. Both demo options together are reported
  // before the clash with a screenshot option, and a bad note before a missing output: note.txt
  // alone gives the ".md" error, while a good note alone asks for --screenshot-output. Options
  // match exactly, so "--demo=1" and "--Demo" are ignored, but the extensions ignore case. "/.md"
  // and "/.png" are refused because a leading dot starts a file name, not an extension.
  const std::vector<Case> cases = {
      {{}, "normal"},
      {{"--demo-zh-cn", "--Demo", "-x", "--demo=1", "word"}, "normal"},
      {{"--demo", "--demo"}, "demo"},
      {{"--demo-zh-CN"}, "demo-zh-CN"},
      {{"--demo", "--demo-zh-CN"}, "[--demo and --demo-zh-CN cannot be combined.]"},
      {{"--demo-zh-CN", "--demo", "--screenshot-note", note_},
       "[--demo and --demo-zh-CN cannot be combined.]"},
      {{"--screenshot-note", "a.md", "--screenshot-note", "b.md"},
       "[--screenshot-note can only be supplied once.]"},
      {{"--screenshot-note"}, "[--screenshot-note requires a Markdown file path.]"},
      {{"--screenshot-output", "a.png", "--screenshot-output", "b.png"},
       "[--screenshot-output can only be supplied once.]"},
      {{"--screenshot-note", note_, "--screenshot-output"},
       "[--screenshot-output requires a PNG file path.]"},
      {{"--overwrite"}, "[--screenshot-note is required for screenshot mode.]"},
      {{"--screenshot-output", out_}, "[--screenshot-note is required for screenshot mode.]"},
      {{"--demo", "--overwrite"}, "[Demo modes cannot be combined with --screenshot-note.]"},
      {{"--demo", "--screenshot-note", note_},
       "[Demo modes cannot be combined with --screenshot-note.]"},
      {{"--screenshot-note", t + "/missing.md", "--screenshot-output", out_},
       "[Could not open screenshot note " + t + "/missing.md: No such file or directory]"},
      {{"--screenshot-note", note_}, "[--screenshot-output is required for screenshot mode.]"},
      {{"--screenshot-note", t + "/note.txt"},
       "[--screenshot-note must reference an existing .md file.]"},
      {{"--screenshot-note", t + "/.md", "--screenshot-output", out_},
       "[--screenshot-note must reference an existing .md file.]"},
      {{"--screenshot-note", t + "/dir.md", "--screenshot-output", out_},
       "[--screenshot-note must reference an existing .md file.]"},
      {{"--screenshot-note", t + "/README.MD", "--screenshot-output", out_}, "screenshot"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/shot.PNG"}, "screenshot"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/shot.jpeg"},
       "[--screenshot-output must end in .png.]"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/shot"},
       "[--screenshot-output must end in .png.]"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/.png"},
       "[--screenshot-output must end in .png.]"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/missing-dir/shot.png"},
       "[Screenshot output directory does not exist: " + t + "/missing-dir]"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/existing.png"},
       "[Screenshot output already exists: " + t +
           "/existing.png (pass --overwrite to replace it).]"},
      {{"--overwrite", "--screenshot-note", note_, "--screenshot-output", t + "/existing.png"},
       "screenshot"},
      {{"--screenshot-note", note_, "--screenshot-output", t + "/existing.png", "--overwrite"},
       "screenshot"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments name the failing case in the test output.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parse(c.args), c.expected) << joined;
  }
}

TEST_F(LaunchOptionsTest, OptionAfterScreenshotNoteIsTakenAsThePath) {
  const fs::path before = fs::current_path();
  // The path "--demo" is relative, so the working directory is moved to make the expected error
  // text predictable.
  fs::current_path(tmp_.path());
  EXPECT_EQ(parse({"--screenshot-note", "--demo", "--screenshot-output", out_}),
            "[Could not open screenshot note " + tmp_.path().native() +
                "/--demo: No such file or directory]");
  // EXPECT does not leave the test on failure, so the old directory is put back either way.
  fs::current_path(before);
}

TEST_F(LaunchOptionsTest, NoteIsCanonicalOutputIsOnlyAbsolute) {
  // "out" has to exist, since "./out/../link.md" passes through it and the output file is to be
  // placed in it.
  tmp_.mkdir("out");
  fs::create_symlink(tmp_ / "note.md", tmp_ / "link.md");
  const fs::path before = fs::current_path();
  fs::current_path(tmp_.path());
  const auto mode = parse_launch_options(
      {"--screenshot-note", "./out/../link.md", "--screenshot-output", "./out/shot.png"});
  // Restored before the ASSERT below, which could leave the test early and hand the wrong
  // directory to later tests.
  fs::current_path(before);
  ASSERT_TRUE(mode.ok()) << mode.message();
  // The link is followed to its target, note.md.
  EXPECT_EQ(mode->note_path, tmp_ / "note.md");
  // The output path is just joined to the working directory, so the "./" stays in the middle of
  // it.
  EXPECT_EQ(mode->output_path.native(), tmp_.path().native() + "/./out/shot.png");
}

TEST_F(LaunchOptionsTest, LinkToNonMarkdownTargetIsRefused) {
  // The link's own name ends in .md, but the extension is judged on the file it leads to.
  fs::create_symlink(tmp_ / "note.txt", tmp_ / "alias.md");
  EXPECT_EQ(parse({"--screenshot-note", (tmp_ / "alias.md").native()}),
            "[--screenshot-note must reference an existing .md file.]");
}

TEST(LaunchModeNames, StringFormsAndDataFolders) {
  LaunchMode mode;
  EXPECT_STREQ(launch_mode_data_subfolder(mode), "");
  mode.kind = LaunchMode::Kind::kDemoZhCn;
  // The mode's name keeps the capitals of the option, "demo-zh-CN", while its data folder is in
  // lower case.
  EXPECT_STREQ(launch_mode_name(mode), "demo-zh-CN");
  EXPECT_STREQ(launch_mode_data_subfolder(mode), "demo-zh-cn");
  mode.kind = LaunchMode::Kind::kScreenshot;
  EXPECT_STREQ(launch_mode_data_subfolder(mode), "screenshot");
}

}  // namespace
}  // namespace kestova
