/*
 * Checks how the app state file in a data directory is read and written. Reading unwraps a "state"
 * member if there is one and gives an empty object for content it cannot use. Saving writes
 * indented JSON with sorted keys, and a refused save leaves the previous file as it was.
 */
#include "library/app_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(AppState, GetUnwrapsAMemberNamedState) {
  TempDir dir;
  struct Case {
    const char* file;  // nullptr: no file
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "{}"},
      {"not json", "{}"},
      {R"({"state": {"locale": "de"}})", R"({"locale":"de"})"},
      {R"({"locale": "ja"})", R"({"locale":"ja"})"},
  };
  for (const auto& c : cases) {
    // Keeps the cases independent of their order, since a case without a file needs the previous
    // one gone.
    fs::remove(dir / kAppStateFile);
    if (c.file) dir.write(kAppStateFile, c.file);
    EXPECT_EQ(get_app_state(dir.path()).dump(), c.expected) << (c.file ? c.file : "no file");
  }
}

// The page takes anything but an object for its defaults and saves them: the bytes go aside
// first, and the file is gone from its place.
TEST(AppState, AStateOfAnotherKindIsKeptAsideAndReadAsTheDefaults) {
  // The last two texts are objects, but their "state" member is not. The member decides, so they
  // are put aside as well.
  for (const char* file : {"[1,2,3]", "\"text\"", "null", "true", R"({"other": 1, "state": null})",
                           R"({"state": [1]})"}) {
    TempDir dir;
    dir.write(kAppStateFile, file);
    EXPECT_EQ(get_app_state(dir.path()), json::object()) << file;
    const auto kept = testing::listing(dir.path());
    // A single entry shows that the file was renamed rather than copied, and that no default state
    // was written in its place.
    ASSERT_EQ(kept.size(), 1u) << file;
    EXPECT_TRUE(kept.begin()->starts_with("app-state.json.invalid-")) << *kept.begin();
    EXPECT_EQ(dir.read(*kept.begin()), file);
  }
}

TEST(AppState, SaveWritesTheStateValueSorted) {
  TempDir dir;
  ASSERT_TRUE(save_app_state(dir.path(), json::parse(R"({"zeta": 1, "alpha": 2})")).ok());
  EXPECT_EQ(dir.read(kAppStateFile), "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}");

}

TEST(AppState, SaveRefusesAStateThatIsNotAnObject) {
  TempDir dir;
  dir.write(kAppStateFile, "{\"kept\": true}");
  for (const json& state : {json("text"), json::array({1, 2}), json(nullptr), json(true)}) {
    const Status s = save_app_state(dir.path(), state);
    EXPECT_EQ(s.message(), kAppStateNotAnObject) << state.dump();
    EXPECT_EQ(dir.read(kAppStateFile), "{\"kept\": true}");
  }
}

TEST(AppState, SaveRefusesAStateNestedTooDeeply) {
  TempDir dir;
  dir.write(kAppStateFile, "{\"kept\": true}");
  // The arrays alone are one level over the limit, so the case holds whether or not the enclosing
  // object is counted.
  const std::string deep =
      std::string(kMaxStateDepth + 1, '[') + std::string(kMaxStateDepth + 1, ']');
  const Status s = save_app_state(dir.path(), json::parse("{\"a\": " + deep + "}"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), kStateTooDeep);
  EXPECT_EQ(dir.read(kAppStateFile), "{\"kept\": true}");
}

}  // namespace
}  // namespace kestova
