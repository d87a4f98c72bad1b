#include "commands/request_lookup.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(RequestString, FindsTheFirstValueAlongTheWrappers) {
  struct Case {
    const char* request;
    const char* expected;  // nullptr: "Missing filePath request value."
  };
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
  EXPECT_EQ(find_request_value(request, "paths").value(), json::array({"/a", "/b"}));
  EXPECT_FALSE(find_request_value(request, "missing").has_value());
  EXPECT_FALSE(find_nested_request_value(request, "paths", "request").has_value());
}

}  // namespace
}  // namespace kestova
