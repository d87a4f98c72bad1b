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
      {R"({"other": 1, "state": null})", "null"},
      {R"({"locale": "ja"})", R"({"locale":"ja"})"},
      {"[1]", "[1]"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / kAppStateFile);
    if (c.file) dir.write(kAppStateFile, c.file);
    EXPECT_EQ(get_app_state(dir.path()).dump(), c.expected) << (c.file ? c.file : "no file");
  }
}

TEST(AppState, SaveWritesTheStateValueSorted) {
  TempDir dir;
  ASSERT_TRUE(save_app_state(dir.path(), json::parse(R"({"zeta": 1, "alpha": 2})")).ok());
  EXPECT_EQ(dir.read(kAppStateFile), "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}");

  ASSERT_TRUE(save_app_state(dir.path(), json::array({true})).ok());
  EXPECT_EQ(get_app_state(dir.path()), json::array({true}));

  ASSERT_TRUE(save_app_state(dir.path(), nullptr).ok());
  EXPECT_EQ(dir.read(kAppStateFile), "null");
}

TEST(AppState, SaveRefusesAStateNestedTooDeeply) {
  TempDir dir;
  dir.write(kAppStateFile, "{\"kept\": true}");
  const std::string deep =
      std::string(kMaxStateDepth + 1, '[') + std::string(kMaxStateDepth + 1, ']');
  const Status s = save_app_state(dir.path(), json::parse(deep));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), kStateTooDeep);
  EXPECT_EQ(dir.read(kAppStateFile), "{\"kept\": true}");
}

}  // namespace
}  // namespace kestova
