#include "commands/requests.h"

#include "commands/request_lookup.h"

namespace kestova {

Result<std::string> request_text(const json& request, std::string_view key) {
  return request_string(request, std::string(key));
}

Result<json> request_member(const json& request, std::string_view key) {
  auto value = find_request_value(request, std::string(key));
  if (!value) return fail("Missing " + std::string(key) + " request value.");
  return std::move(*value);
}

Result<WriteFileRequest> decode_write_file_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return WriteFileRequest{std::move(*file_path), request_text(request, "content")};
}

Result<RenameNoteRequest> decode_rename_note_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return RenameNoteRequest{std::move(*file_path), request_text(request, "fileName")};
}

Result<MoveNoteRequest> decode_move_note_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return MoveNoteRequest{std::move(*file_path), request_text(request, "targetFolderPath")};
}

std::string decode_search_query(const json& request) {
  auto query = request_text(request, "query");
  return query.ok() ? std::move(*query) : std::string();
}

Result<CreateFolderRequest> decode_create_folder_request(const json& request) {
  auto name = request_text(request, "folderName");
  if (!name.ok()) return name.error();
  return CreateFolderRequest{std::move(*name), request_text(request, "parentFolderPath")};
}

Result<RenameFolderRequest> decode_rename_folder_request(const json& request) {
  auto folder = request_text(request, "folderPath");
  if (!folder.ok()) return folder.error();
  return RenameFolderRequest{std::move(*folder), request_text(request, "folderName")};
}

Result<MoveFolderRequest> decode_move_folder_request(const json& request) {
  auto folder = request_text(request, "folderPath");
  if (!folder.ok()) return folder.error();
  return MoveFolderRequest{std::move(*folder), request_text(request, "targetFolderPath")};
}

Result<std::vector<std::string>> decode_ordered_root_paths(const json& request) {
  const auto ordered = find_request_value(request, "orderedRootPaths");
  if (!ordered || !ordered->is_array()) return fail("Missing orderedRootPaths request value.");
  std::vector<std::string> out;
  for (const auto& element : *ordered) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

Result<ImportMarkdownRequest> decode_import_markdown_request(const json& request) {
  auto target = request_text(request, "targetFolderPath");
  if (!target.ok()) return target.error();
  ImportMarkdownRequest out{std::move(*target), request_text(request, "mode"), std::nullopt};
  // The list is read from the request object itself, never from a wrapper.
  if (request.is_object() && request.contains("sourcePaths") && request["sourcePaths"].is_array()) {
    auto& sources = out.source_paths.emplace();
    for (const json& element : request["sourcePaths"]) {
      sources.push_back(element.is_string() ? std::optional(element.get<std::string>())
                                            : std::nullopt);
    }
  }
  return out;
}

namespace {

// A bool at the value's member "enabled", else "value", else "args", looking inside each
// non-bool member in turn; nothing when none holds one.
std::optional<bool> lenient_bool(const json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"enabled", "value"}) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_boolean()) return it->get<bool>();
    if (const auto inner = lenient_bool(*it)) return inner;
  }
  const auto args = value.find("args");
  if (args == value.end()) return std::nullopt;
  if (args->is_boolean()) return args->get<bool>();
  return lenient_bool(*args);
}

}  // namespace

bool decode_telemetry_enabled(const json& request) {
  const json value = find_request_value(request, "enabled").value_or(request);
  return value.is_boolean() ? value.get<bool>() : lenient_bool(value).value_or(false);
}

DebugLogRequest decode_debug_log_request(const json& request) {
  return {request_text(request, "filePath"), request_text(request, "content")};
}

}  // namespace kestova
