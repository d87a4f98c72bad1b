/*
 * Turns the JSON text of remote records into typed folder, asset and note payloads, spots deletion
 * records, and joins relative paths onto a root. The payload readers share one pipeline:
 * read_fields parses the text and puts values into slots in Shape order, then read_item and
 * string_field check their types and move the strings out. A payload may be an object with named
 * fields or an array with fields by position. Problems come back as failed Results with a message,
 * and the first one found ends the read.
 */
#include "download/remote_payloads.h"

#include <array>
#include <set>
#include <span>
#include <vector>

#include "base/json_file.h"

namespace kestova {

namespace {

// The JSON kind of a value as the readers' errors name it.
std::string kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The fields of one payload type in order; `required` of them must be present.
struct Shape {
  const char* name;  // "struct RemoteFolderPayload"
  // A view, not a copy, so the array behind it must outlive the Shape; the constexpr arrays below
  // do.
  std::span<const char* const> fields;
  size_t required;
};

constexpr std::array<const char*, 3> kItemFields = {"id", "workspaceId", "relativePath"};
constexpr std::array<const char*, 5> kNoteFields = {"id", "workspaceId", "relativePath", "content",
                                                    "conflict"};
constexpr Shape kFolderShape{"struct RemoteFolderPayload", kItemFields, 3};
// `required` counts from the front, so an optional field has to sit at the end. Here 4 of 5 leaves
// `conflict` as the one that may be absent.
constexpr Shape kNoteShape{"struct RemoteNotePayload", kNoteFields, 4};
constexpr Shape kAssetShape{"struct RemoteAssetPayload", kItemFields, 3};

bool is_field(const Shape& shape, const std::string& key) {
  for (const char* field : shape.fields) {
    if (key == field) return true;
  }
  return false;
}

// The field values of the payload in field order (absent: nothing), after the checks that do
// not depend on a field's type.
// The payload's other members go to `rest` when it is given (an array payload has none).
Result<std::vector<std::optional<json>>> read_fields(const Shape& shape, std::string_view text,
                                                     json* rest = nullptr) {
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  // The parser keeps just the last value of a repeated key, so repeats have to be noticed while
  // parsing. At depth 1 the keys belong to the top-level object. Repeats of names outside the
  // shape are let through.
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_field(shape, key) && !seen.insert(key).second && !duplicate) duplicate = key;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text, watch);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  std::vector<std::optional<json>> out(shape.fields.size());
  if (value.is_object()) {
    // Only a top-level object's keys were watched; an array's objects are nested deeper.
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      const auto it = value.find(shape.fields[i]);
      // An explicit null still fills the slot. `"id": null` therefore passes the missing-field
      // check and fails later in string_field as an invalid type.
      if (it != value.end()) out[i] = std::move(*it);
    }
    for (size_t i = 0; i < shape.required; ++i) {
      if (!out[i]) return fail(std::string("missing field `") + shape.fields[i] + "`");
    }
    if (rest != nullptr) *rest = std::move(value);
    return out;
  }
  if (value.is_array()) {
    const size_t count = value.size();
    // Position decides the field, so a note array may hold 4 or 5 elements; with 4 the `conflict`
    // slot stays empty. Three elements give "invalid length 3", with the full count of 5 as the
    // expected one.
    if (count < shape.required) {
      return fail("invalid length " + std::to_string(count) + ", expected " + shape.name +
                  " with " + std::to_string(shape.fields.size()) + " elements");
    }
    if (count > shape.fields.size()) {
      return fail("trailing characters: invalid length " + std::to_string(count) + ", expected " +
                  shape.name + " with " + std::to_string(shape.fields.size()) + " elements");
    }
    for (size_t i = 0; i < count; ++i) out[i] = std::move(value[i]);
    return out;
  }
  return fail("invalid type: " + kind_name(value) + ", expected " + shape.name);
}

// Moves the text out of the slot, so read a slot once. The slot must be filled: callers pass
// indexes below `required`, which read_fields has already ensured are present.
Result<std::string> string_field(const Shape& shape, size_t index, std::optional<json>& value) {
  if (!value->is_string()) {
    return fail("invalid type: " + kind_name(*value) + ", expected a string for field `" +
                shape.fields[index] + "`");
  }
  return std::move(value->get_ref<std::string&>());
}

// The three string fields every reader shares.
template <class Payload>
Result<Payload> read_item(const Shape& shape, std::vector<std::optional<json>>& fields) {
  Payload out;
  // The order must match the first three names of the shape's field list, since slots are paired
  // with targets by index.
  std::string* targets[] = {&out.id, &out.workspace_id, &out.relative_path};
  for (size_t i = 0; i < 3; ++i) {
    auto text = string_field(shape, i, fields[i]);
    if (!text.ok()) return text.error();
    *targets[i] = std::move(*text);
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> parse_remote_sync_record(const CloudRecord& record) {
  const json payload = json::parse(record.payload_json, nullptr, false);
  if (payload.is_discarded()) {
    // The first parse reports failure without a reason. Parsing the same text again with
    // exceptions on yields the message for the error.
    try {
      [[maybe_unused]] const json again = json::parse(record.payload_json);
    } catch (const json::exception& e) {
      return fail(std::string(kInvalidSyncRecord) + e.what());
    }
  }
  return deleted_entity_id(payload, record);
}

// Gives the id of the deleted entity, or nothing when the payload is not a deletion. Only a
// boolean true counts, so `"isDeleted": 1` or `"true"` means not deleted. Without a string `id` in
// the payload, the record's own entity id is used.
std::optional<std::string> deleted_entity_id(const json& payload, const CloudRecord& record) {
  if (!payload.is_object()) return std::nullopt;
  const auto deleted = payload.find("isDeleted");
  if (deleted == payload.end() || !deleted->is_boolean() || !deleted->get<bool>()) {
    return std::nullopt;
  }
  const auto id = payload.find("id");
  if (id != payload.end() && id->is_string()) return id->get<std::string>();
  return record.entity_id;
}

Result<RemoteFolderPayload> read_remote_folder_payload(std::string_view text) {
  auto fields = read_fields(kFolderShape, text);
  if (!fields.ok()) return fields.error();
  return read_item<RemoteFolderPayload>(kFolderShape, *fields);
}

Result<RemoteAssetPayload> read_remote_asset_payload(std::string_view text) {
  auto fields = read_fields(kAssetShape, text);
  if (!fields.ok()) return fields.error();
  return read_item<RemoteAssetPayload>(kAssetShape, *fields);
}

Result<RemoteNotePayload> read_remote_note_payload(std::string_view text) {
  // Stays null when the payload is an array, because read_fields fills it for objects alone.
  json rest;
  auto fields = read_fields(kNoteShape, text, &rest);
  if (!fields.ok()) return fields.error();
  auto note = read_item<RemoteNotePayload>(kNoteShape, *fields);
  if (!note.ok()) return note.error();
  note->rest = std::move(rest);
  auto content = string_field(kNoteShape, 3, (*fields)[3]);
  if (!content.ok()) return content.error();
  note->content = std::move(*content);
  const auto& conflict = (*fields)[4];
  // An absent conflict and an explicit null are treated alike: the note's conflict is left as
  // constructed. Any other value must convert, or the whole note is refused.
  if (conflict && !conflict->is_null()) {
    note->conflict = note_conflict_from_json(*conflict);
    if (!note->conflict) {
      return fail("invalid value: " + kind_name(*conflict) +
                  ", expected a stored note conflict for field `conflict`");
    }
  }
  return note;
}

// Builds the path from text alone, one segment at a time, without consulting the disk. For
// "notes/a.md" the first slash is at 5, giving "notes", then the search resumes at 6 and gives
// "a.md". An empty input yields the root itself if `allow_root` is set.
Result<fs::path> resolve_workspace_relative_path(const fs::path& root, std::string_view relative,
                                                 bool allow_root) {
  if (relative.empty()) {
    if (allow_root) return root;
    return fail(kMissingRelativePath);
  }
  fs::path out = root;
  size_t start = 0;
  while (true) {
    const size_t slash = relative.find('/', start);
    const std::string_view segment =
        relative.substr(start, slash == std::string_view::npos ? relative.npos : slash - start);
    // The empty-segment test also refuses a leading slash, a doubled slash and a trailing one:
    // "a/" leaves start at 2, the end of the text, so the last segment is empty. Backslashes are
    // refused because some platforms treat them as separators, which would hide further segments
    // inside this one.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos ||
        // A NUL would cut the name short where the system reads it ("..\0" becomes "..").
        segment.find('\0') != std::string_view::npos) {
      return fail(kUnsafeRelativePath);
    }
    out /= fs::path(std::string(segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace kestova
