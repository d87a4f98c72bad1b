/*
 * Checks where the web process module is looked for, starting from the executable's path. Each
 * case builds a small tree of empty files and compares the folder found, so only names and places
 * matter, not contents.
 */
#include "shell/web_process_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestova {
namespace {

TEST(WebProcessModule, FoundBesideTheExecutableOrWhereItIsInstalled) {
  const std::string module = kWebProcessModule;
  struct Case {
    const char* name;
    const char* executable;          // relative to the fixture
    std::vector<std::string> files;  // made below the fixture
    const char* expected;            // the folder found, relative to the fixture; "" for none
  };
  // There are two places: web-process beside the executable, and lib/kestova/web-process beside
  // the executable's folder, so bin/kestova leads to the lib next to bin.
  const Case cases[] = {
      {"build tree", "build/kestova", {"build/web-process/" + module}, "build/web-process"},
      {"installed", "bin/kestova", {"lib/kestova/web-process/" + module}, "lib/kestova/web-process"},
      {"both: beside the executable wins",
       "bin/kestova",
       {"bin/web-process/" + module, "lib/kestova/web-process/" + module},
       "bin/web-process"},
      {"no module", "build/kestova", {}, ""},
      {"a folder without the module", "build/kestova", {"build/web-process/other.so"}, ""},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one case's module from being found by the next.
    testing::TempDir dir;
    dir.write(c.executable, "");
    for (const auto& file : c.files) dir.write(file, "");
    const auto found = web_process_module_folder(dir / c.executable);
    if (*c.expected == '\0') {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name;
      // Paths compare piece by piece, so a ".." left in the result would fail even if it named the
      // same folder.
      EXPECT_EQ(*found, (dir / c.expected).lexically_normal()) << c.name;
    }
  }
  testing::TempDir dir;
  dir.write("build/kestova", "");
  dir.mkdir("build/web-process/" + module);
  EXPECT_FALSE(web_process_module_folder(dir / "build/kestova").has_value()) << "a folder named as the module";
}

}  // namespace
}  // namespace kestova
