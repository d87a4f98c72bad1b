#include "base/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Long texts are scanned many bytes at a time: every escape must be found at every alignment.
TEST(JsonString, EscapesLikeTheJsonLibraryAtEveryAlignment) {
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "é", "/"}) {
    for (size_t before = 0; before < 20; ++before) {
      const std::string text = std::string(before, 'a') + special + std::string(11, 'z') + special;
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, json(text).dump()) << before << " " << special;
    }
  }
}

TEST(AppJson, UnreadableFilesGiveTheDefault) {
  TempDir dir;
  const json fallback = {{"fallback", true}};
  struct Case {
    const char* name;
    std::string content;  // empty: the file is not written
  };
  const Case cases[] = {
      {"missing", ""},
      {"truncated", "[1, 2"},
      {"not-utf8", "[\"caf\xE9\"]"},
      {"trailing-garbage", "[1]\nx"},
      {"two-values", "[1] [2]"},
  };
  for (const auto& c : cases) {
    if (!c.content.empty()) dir.write(c.name, c.content);
    EXPECT_EQ(read_app_json(dir.path(), c.name, fallback), fallback) << c.name;
  }
  dir.write("ok", "{\"a\": 1}\n \t\r\n");
  EXPECT_EQ(read_app_json(dir.path(), "ok", fallback), json({{"a", 1}}));
  dir.write("any-shape", "42");
  EXPECT_EQ(read_app_json(dir.path(), "any-shape", fallback), json(42));
}

TEST(AppJson, WritesSortedPrettyJsonWithoutFinalNewline) {
  TempDir dir;
  ordered_json built;
  built["b"] = ordered_json::array({1, "x"});
  built["a"] = ordered_json::object();
  built["\xC3\xA9"] = "\xE4\xB8\xAD\n\"";
  ASSERT_TRUE(write_app_json(dir.path(), "f.json", json(built)).ok());
  EXPECT_EQ(dir.read("f.json"),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"x\"\n  ],\n"
            "  \"\xC3\xA9\": \"\xE4\xB8\xAD\\n\\\"\"\n}");

  ASSERT_TRUE(write_app_json(dir.path(), "empty.json", json::array()).ok());
  EXPECT_EQ(dir.read("empty.json"), "[]");
}

TEST(AppJson, CreatesTheDataFolderAndReplacesWhole) {
  TempDir dir;
  const auto data = dir / "deep/data";
  ASSERT_TRUE(write_app_json(data, "x.json", json::array({1, 2, 3})).ok());
  ASSERT_TRUE(write_app_json(data, "x.json", json(true)).ok());
  EXPECT_EQ(dir.read("deep/data/x.json"), "true");
  // Only the target is left behind: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(AppJson, InvalidUtf8InStringsIsReplaced) {
  TempDir dir;
  ASSERT_TRUE(write_app_json(dir.path(), "f.json", json::array({std::string("a\xFF")})).ok());
  EXPECT_EQ(dir.read("f.json"), "[\n  \"a\xEF\xBF\xBD\"\n]");
}

TEST(AppJson, KeepsPermissionBitsOfTheFileItReplaces) {
  TempDir dir;
  const auto file = dir.write("f.json", "{}");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_app_json(dir.path(), "f.json", json(1)).ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AppJson, ReportsAFolderThatCannotBeMade) {
  TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  const Status s = write_app_json(dir / "blocker/sub", "x.json", json(1));
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.message().empty());
}

}  // namespace
}  // namespace kestova
