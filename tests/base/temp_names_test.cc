#include "base/temp_names.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json_file.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TempNames, TheTemporaryFilesOfAWriteAreKnownByName) {
  const std::pair<std::string, bool> cases[] = {
      {".kestova-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37.tmp", true},
      {".kestova-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37.tmpx", false},
      {".kestova-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b3.tmp", false},  // one digit short
      {"kestova-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37.tmp", false},   // not hidden
      // The form older versions wrote.
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", true},
      {".app-state.json.tmp-0B5E2F3C-9A1D-4E7F-8C2B-6D4A1F0E9B37", true},
      {"a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", false},   // not hidden
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b3", false},    // one digit short
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37x", false},  // something after it
      {".a.md.tmp-0b5e2f3c_9a1d-4e7f-8c2b-6d4a1f0e9b37", false},
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9g37", false},
      {".tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", false},  // no name before it
      {".notes.md", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_atomic_write_temp_name(name), expected) << name;
  }
  EXPECT_TRUE(is_atomic_write_temp_name(new_atomic_write_temp_name()));
}

TEST(TempNames, ANameAsLongAsTheFileSystemAllowsIsWrittenAtomically) {
  TempDir dir;
  const std::string name = std::string(252, 'n') + ".md";  // 255 bytes
  ASSERT_TRUE(write_file_atomically(dir / name, "text").ok());
  EXPECT_EQ(dir.read(name), "text");
  EXPECT_EQ(testing::listing(dir.path()), std::set<std::string>{name});
}

// Leftovers of killed writes go at the next write into their folder, whatever their form; a
// temporary file whose writer is still at work stays.
TEST(TempNames, TheNextWriteIntoAFolderRemovesOnlyTheLeftoversOfInterruptedWrites) {
  TempDir dir;
  const std::string old_form = ".Note.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37";
  const std::string new_form = ".kestova-1b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37.tmp";
  const std::string in_use = ".kestova-2b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37.tmp";
  const std::string look_alike = ".kestova-notes.tmp";
  for (const auto& name : {old_form, new_form, look_alike}) dir.write(name, "partial");
  const int held = create_locked_temp_file(dir.path(), in_use);
  ASSERT_GE(held, 0);

  ASSERT_TRUE(write_file_atomically(dir / "Note.md", "saved").ok());
  EXPECT_EQ(testing::listing(dir.path()), (std::set<std::string>{"Note.md", in_use, look_alike}));
  ::close(held);
  EXPECT_EQ(remove_interrupted_write_leftovers(dir.path()), 1u);
  EXPECT_EQ(testing::listing(dir.path()), (std::set<std::string>{"Note.md", look_alike}));
}

// A worker thread may still be saving (a sync pass, a download) when the process ends: the
// record of folders already swept must outlive the exit, or the save inserts into a freed set.
TEST(TempNamesDeathTest, ASaveStillRunningWhenTheProcessEndsKeepsTheSweptFolders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(
      {
        // A sanitiser that meets the freed set can hang in its report: fail instead.
        ::alarm(30);
        std::atomic<bool> saving{false};
        std::thread([&] {
          for (int i = 0;; ++i) {
            // A new folder each time, so that each save adds to the record.
            const fs::path folder = dir / std::to_string(i);
            fs::create_directory(folder);
            (void)write_file_atomically(folder / "Note.md", "saved");
            saving = true;
          }
        }).detach();
        while (!saving) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestova
