/*
 * Pins down how a named value is found in a command's JSON request, which may hold it at the top
 * level or inside nested "request" and "args" objects. An object's own key wins, then whatever
 * lies under its "request", then under its "args". The string readers refuse an absent or
 * non-string value with a message naming the key, while the plain lookup hands back a pointer that
 * is null when nothing is found.
 */
#include "commands/request_lookup.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(RequestString, FindsTheFirstValueAlongTheWrappers) {
  struct Case {
    const char* request;
    const char* expected;  // nullptr: "Missing filePath request value."
  };
  // In the "/ra" row the search finishes the outer "request", its inner "args" included, before it
  // turns to the outer "args" with "/a". An empty string counts as found.
  const Case cases[] = {
      {R"({"filePath": "/x"})", "/x"},
      {R"({"request": {"filePath": "/x"}})", "/x"},
      {R"({"args": {"request": {"filePath": "/x"}}})", "/x"},
      {R"({"request": {"other": 1}, "args": {"filePath": "/y"}})", "/y"},
      {R"({"filePath": "/top", "request": {"filePath": "/inner"}})", "/top"},
      {R"({"request": {"filePath": "/r"}, "args": {"filePath": "/a"}})", "/r"},
      {R"({"request": {"args": {"filePath": "/ra"}}, "args": {"filePath": "/a"}})", "/ra"},
      {R"({"filePath": ""})", ""},
      // The first value found decides, even when a deeper wrapper holds a string.
      {R"({"filePath": 3, "request": {"filePath": "/x"}})", nullptr},
      {R"({"request": {"filePath": null}, "args": {"filePath": "/x"}})", nullptr},
      {R"({"other": "/x"})", nullptr},
      {R"(["filePath"])", nullptr},
      {R"({"request": "filePath"})", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = request_string(json::parse(c.request), "filePath");
    if (c.expected == nullptr) {
      ASSERT_FALSE(got.ok()) << c.request;
      EXPECT_EQ(got.message(), "Missing filePath request value.") << c.request;
    } else {
      ASSERT_TRUE(got.ok()) << c.request;
      EXPECT_EQ(*got, c.expected) << c.request;
    }
  }
}

TEST(RequestValue, ReturnsAnyJsonType) {
  const json request = json::parse(R"({"args": {"request": {"paths": ["/a", "/b"]}}})");
  ASSERT_NE(find_request_value(request, "paths"), nullptr);
  EXPECT_EQ(*find_request_value(request, "paths"), json::array({"/a", "/b"}));
  EXPECT_EQ(find_request_value(request, "missing"), nullptr);
  // The outermost object has no "request" key, only "args", so a lookup that must start at
  // "request" finds nothing.
  EXPECT_EQ(find_nested_request_value(request, "paths", "request"), nullptr);
}

// Wrappers nested far deeper than a call stack could follow are still searched to the end.
TEST(RequestValue, DeepWrappersAreSearchedWithoutExhaustingTheStack) {
  constexpr int kDepth = 200000;
  json request = json::object();
  json* inner = &request;
  // Indexing a null value turns it into an object, so each step adds one level: args, request,
  // request, args and so on.
  for (int i = 0; i < kDepth; ++i) inner = &(*inner)[i % 3 == 0 ? "args" : "request"];
  (*inner)["filePath"] = "/deep";
  const auto found = request_string(request, "filePath");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "/deep");
  EXPECT_EQ(request_string(request, "missing").message(), "Missing missing request value.");
}

// Taking a string moves it out, so a long text keeps the buffer it arrived in.
TEST(RequestString, TakingMovesTheStringOut) {
  json request = {{"args", {{"content", std::string(4096, 'x')}}}};
  // The address is noted before the take. 4096 characters exceed the string's inline storage, so a
  // move keeps this heap buffer and a copy could not.
  const char* buffer = request["args"]["content"].get_ref<const std::string&>().data();
  const auto taken = take_request_string(request, "content");
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->data(), buffer);
  EXPECT_EQ(take_request_string(request, "other").message(), "Missing other request value.");
}

}  // namespace
}  // namespace kestova
