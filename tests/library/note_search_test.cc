#include "library/note_search.h"

#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/command_fixture.h"
#include "library/note_summaries.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class NoteSearchTest : public testing::LibraryCommandTest {
 protected:
  std::vector<MarkdownFile> search(const std::string& query) {
    return search_notes(library_, query);
  }
  // The paths found, below the fixture folder, joined with " ".
  std::string found(const std::string& query) {
    std::string out;
    for (const auto& file : search(query)) {
      out += (out.empty() ? "" : " ") + file.path.lexically_relative(tmp_.path()).native();
    }
    return out;
  }
  // Sets a note's modification time to `seconds` after 1970.
  static void touch(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(NoteSearchTest, QueriesShorterThanThreeBytesFindNothing) {
  tmp_.write("Root/n.md", "ab abc ü 日");
  const struct {
    std::string query;
    bool searched;
  } cases[] = {
      {"ab", false}, {"  ab  ", false}, {"ü", false},      {"", false},
      {"abc", true}, {"日", true},      {" \tABC ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.searched ? "Root/n.md" : "") << c.query;
}

TEST_F(NoteSearchTest, BothSidesAreLowerCased) {
  tmp_.write("Root/lower.md", "x äbc y");
  tmp_.write("Root/mixed.md", "ÄbC");
  tmp_.write("Root/other.md", "abc");
  touch(root_ / "lower.md", 100);
  touch(root_ / "mixed.md", 200);
  EXPECT_EQ(found("ÄBC"), "Root/mixed.md Root/lower.md");
  EXPECT_EQ(found("ΟΔΟΣ"), "");
  tmp_.write("Root/greek.md", "ΟΔΟΣ");  // lowered to "οδος", with a final sigma
  EXPECT_EQ(found("οδος"), "Root/greek.md");
}

TEST_F(NoteSearchTest, WhatIsSearched) {
  const std::string text = "needle";
  tmp_.write("Root/.archive/hidden-folder.md", text);
  tmp_.write("Root/.scratch.md", text);
  tmp_.write("Root/plain.txt", text);
  tmp_.write("Root/Sub/UPPER.MD", text);
  tmp_.write("Root/broken.md", "needle \xFF");
  tmp_.write("data/recently-deleted/gone.md", text);
  tmp_.write("data/tutorial/lesson.md", text);
  std::set<std::string> paths;
  for (const auto& file : search("needle")) paths.insert(file.path.native());
  EXPECT_EQ(paths, (std::set<std::string>{(root_ / ".scratch.md").native(),
                                          (root_ / "Sub/UPPER.MD").native()}));
}

TEST_F(NoteSearchTest, SummariesAreThoseOfListing) {
  const fs::path note = tmp_.write("Root/Sub/n.md", "# Title\n![](img/a.png) needle\n");
  touch(note, 1234);
  const auto files = search("needle");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "n.md");
  EXPECT_EQ(files[0].preview_title, "Title");
  EXPECT_EQ(files[0].mtime_ms, 1234000.0);
  EXPECT_EQ(files[0].attachment_counts.images, 1u);
  auto id = find_identity(library_, IdentityKind::kNote, note);
  ASSERT_TRUE(id.ok() && id->has_value());
  EXPECT_EQ(files[0].id, **id);
  ASSERT_EQ(sync_->notes.size(), 1u);
  EXPECT_EQ(sync_->notes[0].path, note);
}

TEST_F(NoteSearchTest, AnswersTheFirstFiveHundredMatchesNewestFirst) {
  for (int i = 0; i < 600; ++i) {
    const fs::path note = tmp_.write("Root/n" + std::to_string(i) + ".md", "needle");
    touch(note, 1000 + i);
  }
  tmp_.write("Root/other.md", "hay");
  const auto files = search("needle");
  ASSERT_EQ(files.size(), 500u);
  for (size_t i = 1; i < files.size(); ++i) {
    ASSERT_GT(files[i - 1].mtime_ms, files[i].mtime_ms) << i;
  }
  std::set<fs::path> distinct;
  for (const auto& file : files) distinct.insert(file.path);
  EXPECT_EQ(distinct.size(), 500u);
  // Only the matches that were answered were given identifiers and captured.
  EXPECT_EQ(sync_->notes.size(), 500u);
}

// The Markdown files below `folder` depth first, in the order the system lists each folder.
void walk_order(const fs::path& folder, std::vector<fs::path>& out) {
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      walk_order(folder / name, out);
    } else if (name.ends_with(".md")) {
      out.push_back(folder / name);
    }
  }
  ::closedir(dir);
}

TEST_F(NoteSearchTest, TheFiveHundredAreTheFirstMatchesOfTheWalk) {
  // Matches spread over nested folders, with notes that do not match between them.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "Root/f" + std::to_string(i % 7) + "/g" + std::to_string(i);
    for (int j = 0; j < 20; ++j) {
      tmp_.write(folder + "/n" + std::to_string(j) + ".md", j % 4 == 3 ? "hay" : "Needle");
    }
  }
  std::vector<fs::path> order;
  walk_order(root_, order);
  std::set<fs::path> expected;
  for (const auto& path : order) {
    if (expected.size() < 500 && tmp_.read(path) == "Needle") expected.insert(path);
  }
  ASSERT_EQ(expected.size(), 500u);
  std::set<fs::path> answered;
  for (const auto& file : search("needle")) answered.insert(file.path);
  EXPECT_EQ(answered, expected);
}

TEST_F(NoteSearchTest, AMatchWhoseSummaryFailsIsReplacedByTheNextOne) {
  for (int i = 0; i < 505; ++i) tmp_.write("Root/n" + std::to_string(i) + ".md", "needle");
  for (int i = 0; i < 10; ++i) sync_->failing.insert(root_ / ("n" + std::to_string(i) + ".md"));
  EXPECT_EQ(search("needle").size(), 495u);  // 505 matches, 10 of them cannot be summarised
  sync_->failing.clear();
  EXPECT_EQ(search("needle").size(), 500u);
}

TEST_F(NoteSearchTest, ARootInsideAnotherIsSearchedForEach) {
  const fs::path inner = tmp_.mkdir("Root/Inner");
  ASSERT_TRUE(save_folder_roots(data_, {root_, inner}).ok());
  tmp_.write("Root/Inner/n.md", "needle");
  EXPECT_EQ(found("needle"), "Root/Inner/n.md Root/Inner/n.md");
}

// Links are followed, but a note is found only where read_file would open it: a link that
// leads out of every root shows nothing from there.
TEST_F(NoteSearchTest, LinkedFoldersAreWalkedWithinTheRootsAndLoopsEnd) {
  const fs::path second = tmp_.mkdir("Second");
  ASSERT_TRUE(save_folder_roots(data_, {root_, second}).ok());
  tmp_.write("Second/linked.md", "needle");
  tmp_.write("Elsewhere/outside.md", "needle");
  tmp_.write("Root/Sub/own.md", "needle");
  ASSERT_EQ(::symlink(second.c_str(), (root_ / "Link").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "Elsewhere").c_str(), (root_ / "Out").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "Elsewhere/outside.md").c_str(), (root_ / "out.md").c_str()), 0);
  // Two links back up: walked without a visited set, each level would double the walk.
  ASSERT_EQ(::symlink(root_.c_str(), (root_ / "Sub/Up").c_str()), 0);
  ASSERT_EQ(::symlink("..", (root_ / "Sub/Parent").c_str()), 0);
  std::set<std::string> paths;
  const auto files = search("needle");
  for (const auto& file : files) paths.insert(file.path.lexically_relative(tmp_.path()));
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(paths,
            (std::set<std::string>{"Root/Link/linked.md", "Root/Sub/own.md", "Second/linked.md"}));
}

// A note far larger than the editor can hold is listed and searched without ever being held
// whole: the peak memory of the process grows by far less than the note's size (reading it whole
// would add at least its size). The note is a sparse file: its holes read as NULs, which are
// UTF-8, and it costs no disk space.
TEST_F(NoteSearchTest, AHugeNoteIsListedAndSearchedWithoutBeingReadWhole) {
  constexpr off_t kSize = off_t{200} << 20;
  const std::string head = "# Huge title\n![](img/a.png)\n";
  const fs::path note = tmp_.write("Root/Huge.md", head);
  const int fd = ::open(note.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  // The parts a search reads end after their last line feed: the head's, then (no line feed
  // follows for long) whole part lengths after it. One needle lies across such an end.
  const struct {
    off_t at;
    std::string text;
  } written[] = {{static_cast<off_t>(head.size() + 2 * kSearchPartBytes - 4), "Stretched"},
                 {kSize - 16, "\nTail NEEDLE\n"}};
  for (const auto& w : written) {
    ASSERT_EQ(::pwrite(fd, w.text.data(), w.text.size(), w.at),
              static_cast<ssize_t>(w.text.size()));
  }
  ::close(fd);
  tmp_.write("Root/small.md", "stretched tail needle, huge title");

  const auto peak_kib = [] {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  [[maybe_unused]] const long before = peak_kib();
  auto listed = list_files(library_, root_.native());
  ASSERT_TRUE(listed.ok()) << listed.message();
  const MarkdownFile* huge = nullptr;
  for (const auto& file : *listed) huge = file.name == "Huge.md" ? &file : huge;
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->preview_title, "Huge title");
  EXPECT_EQ(huge->attachment_counts.images, 1u);
  // Its first part is not its text: nothing of it goes to the sync capture.
  for (const auto& captured : sync_->notes) EXPECT_NE(captured.path, note);

  for (const char* query : {"huge title", "stretched", "tail needle"}) {
    std::set<std::string> names;
    for (const auto& file : search(query)) names.insert(file.name);
    EXPECT_EQ(names, (std::set<std::string>{"Huge.md", "small.md"})) << query;
  }
  EXPECT_EQ(found("not there at all"), "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The address sanitiser keeps freed memory in quarantine, and the thread sanitiser's shadow of
  // every byte touched counts in the peak, so it says nothing there.)
  EXPECT_LT(peak_kib() - before, 100 * 1024) << "KiB more at the peak";
#endif
}

}  // namespace
}  // namespace kestova
