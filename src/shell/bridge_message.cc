/*
 * Turns one request text into a typed message and builds the two reply texts. The parser checks
 * the object, its kind and its token, then the name, and gives the same error for every refusal.
 */
#include "shell/bridge_message.h"

#include "shell/fast_json.h"

namespace kestova {

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  const Error invalid = fail("Invalid bridge message.");
  // A note rides in `args` whole: the quick reader and the moves below copy it about once.
  auto doc = parse_json_quickly(text);
  if (!doc.is_object()) return invalid;
  const auto kind = doc.find("kind");
  const auto token = doc.find("token");
  if (kind == doc.end() || !kind->is_string() || token == doc.end() || !token->is_string()) {
    return invalid;
  }
  BridgeMessage message;
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "invoke") {
    message.kind = BridgeMessage::Kind::kInvoke;
  } else if (k == "listen") {
    message.kind = BridgeMessage::Kind::kListen;
  } else if (k == "unlisten") {
    message.kind = BridgeMessage::Kind::kUnlisten;
  } else if (k == "module") {
    message.kind = BridgeMessage::Kind::kModule;
  } else if (k == "painted") {
    message.kind = BridgeMessage::Kind::kPainted;
  } else {
    return invalid;
  }
  message.token = token->get<std::string>();
  // A painted message needs no name; one that is sent is ignored.
  if (message.kind != BridgeMessage::Kind::kPainted) {
    const auto name = doc.find("name");
    if (name == doc.end() || !name->is_string()) return invalid;
    message.name = name->get<std::string>();
  }
  // Moved out of the local document, which nothing reads afterwards. Any JSON type passes here, so
  // the receiver of `args` must check its shape.
  if (const auto args = doc.find("args"); args != doc.end()) message.args = std::move(*args);
  return message;
}

std::string bridge_reply_value(std::string_view json_text) {
  std::string reply = R"({"ok":true,"value":)";
  reply += json_text;
  reply += '}';
  return reply;
}

std::string bridge_reply_error(std::string_view message) {
  // Without the replace handler, dump() throws on invalid UTF-8, and an error text with a stray
  // byte would produce no reply.
  return nlohmann::json{{"ok", false}, {"error", std::string(message)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestova
