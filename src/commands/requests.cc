#include "commands/requests.h"

#include "library/request.h"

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

DebugLogRequest decode_debug_log_request(const json& request) {
  return {request_text(request, "filePath"), request_text(request, "content")};
}

}  // namespace kestova
