/*
 * Checks the text protocol between page and shell in both directions, and the script that carries
 * it. Incoming JSON becomes a kind, name, args and token, or one fixed error; outgoing values and
 * errors become envelopes. The script is only searched as text here, not run.
 */
#include <gtest/gtest.h>

#include "shell/bridge_message.h"
#include "shell/bridge_script.h"

namespace kestova {
namespace {

TEST(BridgeMessage, ReadsEachKind) {
  auto invoke = parse_bridge_message(
      R"({"kind":"invoke","name":"get_trees","args":{"request":{"a":1}},"token":"t1"})");
  ASSERT_TRUE(invoke.ok());
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::kInvoke);
  EXPECT_EQ(invoke->name, "get_trees");
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
  // commas, since braces do not protect them.
  EXPECT_EQ(invoke->args, (nlohmann::json{{"request", {{"a", 1}}}}));
  EXPECT_EQ(invoke->token, "t1");

  // An empty token still parses, as it is a string; a missing or null one is refused in the next
  // test.
  auto module = parse_bridge_message(R"({"kind":"module","name":"plugin:dialog|open","token":""})");
  ASSERT_TRUE(module.ok());
  EXPECT_EQ(module->kind, BridgeMessage::Kind::kModule);
  EXPECT_EQ(module->args, nlohmann::json::object());  // missing args: the empty object

  // This kind needs no name, while an invoke without one is refused.
  EXPECT_TRUE(parse_bridge_message(R"({"kind":"painted","token":"t"})").ok());
  EXPECT_EQ(parse_bridge_message(R"({"kind":"listen","name":"notes:x","token":"t"})")->kind,
            BridgeMessage::Kind::kListen);
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  for (const char* text : {
           "",
           "[]",
           "not json",
           R"({"kind":"invoke","name":"x"})",            // no token
           R"({"kind":"invoke","token":"t"})",           // no name
           R"({"kind":"invoke","name":7,"token":"t"})",  // name not a string
           R"({"kind":"eval","name":"x","token":"t"})",  // unknown kind
           R"({"kind":"invoke","name":"x","token":null})",
       }) {
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.message(), "Invalid bridge message.") << text;
  }
}

TEST(BridgeMessage, RepliesAreJsonEnvelopes) {
  // The value goes in as JSON text and is embedded as JSON, not as a quoted string. Comparing
  // parsed objects leaves key order and spacing out of it.
  EXPECT_EQ(nlohmann::json::parse(bridge_reply_value(R"([{"a":true}])")),
            (nlohmann::json{{"ok", true}, {"value", {{{"a", true}}}}}));
  EXPECT_EQ(nlohmann::json::parse(bridge_reply_error("Command \"x\" not found\n")),
            (nlohmann::json{{"ok", false}, {"error", "Command \"x\" not found\n"}}));
  // Ill-formed UTF-8 in a message still gives valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(bridge_reply_error("bad \xff byte")));
}

TEST(BridgeScript, CarriesTheTokenAndRefusesOneThatCouldEscape) {
  const std::string script = bridge_user_script("abc123", false);
  EXPECT_NE(script.find("const TOKEN = 'abc123';"), std::string::npos);
  EXPECT_NE(script.find("const REPORT_FIRST_PAINT = false;"), std::string::npos);
  EXPECT_NE(script.find("'__KESTOVA__'"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  EXPECT_NE(bridge_user_script("abc", true).find("REPORT_FIRST_PAINT = true;"), std::string::npos);
  // The token stands between single quotes in the script, so a quote would end the literal early
  // and a backslash would escape what follows. Such a token yields no script at all.
  EXPECT_EQ(bridge_user_script("a'b", false), "");
  EXPECT_EQ(bridge_user_script("a\\b", false), "");
}

}  // namespace
}  // namespace kestova
