/*
 * Checks that seeding a demo workspace gives the same sample notes and state files whatever an
 * earlier run left behind. The fixture places the demo folder inside a stand-alone data folder
 * whose own state files hold a marker text, so a write to the wrong level shows up. Tests seed,
 * sometimes after changing or blocking the sample folder, then compare the folder listing, the
 * notes with their embedded originals and the state files as text.
 */
#include "appcore/demo_workspaces.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::TempDir;

// The user's own data folder, with the demo's data folder inside it as at a demo start.
class DemoSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same file names exist one level up from the demo's own, so that mixing up the two
    // folders would overwrite the marker.
    for (const char* file : kStateFiles) user_files_[file] = app_.write(file, "[\"mine\"]");
    demo_ = app_.mkdir("demo");
  }

  void expect_user_data_untouched() const {
    for (const auto& [path, _] : user_files_) EXPECT_EQ(app_.read(path), "[\"mine\"]") << path;
  }

  // Compares the written notes with the embedded ones, and requires a note to open with its file
  // name as heading and end with a newline.
  void expect_notes(const fs::path& sample, std::span<const EmbeddedFile> notes) const {
    for (const auto& note : notes) {
      const std::string name = fs::path(std::string(note.path)).stem().native();
      // The three extra bytes are "# " and the newline: for "Paper ideas" the first 14 bytes are
      // "# Paper ideas" and a line break. Sizes count UTF-8 bytes, so Chinese names work the same
      // way.
      EXPECT_EQ(note.content.substr(0, name.size() + 3), "# " + name + "\n") << note.path;
      EXPECT_EQ(note.content.back(), '\n') << note.path;
      EXPECT_EQ(app_.read(sample / std::string(note.path)), note.content) << note.path;
    }
  }

  static constexpr const char* kStateFiles[] = {"folder-roots.json", "notes-metadata.json",
                                                "app-state.json", "tutorial-dismissed.json"};
  TempDir app_;
  fs::path demo_;
  std::map<fs::path, std::string> user_files_;
};

TEST_F(DemoSeed, EnglishSampleIsRebuiltWhateverTheLastRunChanged) {
  // The first run gives the sample that the changes below are made to; the checks follow a second
  // run.
  ASSERT_TRUE(seed_demo_workspace(demo_).ok());
  const fs::path sample = demo_ / "University";
  // What a demo session might do: edit, add and delete notes, leave its own files behind.
  app_.write(sample / "Courses/Algorithms/Graph algorithms.md", "# edited\n");
  app_.write(sample / "Courses/New note.md", "# new\n");
  // A deleted note has to come back, while the added one above has to vanish.
  fs::remove(sample / "Research/Paper ideas.md");
  app_.write(demo_ / "app-state.json", R"({"state": {"activeFile": "/elsewhere.md"}})");
  app_.write(demo_ / "workspace-identities.json", "{\"schemaVersion\": 1}");
  app_.write(demo_ / "telemetry.json", "{}");
  app_.write(demo_ / "recently-deleted/Old.md", "# old\n");

  ASSERT_TRUE(seed_demo_workspace(demo_).ok());
  // The sample folder must match exactly, so the added note would fail the comparison. Folders are
  // listed with a trailing slash.
  EXPECT_EQ(listing(sample), (std::set<std::string>{
                                 "Courses/",
                                 "Courses/Algorithms/",
                                 "Courses/Algorithms/Graph algorithms.md",
                                 "Courses/Algorithms/Problem set 04.md",
                                 "Courses/Operating Systems/",
                                 "Courses/Operating Systems/Process scheduling.md",
                                 "Planning/",
                                 "Planning/Semester plan.md",
                                 "Projects/",
                                 "Projects/Distributed cache.md",
                                 "Research/",
                                 "Research/Paper ideas.md",
                             }));
  ASSERT_EQ(demo_notes().size(), 6u);
  // The first note is also the one opened at the start, as activeFile in app-state.json shows
  // further down.
  EXPECT_EQ(demo_notes()[0].path, "Courses/Algorithms/Graph algorithms.md");
  expect_notes(sample, demo_notes());

  const std::string root = sample.native();
  // State files are compared byte for byte, including the two-space indent and the lack of a final
  // newline.
  EXPECT_EQ(app_.read(demo_ / "folder-roots.json"), "[\n  \"" + root + "\"\n]");
  EXPECT_EQ(app_.read(demo_ / "notes-metadata.json"), R"({
  "availablePriorities": [
    "now",
    "high",
    "medium",
    "low"
  ],
  "availableTags": [
    "work",
    "personal",
    "idea",
    "planning",
    "reference"
  ],
  "folders": {},
  "notes": {}
})");
  // Replaced as a whole: the activeFile left by the last run is gone.
  EXPECT_EQ(app_.read(demo_ / "app-state.json"),
            "{\n  \"activeFile\": \"" + root + "/Courses/Algorithms/Graph algorithms.md\",\n" +
                "  \"activeFolder\": \"" + root + "/Courses/Algorithms\",\n" +
                "  \"fileListWidth\": 350\n}");
  EXPECT_EQ(app_.read(demo_ / "tutorial-dismissed.json"), "true");
  EXPECT_FALSE(fs::exists(demo_ / "tutorial"));

  // Seeding resets the sample folder and the four state files; other files in the demo folder
  // survive a second run.
  EXPECT_EQ(app_.read(demo_ / "workspace-identities.json"), "{\"schemaVersion\": 1}");
  EXPECT_EQ(app_.read(demo_ / "telemetry.json"), "{}");
  EXPECT_EQ(app_.read(demo_ / "recently-deleted/Old.md"), "# old\n");
  expect_user_data_untouched();
}

TEST_F(DemoSeed, ChineseSampleHasTwoRootsAndTheEmptyFolders) {
  const fs::path zh = app_.mkdir("demo-zh-cn");
  ASSERT_TRUE(seed_demo_zh_cn_workspace(zh).ok());
  const fs::path sample = zh / "中文示例";
  // 会议 and 语言 hold no notes, so they cannot follow from the note paths and have to be created on
  // their own.
  EXPECT_EQ(listing(sample), (std::set<std::string>{
                                 "工作与生活/",
                                 "工作与生活/会议/",
                                 "工作与生活/灵感/",
                                 "工作与生活/灵感/写作选题.md",
                                 "工作与生活/灵感/周末小项目.md",
                                 "工作与生活/项目/",
                                 "工作与生活/项目/下周计划.md",
                                 "工作与生活/项目/发布检查清单.md",
                                 "工作与生活/项目/用户反馈摘要.md",
                                 "工作与生活/项目/秋季产品发布.md",
                                 "学习资料/",
                                 "学习资料/编程/",
                                 "学习资料/编程/Go 笔记.md",
                                 "学习资料/编程/Rust 所有权速记.md",
                                 "学习资料/编程/调试习惯.md",
                                 "学习资料/语言/",
                                 "学习资料/阅读/",
                                 "学习资料/阅读/阅读清单.md",
                             }));
  ASSERT_EQ(demo_zh_cn_notes().size(), 10u);
  expect_notes(sample, demo_zh_cn_notes());

  // The roots are the two subfolders, not the sample folder around them.
  const std::string work = (sample / "工作与生活").native();
  const std::string study = (sample / "学习资料").native();
  EXPECT_EQ(app_.read(zh / "folder-roots.json"), "[\n  \"" + work + "\",\n  \"" + study + "\"\n]");
  // Just the tag list is compared here, since it is in Chinese in this sample.
  const std::string metadata = app_.read(zh / "notes-metadata.json");
  EXPECT_NE(metadata.find(R"("availableTags": [
    "工作",
    "个人",
    "计划",
    "学习",
    "灵感"
  ],)"),
            std::string::npos)
      << metadata;
  // This sample also stores a locale, which the English one leaves out.
  EXPECT_EQ(app_.read(zh / "app-state.json"),
            "{\n  \"activeFile\": \"" + work + "/项目/秋季产品发布.md\",\n" +
                "  \"activeFolder\": \"" + work + "/项目\",\n" +
                "  \"fileListWidth\": 350,\n  \"locale\": \"zh-CN\"\n}");
  EXPECT_EQ(app_.read(zh / "tutorial-dismissed.json"), "true");
  expect_user_data_untouched();
}

TEST_F(DemoSeed, FileInPlaceOfTheSampleFolderIsRefusedBeforeAnyWrite) {
  app_.write(demo_ / "University", "not a folder");
  const Status status = seed_demo_workspace(demo_);
  EXPECT_EQ(status.ok() ? "ok" : status.message(), "Not a directory");
  EXPECT_EQ(app_.read(demo_ / "University"), "not a folder");
  // No state file lies beside the blocking file, so the check comes before the first write.
  EXPECT_EQ(listing(demo_), std::set<std::string>{"University"});
  expect_user_data_untouched();
}

TEST_F(DemoSeed, LinkInPlaceOfTheSampleFolderIsReplacedNotFollowed) {
  const fs::path elsewhere = app_.mkdir("elsewhere");
  app_.write(elsewhere / "keep.md", "# keep\n");
  // Following this link would delete or write files in a folder that is not part of the demo.
  fs::create_directory_symlink(elsewhere, demo_ / "University");
  ASSERT_TRUE(seed_demo_workspace(demo_).ok());
  // is_symlink() looks at the link itself, so a real folder must now stand in its place.
  EXPECT_FALSE(fs::is_symlink(demo_ / "University"));
  // keep.md is still there and no sample note has joined it, so neither the removal nor the
  // writing went through the link.
  EXPECT_EQ(listing(elsewhere), std::set<std::string>{"keep.md"});
}

}  // namespace
}  // namespace kestova
