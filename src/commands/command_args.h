// Taking a command's arguments out of a call. Each command declares up to four arguments, in
// the order they are taken: `app` and `window` come from the calling webview, the library
// (`paths`) and `watchState` from the shell's managed state, and `request`, `source`, `darkMode`
// and `locale` from the page's arguments object (the page can never supply the first four; members
// the command does not declare are ignored). The first argument that cannot be taken rejects the
// call with the exact text the page is shown; later ones are not looked at.
//
// Functions of the call alone (take_args moves out the members it takes); safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/result.h"
#include "commands/dispatch.h"
#include "library/records.h"

namespace kestova {

enum class Arg : uint8_t {
  kNone,  // fills the unused slots of an ArgList
  kApp,
  kWindow,
  kLibrary,  // the LibraryContext, under the key "paths" (the key its messages have always named)
  kWatchState,
  kRequest,                // any JSON value, kept whole
  kAttachmentRequest,      // `request` decoded into an AttachmentRequest
  kAttachmentCopyRequest,  // `request` decoded into an AttachmentCopyRequest
  kSource,                 // a JSON string
  kDarkMode,               // a JSON boolean
  kLocale,                 // a JSON string
};

// A command's declared arguments in order, padded with kNone.
using ArgList = std::array<Arg, 4>;

// The key an argument is taken under: "app", "window", "paths", "watchState", "request",
// "source", "darkMode" or "locale".
std::string_view arg_key(Arg arg);

// The taken arguments; only those the command declares are set. `app` and `window` are the
// shell's and are passed on as they came.
struct CommandArgs {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<WindowHandle> window;
  std::shared_ptr<LibraryContext> library;
  std::shared_ptr<SyncEngine> sync_engine;  // with `library`
  std::shared_ptr<WatchState> watch_state;
  json request;
  AttachmentRequest attachment;
  AttachmentCopyRequest attachment_copy;
  std::string source;
  bool dark_mode = false;
  std::string locale;
};

// Takes `args` in order into `out`, moving the page-supplied values out of `call.args` (a
// note's text is not copied); the call is read once. Fails with
//   "state not managed for field `{key}` on command `{command}`. You must call `.manage()`
//    before using this command" when the library or `watchState` is not registered, and
//   "invalid args `{key}` for command `{command}`: {detail}" when a page-supplied argument is
//    absent ("command {command} missing required key {key}"), carried as raw bytes, of the
//    wrong JSON type, or a typed request that does not decode (details below).
Status take_args(std::string_view command, const ArgList& args, CommandCall& call,
                 const ManagedState& state, CommandArgs& out);

// The typed requests from a `request` value, with the bare detail on failure:
// - an object: members visited in key order, a field member that is not a string stops with
//   "invalid type: {found}, expected a string"; then the first missing field in declaration
//   order gives "missing field `{field}`"; other members are ignored;
// - an array: element i is field i, each must be a string when taken; too short gives
//   "invalid length {n}, expected struct AttachmentRequest with 2 elements" (3 for the copy
//   request), too long "invalid length {n}, expected fewer elements in array";
// - anything else: "invalid type: {found}, expected struct AttachmentRequest" (or
//   AttachmentCopyRequest).
Result<AttachmentRequest> decode_attachment_request(const json& value);
Result<AttachmentCopyRequest> decode_attachment_copy_request(const json& value);

// How a found value is named in "invalid type" details: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"text\"", "sequence" or "map".
std::string describe_json_value(const json& value);

}  // namespace kestova
