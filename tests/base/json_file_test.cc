#include "base/json_file.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/kept_files.h"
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

// The files a damaged file was kept under in `dir`, as "name -> kept bytes", in name order.
std::map<std::string, std::string> kept_files(const TempDir& dir) {
  std::map<std::string, std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().native();
    const size_t mark = name.find(".invalid-");
    if (mark != std::string::npos) kept[name.substr(0, mark)] = dir.read(entry.path());
  }
  return kept;
}

// A damaged state file is renamed aside before the default can replace it, and reported; a
// file that merely cannot be opened, or holds a value of any shape when any is accepted, stays.
TEST(AppJson, ADamagedFileIsKeptAsideAndReported) {
  TempDir dir;
  set_kept_file_listener([](const KeptFile&) {});  // what earlier tests kept is not ours
  std::vector<std::string> heard;                  // "name -> kept name up to its number"
  set_kept_file_listener([&](const KeptFile& kept) {
    const std::string kept_as = kept.kept_as.filename().native();
    heard.push_back(kept.file.filename().native() + " -> " +
                    kept_as.substr(0, kept_as.find(".invalid-") + 9));
  });
  const struct {
    const char* name;
    std::string content;
    StateShape shape;
    bool kept;
  } cases[] = {
      {"truncated", "[1, 2", StateShape::kAny, true},
      {"not-utf8", "[\"caf\xE9\"]", StateShape::kAny, true},
      {"empty", "", StateShape::kAny, true},
      {"object-for-list", "{\"a\": 1}", StateShape::kLikeFallback, true},
      {"list-for-list", "[\"/a\"]", StateShape::kLikeFallback, false},
      {"any-shape", "{\"a\": 1}", StateShape::kAny, false},
  };
  std::map<std::string, std::string> expected;
  std::vector<std::string> expected_heard;
  for (const auto& c : cases) {
    dir.write(c.name, c.content);
    const json value = read_app_json(dir.path(), c.name, json::array(), c.shape);
    EXPECT_EQ(fs::exists(dir / c.name), !c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(value, json::array()) << c.name;
      expected[c.name] = c.content;
      expected_heard.push_back(std::string(c.name) + " -> " + c.name + ".invalid-");
    }
  }
  fs::create_directories(dir / "folder");
  EXPECT_EQ(read_app_json(dir.path(), "folder", json::array()), json::array());
  set_kept_file_listener(nullptr);
  EXPECT_EQ(kept_files(dir), expected);
  EXPECT_EQ(heard, expected_heard);
}

// `levels` arrays, each inside the one before.
json nested_arrays(size_t levels) {
  std::string text(levels, '[');
  text.append(levels, ']');
  return json::parse(text);
}

TEST(AppJson, DepthCountsArraysAndObjects) {
  const struct {
    json value;
    size_t limit;
    bool deeper;
  } cases[] = {
      {json(1), 0, false},
      {json::array(), 0, true},
      {json::array(), 1, false},
      {json::parse(R"({"a": [1, {"b": 2}]})"), 2, true},
      {json::parse(R"({"a": [1, {"b": 2}]})"), 3, false},
      {json::parse(R"([[], [[[]]], 1])"), 3, true},
      {nested_arrays(kMaxStateDepth), kMaxStateDepth, false},
      {nested_arrays(kMaxStateDepth + 1), kMaxStateDepth, true},
      {nested_arrays(20000), kMaxStateDepth, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nested_deeper_than(c.value, c.limit), c.deeper)
        << c.value.dump().substr(0, 40) << " limit " << c.limit;
  }
}

// A state nested without end would be written two bytes per level on every line below it, and
// could not be read back: it is refused on the way in and kept aside on the way out.
TEST(AppJson, ADocumentNestedTooDeeplyIsNeitherWrittenNorRead) {
  TempDir dir;
  ASSERT_TRUE(write_app_json(dir.path(), "ok.json", nested_arrays(kMaxStateDepth)).ok());
  EXPECT_EQ(read_app_json(dir.path(), "ok.json", nullptr), nested_arrays(kMaxStateDepth));

  dir.write("kept.json", "{}");
  const Status refused = write_app_json(dir.path(), "kept.json", nested_arrays(20000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kStateTooDeep);
  EXPECT_EQ(dir.read("kept.json"), "{}");

  set_kept_file_listener([](const KeptFile&) {});
  dir.write("deep.json", nested_arrays(kMaxStateDepth + 1).dump());
  EXPECT_EQ(read_app_json(dir.path(), "deep.json", json::object()), json::object());
  set_kept_file_listener(nullptr);
  EXPECT_FALSE(fs::exists(dir / "deep.json"));
  EXPECT_EQ(kept_files(dir).count("deep.json"), 1u);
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

TEST(AtomicWrite, ALastLookBeforeReplacingCanStopTheWriteAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto note = dir.write("Note.md", "old");
  // Another program saves the note while the new text is being flushed: the last look sees it.
  const Status stopped = write_file_atomically(note, "new", [&] {
    dir.write("Note.md", "theirs");
    return Status(fail("changed"));
  });
  EXPECT_EQ(stopped.message(), "changed");
  EXPECT_EQ(dir.read(note), "theirs");
  EXPECT_EQ(testing::listing(dir.path()), (std::set<std::string>{"Note.md"}));

  ASSERT_TRUE(write_file_atomically(note, "new", [] { return Status::Ok(); }).ok());
  EXPECT_EQ(dir.read(note), "new");
}

}  // namespace
}  // namespace kestova
