/*
 * Checks how a free file name is found in a folder, and how copying, writing and moving use it
 * without replacing an entry. The table covers the naming alone; the fixture tests fill a
 * temporary folder with taken names, then look at the path answered, the bytes on disk and the
 * entries that had to survive. Counter 1 stands for the wanted name itself, so the first number
 * ever added is 2.
 */
#include "library/file_names.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

TEST(FileNameCandidateTest, Table) {
  struct Case {
    const char* wanted;
    int counter;
    const char* expected;
  };
  // The number goes before the last extension only, so a.tar.gz with counter 2 becomes a.tar 2.gz.
  // A leading dot starts no extension: .env becomes .env 2. Folders in the wanted name are
  // dropped, a stem that is empty, dots or invalid UTF-8 becomes "attachment", and an invalid
  // extension is left out.
  const Case cases[] = {
      {"photo.png", 1, "photo.png"},
      {"photo.png", 2, "photo 2.png"},
      {"photo.png", 12, "photo 12.png"},
      {"README", 2, "README 2"},
      {"a.tar.gz", 2, "a.tar 2.gz"},
      {".env", 1, ".env"},
      {".env", 2, ".env 2"},
      {"a.", 2, "a 2."},
      {"Photo.PNG", 3, "Photo 3.PNG"},
      {"/some/folder/n.md", 2, "n 2.md"},
      {"\xFF", 1, "attachment"},
      {"\xFF", 2, "attachment 2"},
      {"\xFF.png", 2, "attachment 2.png"},
      {"a.\xFF", 2, "a 2"},
      {"", 1, "attachment"},
      {"..", 2, "attachment 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_candidate(c.wanted, c.counter), c.expected)
        << c.wanted << " #" << c.counter;
  }
}

class FileNamesTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(FileNamesTest, AvailableNameSkipsEveryTakenCandidate) {
  const auto dir = tmp_.mkdir("d");
  EXPECT_EQ(available_file_name(dir, "photo.png"), dir / "photo.png");
  tmp_.write("d/photo.png", "1");
  // A folder takes a name just as a file does. Number 4 is taken too, but the search must stop at
  // the gap, 3.
  tmp_.mkdir("d/photo 2.png");
  tmp_.write("d/photo 4.png", "4");
  EXPECT_EQ(available_file_name(dir, "photo.png"), dir / "photo 3.png");
}

TEST_F(FileNamesTest, CopyNeverReplacesAnEntry) {
  const auto dir = tmp_.mkdir("d");
  const auto source = tmp_.write("src/photo.png", "new");
  ::chmod(source.c_str(), 0640);
  tmp_.write("d/photo.png", "old");
  // A dangling link passes the look-up but not the exclusive creation; nothing is written
  // through it.
  std::filesystem::create_symlink(tmp_ / "elsewhere.png", dir / "photo 2.png");

  const auto copied = copy_to_available_file(source, dir, "photo.png");
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(*copied, dir / "photo 3.png");
  EXPECT_EQ(tmp_.read(*copied), "new");
  EXPECT_EQ(tmp_.read("d/photo.png"), "old");
  EXPECT_EQ(tmp_.read(source), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere.png"));
  struct stat st;
  ASSERT_EQ(::stat(copied->c_str(), &st), 0);
  // The copy carries the source's permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const auto missing = copy_to_available_file(tmp_ / "nothing", dir, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
}

TEST_F(FileNamesTest, WriteNeverReplacesAnEntry) {
  const auto dir = tmp_.mkdir("d");
  tmp_.write("d/image.png", "old");
  std::filesystem::create_symlink(tmp_ / "elsewhere.png", dir / "image 2.png");
  // The length is given because the bytes hold a NUL, where a plain C string would end.
  const std::string bytes("\x89PNG\0data", 9);

  const auto written = write_to_available_file(bytes, dir, "image.png");
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(*written, dir / "image 3.png");
  EXPECT_EQ(tmp_.read(*written), bytes);
  EXPECT_EQ(tmp_.read("d/image.png"), "old");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere.png"));

  const auto nowhere = write_to_available_file(bytes, tmp_ / "missing", "x.png");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.message(), "No such file or directory");
}

TEST_F(FileNamesTest, MoveRenamesUnderAFreeName) {
  const auto dir = tmp_.mkdir("d");
  tmp_.write("d/Plan.md", "old");
  const auto source = tmp_.write("src/Plan.md", "new");
  const auto moved = move_to_available_file(source, dir, "Plan.md");
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(*moved, dir / "Plan 2.md");
  EXPECT_EQ(tmp_.read(*moved), "new");
  EXPECT_EQ(tmp_.read("d/Plan.md"), "old");
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(FileNamesTest, MoveAcrossVolumesCopiesThenRemoves) {
  struct stat here, shm;
  // A rename cannot cross file systems, so the source must lie on another device than the
  // temporary folder; the device numbers tell.
  if (::stat(tmp_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "needs /dev/shm on another file system";
  }
  char pattern[] = "/dev/shm/kestova-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path other(pattern);
  const auto source = other / "Note.md";
  std::ofstream(source) << "away";
  const auto moved = move_to_available_file(source, tmp_.path(), "Note.md");
  // Noted before the cleanup, which would remove the source anyway. The assertions wait until
  // after it, so a failed move leaves nothing in /dev/shm.
  const bool source_left = std::filesystem::exists(source);
  std::filesystem::remove_all(other);
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(tmp_.read("Note.md"), "away");
  EXPECT_FALSE(source_left);
}

}  // namespace
}  // namespace kestova
