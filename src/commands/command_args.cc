/*
 * Turns the argument list a command declares into a filled CommandArgs, or into the one message
 * that rejects the call. take_args walks the list in order, copies the shell's own pointers itself
 * and passes the other kinds to take_page_arg, which finds the member in the call and moves or
 * decodes it into its slot. The two typed requests share decode_fields and differ only in the
 * field list they give it. Inner helpers return a bare detail; take_args alone puts the "invalid
 * args" prefix in front, so a helper that added it too would double it.
 */
#include "commands/command_args.h"

#include <utility>
#include <vector>

#include "commands/results.h"

namespace kestova {
namespace {

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

struct Field {
  std::string_view name;
  std::string* target;
};

// Fills the string fields of a typed request from an object or an array.
Status decode_fields(const json& value, std::string_view struct_name,
                     const std::vector<Field>& fields) {
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // `json` keeps members in byte order of their keys, the order they are visited in.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].name) continue;
        // This loop ends before missing fields are looked for, so a type error wins: {"source": 5}
        // fails with "invalid type: integer `5`, expected a string", not with the missing
        // `notePath`.
        if (!it->is_string()) return fail(invalid_type(*it, "a string"));
        *fields[i].target = it->get<std::string>();
        seen[i] = true;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
    }
    return Status::Ok();
  }
  if (value.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // The length is checked only when element i is needed, so earlier elements are judged first:
      // with two fields, [1] fails on the type of element 0, while ["a"] passes it and fails at i
      // = 1 with length 1.
      if (i >= value.size()) {
        return fail(invalid_length(value.size(), "struct " + std::string(struct_name) + " with " +
                                                     std::to_string(fields.size()) + " elements"));
      }
      if (!value[i].is_string()) return fail(invalid_type(value[i], "a string"));
      *fields[i].target = value[i].get<std::string>();
    }
    if (value.size() > fields.size()) {
      return fail(invalid_length(value.size(), "fewer elements in array"));
    }
    return Status::Ok();
  }
  return fail(invalid_type(value, "struct " + std::string(struct_name)));
}

std::string invalid_args(std::string_view key, std::string_view command,
                         const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + detail;
}

// The member `key` of the page's arguments object, or the detail of why there is none.
Result<json*> page_member(CommandCall& call, std::string_view command, std::string_view key) {
  if (!call.args) {
    return fail("command " + std::string(command) + " expected a value for key " +
                std::string(key) + " but the IPC call used a bytes payload");
  }
  // An arguments value that is not an object, such as an array, falls through to the missing-key
  // text.
  if (call.args->is_object()) {
    const auto it = call.args->find(key);
    // Points into `call.args`, so it holds only while that object is left in place; the caller
    // moves the value out through it.
    if (it != call.args->end()) return &*it;
  }
  return fail("command " + std::string(command) + " missing required key " + std::string(key));
}

// Takes one page-supplied argument into `out`, moving it out of the call; the bare detail on
// failure.
Status take_page_arg(Arg arg, std::string_view command, CommandCall& call, CommandArgs& out) {
  const auto member = page_member(call, command, arg_key(arg));
  if (!member.ok()) return member.error();
  json& value = **member;
  switch (arg) {
    case Arg::kRequest:
      // The moved-from member stays in the object as null, so a list with another request kind
      // after this one, under the same key, would find null there.
      out.request = std::move(value);
      return Status::Ok();
    case Arg::kAttachmentRequest: {
      auto decoded = decode_attachment_request(value);
      if (!decoded.ok()) return decoded.error();
      out.attachment = std::move(*decoded);
      return Status::Ok();
    }
    case Arg::kAttachmentCopyRequest: {
      auto decoded = decode_attachment_copy_request(value);
      if (!decoded.ok()) return decoded.error();
      out.attachment_copy = std::move(*decoded);
      return Status::Ok();
    }
    case Arg::kSource:
    case Arg::kLocale:
      // get_ref throws when the stored type differs, so the string check has to come first.
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      (arg == Arg::kSource ? out.source : out.locale) = std::move(value.get_ref<std::string&>());
      return Status::Ok();
    case Arg::kDarkMode:
      if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
      out.dark_mode = value.get<bool>();
      return Status::Ok();
    default:
      return Status::Ok();
  }
}

}  // namespace

std::string_view arg_key(Arg arg) {
  switch (arg) {
    case Arg::kNone:
      return "";
    case Arg::kApp:
      return "app";
    case Arg::kWindow:
      return "window";
    case Arg::kLibrary:
      return "paths";
    case Arg::kWatchState:
      return "watchState";
    case Arg::kRequest:
    case Arg::kAttachmentRequest:
    case Arg::kAttachmentCopyRequest:
      return "request";
    case Arg::kSource:
      return "source";
    case Arg::kDarkMode:
      return "darkMode";
    case Arg::kLocale:
      return "locale";
  }
  return "";
}

Status take_args(std::string_view command, const ArgList& args, CommandCall& call,
                 const ManagedState& state, CommandArgs& out) {
  const auto not_managed = [&](Arg arg) {
    return fail("state not managed for field `" + std::string(arg_key(arg)) + "` on command `" +
                std::string(command) + "`. You must call `.manage()` before using this command");
  };
  for (const Arg arg : args) {
    switch (arg) {
      case Arg::kNone:
        break;
      case Arg::kApp:
        out.app = call.app;
        break;
      case Arg::kWindow:
        out.window = call.window;
        break;
      case Arg::kLibrary:
        if (!state.library) return not_managed(arg);
        out.library = state.library;
        // The engine has no Arg or key of its own: a command that needs it declares kLibrary, and
        // only the library is tested for null.
        out.sync_engine = state.sync_engine;
        break;
      case Arg::kWatchState:
        if (!state.watch_state) return not_managed(arg);
        out.watch_state = state.watch_state;
        break;
      default: {
        const Status taken = take_page_arg(arg, command, call, out);
        // With a valid `source` and `darkMode` set to 1, `render_pikchr` gets "invalid args
        // `darkMode` for command `render_pikchr`: invalid type: integer `1`, expected a boolean".
        // What earlier arguments put into `out` stays there.
        if (!taken.ok()) return fail(invalid_args(arg_key(arg), command, taken.message()));
      }
    }
  }
  return Status::Ok();
}

Result<AttachmentRequest> decode_attachment_request(const json& value) {
  AttachmentRequest request;
  // The order of this list is the layout of the array form: ["a.md", "b.png"] sets note_path to
  // "a.md" and source to "b.png". The targets lie in a local that is returned only on success, so
  // a half-filled request does not get out.
  const Status decoded = decode_fields(
      value, "AttachmentRequest", {{"notePath", &request.note_path}, {"source", &request.source}});
  if (!decoded.ok()) return fail(decoded.message());
  return request;
}

Result<AttachmentCopyRequest> decode_attachment_copy_request(const json& value) {
  AttachmentCopyRequest request;
  const Status decoded = decode_fields(value, "AttachmentCopyRequest",
                                       {{"notePath", &request.note_path},
                                        {"sourcePath", &request.source_path},
                                        {"folderName", &request.folder_name}});
  if (!decoded.ok()) return fail(decoded.message());
  return request;
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // The JSON parser stores non-negative integers as unsigned, so this case is what lets
    // 18446744073709551615 print in full; int64_t could not hold it.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: {
      // Marked as fractional even when whole, so "1.0" is not described as "1".
      std::string text = shortest_double(value.get<double>());
      // "3" becomes "3.0"; 'e' leaves an exponent form such as "1e+21" alone, and 'n' does the
      // same for "nan" and "inf".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + quoted_json_string(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

}  // namespace kestova
