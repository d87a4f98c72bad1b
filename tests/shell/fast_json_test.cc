/*
 * Holds parse_json_quickly to the general nlohmann parser, which serves as the reference, so no
 * expected values are written down. Both results are turned into text by twin helpers and
 * compared, first over a fixed table and then over thousands of randomly damaged messages.
 */
#include "shell/fast_json.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestova {
namespace {

using nlohmann::json;

// What the general parser makes of `text`, as a string to compare.
std::string general(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  const json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? "(discarded)"
                              : value.dump(-1, ' ', false, json::error_handler_t::ignore);
}

// Dumped text keeps integers and floats apart: 1e3 prints as 1000.0, the integer as 1000.
// "(discarded)" cannot be mistaken for a dumped value, as no JSON text starts with a parenthesis.
std::string quick(std::string_view text) {
  const json value = parse_json_quickly(text);
  return value.is_discarded() ? "(discarded)"
                              : value.dump(-1, ' ', false, json::error_handler_t::ignore);
}

// The quick reader answers what the general parser answers, for every kind of text, good or bad.
TEST(FastJson, AgreesWithTheGeneralParser) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // A note's text: escapes all through it, and backslashes before its closing quote.
  std::string escaped_note = "{\"content\":\"";
  for (int line = 0; line < 2000; ++line) escaped_note += "Ünï \\\"quoted\\\" \\\\ line\\n";
  // The content ends in an escaped backslash followed by the real closing quote. A reader that
  // looked only at the one byte before the quote would take it as escaped and run on into "next".
  escaped_note += "\\\\\",\"next\":\"\\\"\"}";
  const std::string cases[] = {
      R"({"kind":"invoke","token":"t","name":"write_file","args":{"request":{"filePath":"/a.md","content":"# A\n"}}})",
      R"( {"a" : [1, -2, 3.5, 1e3, 18446744073709551615, -9223372036854775808, true, false, null]} )",
      R"({"a":1,"a":2})",
      R"("caf\u00e9 \ud83d\ude00 \" \\ \/ \b \f \n \r \t")",
      "\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80 plain ASCII beyond eight bytes\"",
      R"({"long":"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"})",
      "[]",
      "{}",
      "[[]]",
      "0",
      "-0",
      "\"\"",
      deep,
      escaped_note,
      // Refused by both.
      "",
      " ",
      "[1,]",
      "{\"a\":}",
      "{\"a\" 1}",
      "[01]",
      "[1.]",
      "[-]",
      "tru",
      "nulll",
      "[1] [2]",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"unterminated",
      "\"tab\there\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE6\xBC\"",
      "\xEF\xBB\xBF[1]",
      "{\"a\":1",
      "[1 2]",
      "{1:2}",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(quick(text), general(text)) << text.substr(0, 60);
  }
}

// Random damage to a message: whatever the bytes, both answer alike.
TEST(FastJson, AgreesOnDamagedMessages) {
  const std::string message =
      "{\"kind\":\"invoke\",\"token\":\"x\",\"args\":{\"request\":{\"content\":\"a\\\"b\\\\c\\n "
      "\xC3\xA9\xE6\xBC\xA2 \\u00e9\\ud83d\\ude00 plain text long enough for "
      "words\",\"n\":[1,2.5,-3e2]}}}";
  static constexpr char kInserted[] = "\"\\{}[],:u0e\x80\xC3 ";
  // The fixed seed and plain remainders give the same texts on every run and with every standard
  // library; the library's distributions would not promise that.
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::string text = message;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      // The text cannot become empty here, which would make this a division by zero: at most three
      // bytes are erased from a much longer message.
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          // The size less one leaves out the literal's terminating zero, so one of the 14 listed
          // bytes is inserted.
          text.insert(at, 1, kInserted[random() % (sizeof kInserted - 1)]);
      }
    }
    ASSERT_EQ(quick(text), general(text)) << text;
  }
}

}  // namespace
}  // namespace kestova
