/*
 * Pulls typed arguments out of a command's JSON request by key, moving strings out instead of
 * copying them. The decoders with two values for notes and folders open the first at once and
 * return its failure, but store the second as an unopened Result, so a body meets that failure
 * only when it reads the field. Taking a string leaves an empty one behind in the request, so a
 * key must be taken just once. The decoders share no state, and the telemetry choice alone is read
 * without moving anything.
 */
#include "commands/requests.h"

#include "base/base64.h"
#include "commands/request_lookup.h"

namespace kestova {

Result<std::string> request_text(json request, std::string_view key) {
  return take_request_string(request, key);
}

// Unlike request_text, this accepts a value of any JSON type: a null under the key is found and
// returned as null, and only an absent key is a failure.
Result<json> request_member(json request, std::string_view key) {
  json* value = find_request_value(request, key);
  if (value == nullptr) return missing_request_value(key);
  return std::move(*value);
}

Result<WriteFileRequest> decode_write_file_request(json request) {
  auto file_path = take_request_string(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  WriteFileRequest decoded{std::move(*file_path), take_request_string(request, "content")};
  // null reads as absent: the page's "nothing known" may come either way.
  if (const json* expected = find_request_value(request, "expectedContent");
      expected != nullptr && !expected->is_null()) {
    // A non-null value that is not a string, such as 5, stores the "Missing expectedContent"
    // failure here, so it is not mistaken for an absent one. The first match decides: a null at
    // the top level hides a string inside a wrapper.
    decoded.expected_content = take_request_string(request, "expectedContent");
  }
  return decoded;
}

Result<RenameNoteRequest> decode_rename_note_request(json request) {
  auto file_path = take_request_string(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return RenameNoteRequest{std::move(*file_path), take_request_string(request, "fileName")};
}

Result<MoveNoteRequest> decode_move_note_request(json request) {
  auto file_path = take_request_string(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return MoveNoteRequest{std::move(*file_path), take_request_string(request, "targetFolderPath")};
}

// A missing query and one of the wrong type both become the empty text, so this decoder has no
// rejection to report.
std::string decode_search_query(json request) {
  auto query = take_request_string(request, "query");
  return query.ok() ? std::move(*query) : std::string();
}

Result<CreateFolderRequest> decode_create_folder_request(json request) {
  auto name = take_request_string(request, "folderName");
  // With both values missing, the call is rejected over folderName alone; parentFolderPath is not
  // looked up until the name is there.
  if (!name.ok()) return name.error();
  return CreateFolderRequest{std::move(*name), take_request_string(request, "parentFolderPath")};
}

Result<RenameFolderRequest> decode_rename_folder_request(json request) {
  auto folder = take_request_string(request, "folderPath");
  if (!folder.ok()) return folder.error();
  return RenameFolderRequest{std::move(*folder), take_request_string(request, "folderName")};
}

Result<MoveFolderRequest> decode_move_folder_request(json request) {
  auto folder = take_request_string(request, "folderPath");
  if (!folder.ok()) return folder.error();
  return MoveFolderRequest{std::move(*folder), take_request_string(request, "targetFolderPath")};
}

Result<ImageSaveRequest> decode_save_image_request(json request) {
  ImageSaveRequest decoded;
  // The keys are tried in this order, and the first one missing names the rejection. The data
  // comes after them, so its absence or bad Base64 is reported only once all three texts were
  // found.
  for (auto [key, field] :
       {std::pair{"notePath", &decoded.note_path}, std::pair{"fileName", &decoded.file_name},
        std::pair{"folderName", &decoded.folder_name}}) {
    auto text = take_request_string(request, key);
    if (!text.ok()) return text.error();
    *field = std::move(*text);
  }
  auto data = take_request_string(request, "data");
  if (!data.ok()) return data.error();
  auto bytes = base64_decode(*data);
  if (!bytes) return fail("The image data is not Base64.");
  decoded.bytes = std::move(*bytes);
  return decoded;
}

Result<std::vector<std::string>> decode_ordered_root_paths(json request) {
  json* ordered = find_request_value(request, "orderedRootPaths");
  if (ordered == nullptr || !ordered->is_array()) return missing_request_value("orderedRootPaths");
  std::vector<std::string> out;
  // Order and duplicates are kept, and the list closes up over skipped elements: ["/a", 3, "/b"]
  // gives "/a" and "/b". An empty array succeeds with an empty list.
  for (json& element : *ordered) {
    if (element.is_string()) out.push_back(std::move(element.get_ref<std::string&>()));
  }
  return out;
}

Result<ImportMarkdownRequest> decode_import_markdown_request(json request) {
  auto target = take_request_string(request, "targetFolderPath");
  if (!target.ok()) return target.error();
  ImportMarkdownRequest out{std::move(*target), take_request_string(request, "mode"), std::nullopt};
  // The list is read from the request object itself, never from a wrapper.
  if (!request.is_object()) return out;
  const auto sources = request.find("sourcePaths");
  if (sources == request.end() || !sources->is_array()) return out;
  // emplace makes the list present even for an empty array, so [] stays distinct from no list at
  // all. A non-string element keeps its place as nullopt: ["/a.md", 7] gives two entries, the
  // second without a path.
  auto& paths = out.source_paths.emplace();
  for (json& element : *sources) {
    paths.push_back(element.is_string() ? std::optional(std::move(element.get_ref<std::string&>()))
                                        : std::nullopt);
  }
  return out;
}

namespace {

// A bool at the value's member "enabled", else "value", else "args", looking inside each
// non-bool member in turn, depth first; nothing when none holds one. The members still to look
// inside are kept in a list rather than on the call stack.
std::optional<bool> lenient_bool(const json& value) {
  std::vector<const json*> to_visit{&value};
  while (!to_visit.empty()) {
    const json* inner = to_visit.back();
    to_visit.pop_back();
    // The starting value is never the answer here; the caller has already tested it for a bool.
    if (inner != &value && inner->is_boolean()) return inner->get<bool>();
    if (!inner->is_object()) continue;
    // Pushed in reverse, so that "enabled" and everything below it is visited first.
    for (const char* key : {"args", "value", "enabled"}) {
      const auto it = inner->find(key);
      if (it != inner->end()) to_visit.push_back(&*it);
    }
  }
  return std::nullopt;
}

}  // namespace

bool decode_telemetry_enabled(const json& request) {
  const json* found = find_request_value(request, "enabled");
  // Once "enabled" is found, the search stays inside it: {"enabled": null, "value": true} gives
  // false, while {"value": true} alone falls back to the whole request and gives true.
  const json& value = found != nullptr ? *found : request;
  return value.is_boolean() ? value.get<bool>() : lenient_bool(value).value_or(false);
}

// Neither value is opened here, so decoding cannot reject the call; a failure of either one
// travels to the body inside its Result.
DebugLogRequest decode_debug_log_request(json request) {
  auto file_path = take_request_string(request, "filePath");
  return {std::move(file_path), take_request_string(request, "content")};
}

}  // namespace kestova
