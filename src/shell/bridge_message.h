// The messages between the page's bridge object and the shell. The user script (bridge_script.h)
// sends every call as the JSON text of one object {kind, name, args, token} through the script
// message handler "kestova" and receives the JSON text of {ok: true, value} or {ok: false,
// error}; a call rejects with the plain error string. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kestova {

inline constexpr char kBridgeHandlerName[] = "kestova";

struct BridgeMessage {
  enum class Kind {
    kInvoke,    // an application command: name, args
    kListen,    // subscribe to an event: name
    kUnlisten,  // cancel one subscription: name
    kModule,    // a module operation: name is its key "plugin:<module>|<command>", args
    kPainted,   // first paint, reported only when the shell asked for it (benchmarks)
  };
  Kind kind = Kind::kInvoke;
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string token;
};

// Reads one message. "Invalid bridge message." when the text is not such an object (unknown
// kind, name not a string, a token missing). A missing `args` is the empty object.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The reply texts. `json_text` must be one valid JSON value; it is embedded as it is.
std::string bridge_reply_value(std::string_view json_text);
std::string bridge_reply_error(std::string_view message);

// The key the permission layer checks for a subscription message.
inline constexpr char kListenKey[] = "plugin:event|listen";
inline constexpr char kUnlistenKey[] = "plugin:event|unlisten";

}  // namespace kestova
