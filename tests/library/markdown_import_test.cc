/*
 * Checks import_markdown_files, which copies or moves Markdown files into a folder below a
 * configured root and returns a summary of each. The fixture sets up the root and its Inbox, and
 * supplies a builder that records the paths it is asked to summarise. Each test makes a request,
 * reads the outcome as one string from import(), then looks at the disk to see which files were
 * really placed or taken away.
 */
#include "library/markdown_import.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "library/roots.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;
// Source paths as import_markdown_files takes them; nothing stands for an element that is not
// a string.
using Paths = std::vector<std::optional<std::string>>;

class MarkdownImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = tmp_.mkdir("data");
    target_ = tmp_.mkdir("root/Inbox");
    // The target is accepted only below a saved root, so the roots are stored first. A failed
    // ASSERT in SetUp also keeps the test body from running.
    ASSERT_TRUE(save_folder_roots(data, {tmp_ / "root"}).ok());
    library_.data_dir = data;
  }

  using Sources = std::optional<Paths>;
  // Builds a valid target with the given mode and sources; the error tests then overwrite single
  // fields, so each has one known fault.
  ImportMarkdownRequest request(const std::string& mode, Sources sources) {
    return {target_.native(), mode, std::move(sources)};
  }

  // The names of the imported notes joined by "|", or the error text in brackets.
  std::string import(const ImportMarkdownRequest& request) {
    // An error is bracketed so that it cannot be mistaken for a name or for the empty string,
    // which is what importing an empty list gives. Along the way each returned path is checked to
    // lie directly in the target folder.
    const auto got = import_markdown_files(library_, request, builder_);
    if (!got.ok()) return "[" + got.message() + "]";
    std::string out;
    for (const auto& file : *got) {
      if (!out.empty()) out += "|";
      out += file.name;
      EXPECT_EQ(file.path.parent_path(), target_);
    }
    return out;
  }

  TempDir tmp_;
  fs::path target_;
  LibraryContext library_;
  // Each path the builder was called with, including one whose summary then fails. An empty list
  // proves that a request was refused before any summary was attempted.
  std::vector<fs::path> summarised_;
  MarkdownFileBuilder builder_ = [this](const LibraryContext&,
                                        const fs::path& path) -> Result<MarkdownFile> {
    summarised_.push_back(path);
    // Fails for one file name only, so a test can provoke an error that comes after the file has
    // been put in place.
    if (path.filename() == "Broken.md") return fail("Could not update workspace identities.");
    MarkdownFile file;
    file.name = path.filename().native();
    file.path = path;
    return file;
  };
};

TEST_F(MarkdownImportTest, CopiesUnderFreeNamesInRequestOrder) {
  // With Plan.md taken, the first source becomes "Plan 2.md"; that name is then taken as well, so
  // the second becomes "Plan 3.md".
  tmp_.write("root/Inbox/Plan.md", "existing");
  const auto plan = tmp_.write("elsewhere/Plan.md", "plan");
  const auto other_plan = tmp_.write("elsewhere/b/Plan.md", "other plan");
  const auto upper = tmp_.write("elsewhere/notes.MD", "upper");

  EXPECT_EQ(import(request("copy", Paths{plan.native(), other_plan.native(), upper.native()})),
            "Plan 2.md|Plan 3.md|notes.MD");
  EXPECT_EQ(tmp_.read("root/Inbox/Plan.md"), "existing");
  EXPECT_EQ(tmp_.read("root/Inbox/Plan 2.md"), "plan");
  EXPECT_EQ(tmp_.read("root/Inbox/Plan 3.md"), "other plan");
  EXPECT_EQ(tmp_.read(plan), "plan");
  EXPECT_EQ(summarised_.size(), 3u);
}

TEST_F(MarkdownImportTest, MovesTheSourceAway) {
  const auto plan = tmp_.write("elsewhere/Plan.md", "plan");
  EXPECT_EQ(import(request("move", Paths{plan.native()})), "Plan.md");
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_EQ(tmp_.read("root/Inbox/Plan.md"), "plan");
}

TEST_F(MarkdownImportTest, RequestErrors) {
  const auto plan = tmp_.write("elsewhere/Plan.md", "plan");
  const Sources sources = Paths{plan.native()};
  ImportMarkdownRequest no_mode = request("copy", sources);
  // The mode can itself hold an error, whose message must come back unchanged.
  no_mode.mode = fail("no mode");
  EXPECT_EQ(import(no_mode), "[no mode]");
  EXPECT_EQ(import(request("Copy", sources)), "[Invalid import mode.]");
  EXPECT_EQ(import(request("copy", std::nullopt)), "[Missing source files.]");
  // An empty list succeeds with no files, unlike an absent list, which is an error.
  EXPECT_EQ(import(request("copy", Paths{})), "");

  ImportMarkdownRequest outside = request("copy", sources);
  // This folder exists but lies outside the root, which has its own message. A note or a missing
  // folder below the root gets the other one.
  outside.target_folder_path = (tmp_ / "elsewhere").native();
  EXPECT_EQ(import(outside), "[Path is outside the configured folders.]");
  ImportMarkdownRequest note_target = request("copy", sources);
  note_target.target_folder_path = tmp_.write("root/n.md", "").native();
  EXPECT_EQ(import(note_target), "[Notes can only be imported into folders.]");
  // The target is checked before the mode.
  ImportMarkdownRequest missing_target = no_mode;
  missing_target.target_folder_path = (tmp_ / "root/none").native();
  EXPECT_EQ(import(missing_target), "[Notes can only be imported into folders.]");
  EXPECT_TRUE(summarised_.empty());
}

TEST_F(MarkdownImportTest, StopsAtTheFirstBadSource) {
  const auto a = tmp_.write("elsewhere/A.md", "a");
  const auto text = tmp_.write("elsewhere/B.txt", "b");
  const auto c = tmp_.write("elsewhere/C.md", "c");
  const auto folder = tmp_.mkdir("elsewhere/x.md");
  const auto broken = tmp_.write("elsewhere/Broken.md", "broken");

  // The sources are handled in turn and nothing is rolled back: A.md stays imported, B.txt stops
  // the run, and C.md is never reached.
  EXPECT_EQ(import(request("copy", Paths{a.native(), text.native(), c.native()})),
            "[Only Markdown files can be imported.]");
  EXPECT_TRUE(fs::exists(target_ / "A.md"));
  EXPECT_FALSE(fs::exists(target_ / "C.md"));

  // The name ends in .md but it is a folder, so the ending alone is not enough.
  EXPECT_EQ(import(request("copy", Paths{folder.native()})),
            "[Only Markdown files can be imported.]");
  EXPECT_EQ(import(request("copy", Paths{std::nullopt})), "[Invalid source file.]");
  EXPECT_EQ(import(request("move", Paths{(tmp_ / "elsewhere/none.md").native()})),
            "[No such file or directory]");
  // The summary's error comes back; the file it was built for stays imported.
  EXPECT_EQ(import(request("move", Paths{broken.native()})),
            "[Could not update workspace identities.]");
  EXPECT_TRUE(fs::exists(target_ / "Broken.md"));
}

}  // namespace
}  // namespace kestova
