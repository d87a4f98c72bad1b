/*
 * Checks that a rename gives 0 or an errno value, and that a taken target name stops it with both
 * files untouched. The steps build on each other: a.md has to survive the refusals to be moved at
 * the end.
 */
#include "base/rename_no_replace.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json_file.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RenameNoReplace, NeverReplacesWhatIsThere) {
  TempDir tmp;
  const auto a = tmp.write("a.md", "A");
  const auto b = tmp.write("b.md", "B");
  EXPECT_EQ(rename_no_replace(a, b), EEXIST);
  EXPECT_EQ(tmp.read("a.md"), "A");
  EXPECT_EQ(tmp.read("b.md"), "B");

  // A dangling link counts as something there, and is left as it was.
  ASSERT_EQ(::symlink("nowhere", (tmp / "link.md").c_str()), 0);
  EXPECT_EQ(rename_no_replace(a, tmp / "link.md"), EEXIST);
  EXPECT_TRUE(fs::is_symlink(tmp / "link.md"));

  // A file's own name counts as taken too.
  EXPECT_EQ(rename_no_replace(a, a), EEXIST);
  EXPECT_EQ(rename_no_replace(a, tmp / "c.md"), 0);
  EXPECT_EQ(tmp.read("c.md"), "A");
  EXPECT_FALSE(fs::exists(a));
  // The source went to c.md above.
  EXPECT_EQ(rename_no_replace(a, tmp / "d.md"), ENOENT);
}

}  // namespace
}  // namespace kestova
